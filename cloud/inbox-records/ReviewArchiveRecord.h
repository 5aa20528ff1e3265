#pragma once

#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// State of an archive (or of its undo) at the mail provider, for the request as a whole.
enum class ReviewProviderStatus { pending, executing, confirmed, partial, failed, uncertain, unknown };
/// Outcome of an archive for one source message.
enum class ReviewSourceStatus { pending, archived, skipped, failed, uncertain, unknown };

QString toRaw(ReviewProviderStatus value);
QString toRaw(ReviewSourceStatus value);
template<>
std::optional<ReviewProviderStatus> fromRaw<ReviewProviderStatus>(const QString &raw);
template<>
std::optional<ReviewSourceStatus> fromRaw<ReviewSourceStatus>(const QString &raw);

/// Whether the provider is still working on the request.
bool isPending(ReviewProviderStatus status);

/// One source message of a review archive and its outcome.
struct ReviewArchiveSource
{
    std::optional<QString> accountId;
    QString emailId;
    std::optional<QString> metadataRevision;
    std::optional<QString> providerMessageId;
    std::optional<QString> reason; ///< the cloud's reason code
    ReviewSourceStatus status = ReviewSourceStatus::unknown;
    std::optional<QString> threadRevision;

    bool operator==(const ReviewArchiveSource &) const = default;

    static ReviewArchiveSource fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One archive after review of a summary.
struct ReviewArchiveRecord
{
    qint64 createdAt = 0; ///< inbox timestamp
    QString digestId;
    qint64 digestRevision = 0;
    QString id;
    std::optional<QString> orgId;
    ReviewProviderStatus providerStatus = ReviewProviderStatus::unknown;
    QString reviewStatus; ///< the cloud's word; only "completed" means something here
    qint64 revision = 0; ///< the expected revision of an undo request
    QList<ReviewArchiveSource> sources;
    QString tenantId;
    qint64 updatedAt = 0; ///< inbox timestamp
    QString userId;
    std::optional<QString> workflowRunId;

    /// Whether the archive may be offered for undo: it finished, and archived at least one message.
    bool allowsUndoRequest() const;

    bool operator==(const ReviewArchiveRecord &) const = default;

    static ReviewArchiveRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One page of the review archive history.
struct ReviewArchivePage
{
    QList<ReviewArchiveRecord> items;
    std::optional<qint64> cursor; ///< absent on the last page

    bool operator==(const ReviewArchivePage &) const = default;

    static ReviewArchivePage fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The reply of the archive request.
struct ReviewArchiveMutationResult
{
    ReviewArchiveRecord review;
    bool replayed = false;

    bool operator==(const ReviewArchiveMutationResult &) const = default;

    static ReviewArchiveMutationResult fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
