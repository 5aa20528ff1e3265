#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

enum class InboxLifecycleState { active, paused, completed, expired, unknown };

QString toRaw(InboxLifecycleState value);
template<>
std::optional<InboxLifecycleState> fromRaw<InboxLifecycleState>(const QString &raw);

/// The state and optional expiry of a view or focus.
struct InboxLifecycleRecord
{
    InboxLifecycleState state = InboxLifecycleState::active;
    std::optional<qint64> expiresAt; ///< inbox timestamp

    bool operator==(const InboxLifecycleRecord &) const = default;

    /// Lenient: a missing or null key takes its default.
    static InboxLifecycleRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
