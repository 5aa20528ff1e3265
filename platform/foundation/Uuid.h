#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

namespace halvic {

/// The upper-case, brace-free text form of a UUID ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString uuidString(const QUuid &uuid);
/// A new random UUID in upper-case text form.
QString newUuidString();

} // namespace halvic
