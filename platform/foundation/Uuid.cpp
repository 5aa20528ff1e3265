/*
 * Formats UUIDs in upper case, since QUuid::toString gives lower-case digits.
 */
#include "Uuid.h"

namespace halvic {

QString uuidString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString newUuidString()
{
    return uuidString(QUuid::createUuid());
}

} // namespace halvic
