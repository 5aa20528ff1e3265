#pragma once

#include "MailObligationResponse.h"
#include "ObligationResponseRequest.h"

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

enum class MailObligationKind { reply, decision, approval, task, information, other, unknown };
enum class MailObligationStatus { open, resolved, unknown };
/// Whether the email that raised an obligation is still as it was.
enum class MailObligationSourceState { current, stale, unavailable, unknown };

QString toRaw(MailObligationKind value);
QString toRaw(MailObligationStatus value);
QString toRaw(MailObligationSourceState value);
template<>
std::optional<MailObligationKind> fromRaw<MailObligationKind>(const QString &raw);
template<>
std::optional<MailObligationStatus> fromRaw<MailObligationStatus>(const QString &raw);
template<>
std::optional<MailObligationSourceState> fromRaw<MailObligationSourceState>(const QString &raw);

/// A request found in the user's mail that needs the user ("Needs you").
struct MailObligationRecord
{
    qint64 schemaVersion = 0;
    QString id;
    QString externalKey;
    QString tenantId; ///< the owner; sent as the owner header when answering
    QString accountId;
    QString emailId;
    QString providerMessageId;
    std::optional<QString> providerThreadId;
    QString analysisId;
    MailObligationKind kind = MailObligationKind::unknown;
    std::optional<ObligationResponseRequest> responseRequest;
    std::optional<MailObligationResponse> latestResponse;
    QString title;
    QString detail;
    QString explanation;
    QStringList matchedFocusExternalKeys;
    QMap<QString, qint64> focusRevisions; ///< by focus external key
    qint64 configurationRevision = 0;
    qint64 policyRevision = 0;
    QString providerMetadataRevision;
    QStringList sourceMessageIds;
    QString sourceRevision;
    QString threadRevision;
    qint64 revision = 0; ///< the expected revision of every change
    MailObligationStatus status = MailObligationStatus::unknown;
    MailObligationSourceState sourceState = MailObligationSourceState::unknown;
    std::optional<QString> sourceStateReason;
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 updatedAt = 0; ///< inbox timestamp
    std::optional<qint64> receivedAt;
    std::optional<qint64> resolvedAt;
    std::optional<QString> resolvedByUserId;

    /// Whether this client may resolve or reopen the obligation.
    bool allowsCompletionChange() const;

    bool operator==(const MailObligationRecord &other) const;

    /// Strict: every key that is not optional must be present and non-null.
    static MailObligationRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The reply of resolving, reopening or answering an obligation.
struct MailObligationMutationResult
{
    MailObligationRecord obligation;
    bool replayed = false;
    std::optional<QString> eventId;

    bool operator==(const MailObligationMutationResult &) const = default;

    static MailObligationMutationResult fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
