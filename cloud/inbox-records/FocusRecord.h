#pragma once

#include "InboxLifecycleRecord.h"
#include "InboxManagedBy.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

enum class InboxFocusKind { project, goal, watch, unknown };

QString toRaw(InboxFocusKind value);
template<>
std::optional<InboxFocusKind> fromRaw<InboxFocusKind>(const QString &raw);

/// What a bot may do for a focus, and under which approval boundary.
struct InboxFocusActionRecord
{
    QString instruction;
    /// A free word; the settings offer "always", "safe_only" and "never".
    QString approvalBoundary;
    std::optional<QString> targetBotLabel;

    bool operator==(const InboxFocusActionRecord &other) const;

    /// Lenient. The boundary is read from "approvalBoundary", else from "approval", else "always".
    static InboxFocusActionRecord fromJson(const QJsonValue &value);
    /// Writes the boundary under "approval", the key the cloud expects in changes.
    QJsonObject toJson() const;
};

/// A project, goal or watch that the assistant tracks in the user's mail.
struct FocusRecord
{
    QString id;
    QString externalKey;
    qint64 revision = 0;
    InboxManagedBy managedBy = InboxManagedBy::zovo;
    InboxFocusKind kind = InboxFocusKind::unknown;
    QString name;
    QString intent;
    QString matchingPrompt;
    std::optional<QString> parentExternalKey; ///< the focus this one belongs under
    std::optional<QString> targetBotLabel; ///< label of a target bot of the bot configuration
    InboxLifecycleRecord lifecycle;
    std::optional<InboxFocusActionRecord> action;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp

    bool operator==(const FocusRecord &other) const;

    /// Lenient. A focus without "id" gets a fresh UUID at every decoding; a missing external key
    /// follows the final id.
    static FocusRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
