#pragma once

#include "cloud/inbox-records/InboxDigestRecord.h"
#include "cloud/inbox-records/ReviewArchiveRecord.h"
#include "cloud/inbox-records/ReviewUndoRecord.h"
#include "platform/concurrency/Cancellation.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

class HalvicInboxCloudClient;
struct EmailOverviewCacheSnapshot;

/// The archived summaries of the Overview: the loaded history of archive-after-review batches,
/// their undo records and undo windows, the archives, refreshes and undos under way and their
/// failure texts. Owned by the Overview model as its `reviews`; the Overview screen reads it and
/// calls its operations directly.
///
/// Every reply is checked against what was asked before it is applied, and dropped when the model
/// was reset (its generation moved) or the caller's token was cancelled meanwhile. Every property
/// announces itself only when its value really changed, except `generation`, which announces every
/// increment. Records reach QML as maps of their JSON form (field names as keys).
class EmailReviewArchiveViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Overview model makes its review archive")
    /// Archive and undo are refused while this is true (a saved copy, or a state kept after a
    /// failed load, is shown).
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY isReadOnlyChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)
    /// Sorted, without duplicates; empty means every account.
    Q_PROPERTY(QStringList accountIds READ accountIds NOTIFY accountIdsChanged)
    /// Empty while no tenant is known.
    Q_PROPERTY(QString tenantId READ tenantIdText NOTIFY tenantIdChanged)
    /// Mutation key ("archive:<digest>:<revision>", "undo:<review>:<revision>") to idempotency key.
    Q_PROPERTY(QVariantMap mutationKeys READ mutationKeysVariant NOTIFY mutationKeysChanged)
    /// The archive, undo and refresh keys of the operations under way.
    Q_PROPERTY(QStringList inFlight READ inFlightVariant NOTIFY inFlightChanged)
    /// The loaded history, newest first: ReviewArchiveRecord maps.
    Q_PROPERTY(QVariantList records READ recordsVariant NOTIFY recordsChanged)
    /// Review id to its undo window ({available, expiresAt, reason}).
    Q_PROPERTY(QVariantMap undoAvailability READ undoAvailabilityVariant NOTIFY undoAvailabilityChanged)
    /// Review id to the newest undo record (ReviewUndoRecord map).
    Q_PROPERTY(QVariantMap undos READ undosVariant NOTIFY undosChanged)
    /// Failure texts: under the archive key of a failed archive, under the review id of a failed
    /// refresh, undo or undo-status read.
    Q_PROPERTY(QVariantMap errors READ errorsVariant NOTIFY errorsChanged)
    /// Empty when the last history load did not fail.
    Q_PROPERTY(QString historyError READ historyErrorText NOTIFY historyErrorChanged)
    Q_PROPERTY(bool hasMoreHistory READ hasMoreHistory NOTIFY nextCursorChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    /// The client is shared with the Overview model; none sends nothing.
    explicit EmailReviewArchiveViewModel(std::shared_ptr<const HalvicInboxCloudClient> client,
                                         QObject *parent = nullptr);
    ~EmailReviewArchiveViewModel() override;

    /// Called synchronously after a cloud reply changed `records` or `undos`, and at no other time.
    std::function<void()> didChange;

    // State.
    bool isReadOnly() const { return m_isReadOnly; }
    void setReadOnly(bool readOnly);
    int generation() const { return m_generation; }
    const QStringList &accountIds() const { return m_accountIds; }
    const std::optional<QString> &tenantId() const { return m_tenantId; }
    const QMap<QString, QString> &mutationKeys() const { return m_mutationKeys; }
    const QSet<QString> &inFlight() const { return m_inFlight; }
    const QList<ReviewArchiveRecord> &records() const { return m_records; }
    const QMap<QString, ReviewUndoAvailability> &undoAvailability() const { return m_undoAvailability; }
    const QMap<QString, ReviewUndoRecord> &undos() const { return m_undos; }
    const QMap<QString, QString> &errors() const { return m_errors; }
    const std::optional<QString> &historyError() const { return m_historyError; }
    const std::optional<qint64> &nextCursor() const { return m_nextCursor; }
    bool isLoading() const { return m_isLoading; }

    // Keys, as the screen looks operations up in `inFlight`, `mutationKeys` and `errors`.
    static QString archiveKey(const InboxDigestRecord &digest);
    static QString undoKey(const ReviewArchiveRecord &review);
    static QString refreshKey(const ReviewArchiveRecord &review);

    // Scope.
    /// Forgets the whole state of the present scope; every reply still awaited is dropped.
    void reset();
    /// Resets when the scope (sorted, without duplicates) differs, then keeps it.
    void updateAccountScope(const QStringList &accountIds);
    /// Shows the reviews of a saved copy, read-only and without undo windows.
    void restoreSavedOverview(const EmailOverviewCacheSnapshot &snapshot);

    // Operations: none throws; every outcome shows in the properties. The token is that of the
    // task running the operation: once cancelled, its replies are dropped.
    QCoro::Task<void> loadHistory(std::optional<QString> tenantId, bool loadMore, CancellationToken cancel);
    /// Re-reads, one after the other, the first 20 reviews (and undos) still under way.
    QCoro::Task<void> refreshPendingReviews(CancellationToken cancel);
    QCoro::Task<void> archive(InboxDigestRecord digest, CancellationToken cancel);
    QCoro::Task<void> refreshReview(ReviewArchiveRecord review, CancellationToken cancel);
    QCoro::Task<void> requestUndo(ReviewArchiveRecord review, CancellationToken cancel);

    // Queries.
    /// The loaded review of this exact digest revision and tenant.
    std::optional<ReviewArchiveRecord> review(const InboxDigestRecord &digest) const;
    bool canArchive(const InboxDigestRecord &digest) const;
    bool canUndo(const ReviewArchiveRecord &review) const;
    /// Whether `review` belongs to the loaded tenant and account scope.
    bool isInScope(const ReviewArchiveRecord &review) const;
    /// The ids of the first 20 reviews, in history order, whose archive or undo is still running.
    QStringList pendingReviewIds() const;
    /// The text shown for a failed request: the cloud's own "error" string of an HTTP failure
    /// when its body has one, else the error's description.
    static QString reviewErrorMessage(std::exception_ptr error);

    // The same for QML, over record maps (JSON form); each operation starts its own task.
    Q_INVOKABLE void loadHistory(const QVariant &tenantId, bool loadMore);
    Q_INVOKABLE void refreshPendingReviews();
    Q_INVOKABLE void archive(const QVariantMap &digest);
    Q_INVOKABLE void refreshReview(const QVariantMap &review);
    Q_INVOKABLE void requestUndo(const QVariantMap &review);
    /// The review record map, or undefined.
    Q_INVOKABLE QVariant reviewFor(const QVariantMap &digest) const;
    Q_INVOKABLE bool canArchive(const QVariantMap &digest) const;
    Q_INVOKABLE bool canUndo(const QVariantMap &review) const;
    Q_INVOKABLE static QString archiveKeyFor(const QVariantMap &digest);
    Q_INVOKABLE static QString undoKeyFor(const QVariantMap &review);
    Q_INVOKABLE static QString refreshKeyFor(const QVariantMap &review);

    QString tenantIdText() const { return m_tenantId.value_or(QString()); }
    QVariantMap mutationKeysVariant() const;
    QStringList inFlightVariant() const;
    QVariantList recordsVariant() const;
    QVariantMap undoAvailabilityVariant() const;
    QVariantMap undosVariant() const;
    QVariantMap errorsVariant() const;
    QString historyErrorText() const { return m_historyError.value_or(QString()); }
    bool hasMoreHistory() const { return m_nextCursor.has_value(); }

Q_SIGNALS:
    void isReadOnlyChanged();
    void generationChanged();
    void accountIdsChanged();
    void tenantIdChanged();
    void mutationKeysChanged();
    void inFlightChanged();
    void recordsChanged();
    void undoAvailabilityChanged();
    void undosChanged();
    void errorsChanged();
    void historyErrorChanged();
    void nextCursorChanged();
    void isLoadingChanged();

private:
    void upsert(const ReviewArchiveRecord &record);
    void storeUndo(const ReviewUndoRecord &undo);
    QCoro::Task<void> refreshUndoStatus(ReviewArchiveRecord review, int generation, CancellationToken cancel);
    void finishHistoryLoad(int generation);
    void finishMutation(const QString &key, int generation);
    bool isCurrent(int generation, const CancellationToken &cancel) const;

    void setGeneration(int generation);
    void setAccountIds(const QStringList &accountIds);
    void setTenantId(const std::optional<QString> &tenantId);
    void setMutationKeys(const QMap<QString, QString> &keys);
    void setInFlight(const QSet<QString> &keys);
    void setRecords(const QList<ReviewArchiveRecord> &records);
    void setUndoAvailability(const QMap<QString, ReviewUndoAvailability> &availability);
    void setUndos(const QMap<QString, ReviewUndoRecord> &undos);
    void setErrors(const QMap<QString, QString> &errors);
    void setHistoryError(const std::optional<QString> &error);
    void setNextCursor(const std::optional<qint64> &cursor);
    void setLoading(bool loading);

    const std::shared_ptr<const HalvicInboxCloudClient> m_client;
    bool m_isReadOnly = false;
    int m_generation = 0;
    QStringList m_accountIds;
    std::optional<QString> m_tenantId;
    QMap<QString, QString> m_mutationKeys;
    QSet<QString> m_inFlight;
    QList<ReviewArchiveRecord> m_records;
    QMap<QString, ReviewUndoAvailability> m_undoAvailability;
    QMap<QString, ReviewUndoRecord> m_undos;
    QMap<QString, QString> m_errors;
    std::optional<QString> m_historyError;
    std::optional<qint64> m_nextCursor;
    bool m_isLoading = false;
};

} // namespace halvic
