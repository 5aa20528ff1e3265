#pragma once

#include "ReviewArchiveRecord.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// Outcome of restoring one source message to the Inbox.
enum class ReviewUndoSourceStatus { pending, restored, skipped, failed, uncertain, unknown };

QString toRaw(ReviewUndoSourceStatus value);
template<>
std::optional<ReviewUndoSourceStatus> fromRaw<ReviewUndoSourceStatus>(const QString &raw);

/// One source message of an undo and its outcome.
struct ReviewUndoSource
{
    std::optional<QString> accountId;
    QString emailId;
    std::optional<QString> providerMessageId;
    std::optional<QString> reason; ///< the cloud's reason code
    ReviewUndoSourceStatus status = ReviewUndoSourceStatus::unknown;

    bool operator==(const ReviewUndoSource &) const = default;

    static ReviewUndoSource fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One undo of a review archive.
struct ReviewUndoRecord
{
    qint64 createdAt = 0; ///< inbox timestamp
    qint64 expiresAt = 0; ///< inbox timestamp
    QString id;
    std::optional<QString> orgId;
    qint64 originalReviewRevision = 0;
    qint64 revision = 0;
    QList<ReviewUndoSource> sources;
    ReviewProviderStatus status = ReviewProviderStatus::unknown; ///< of the restore as a whole
    QString tenantId;
    qint64 updatedAt = 0; ///< inbox timestamp
    QString userId;

    bool operator==(const ReviewUndoRecord &) const = default;

    static ReviewUndoRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The reply of the undo request.
struct ReviewUndoMutationResult
{
    ReviewUndoRecord undo;
    bool replayed = false;

    bool operator==(const ReviewUndoMutationResult &) const = default;

    static ReviewUndoMutationResult fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// Whether an undo may be requested now, until when, and why not.
struct ReviewUndoAvailability
{
    bool available = false;
    std::optional<qint64> expiresAt; ///< inbox timestamp
    std::optional<QString> reason; ///< the cloud's reason code

    bool operator==(const ReviewUndoAvailability &) const = default;

    static ReviewUndoAvailability fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The reply of the undo status request; either member may be missing.
struct ReviewUndoStatus
{
    std::optional<ReviewUndoRecord> undo;
    std::optional<ReviewUndoAvailability> availability;

    bool operator==(const ReviewUndoStatus &) const = default;

    static ReviewUndoStatus fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
