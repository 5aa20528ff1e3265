/*
 * Translates the manager of a configuration item to and from its JSON text; a new enumerator needs
 * a case in toRaw and a place in fromRaw's list.
 */
#include "InboxManagedBy.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(InboxManagedBy value)
{
    switch (value) {
    case InboxManagedBy::user: return u"user"_s;
    case InboxManagedBy::zovo: return u"zovo"_s;
    case InboxManagedBy::unknown: break;
    }
    return u"unknown"_s;
}

template<>
std::optional<InboxManagedBy> fromRaw<InboxManagedBy>(const QString &raw)
{
    return rawCase(raw, {InboxManagedBy::user, InboxManagedBy::zovo, InboxManagedBy::unknown});
}

} // namespace halvic
