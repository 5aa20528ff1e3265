#pragma once

#include "EmailContentCacheStatus.h"
#include "EmailContentPreloadCoordinator.h"
#include "EmailContentPreloadRequest.h"
#include "WorkspaceTask.h"
#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "core/model/EmailMessageContent.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <exception>
#include <memory>
#include <optional>

namespace halvic {

class EmailWorkspaceAdoption;
class EmailWorkspaceContext;
class EmailWorkspaceStorage;

/// The message bodies of the mail window: the bodies in memory with each one's cache status, the
/// ids being fetched, the stored read and the cloud fetch (four at a time), and the warm-ups.
/// Made and owned by the workspace model; it reads the session and the stores of the workspace's
/// context, has the storage figures measured again after a fetch and a message the cloud no
/// longer has removed through the adoption. A body read or fetched for an earlier sign-in or
/// another owner is dropped. GUI thread only.
class EmailWorkspaceMessageBodies : public QObject
{
    Q_OBJECT

public:
    static constexpr int warmupMessageLimit = 48;
    static constexpr int fetchWindow = 4;
    static inline const QString messageGoneText = QStringLiteral("This message no longer exists \u2014 removing it.");

    EmailWorkspaceMessageBodies(EmailWorkspaceContext &context, EmailWorkspaceStorage &storage,
                                EmailWorkspaceAdoption &adoption);
    ~EmailWorkspaceMessageBodies() override;

    const QHash<QString, EmailMessageContent> &messageContents() const { return m_messageContents; }
    const QHash<QString, EmailContentCacheStatus> &contentCacheStatuses() const { return m_contentCacheStatuses; }
    int messageContentRevision() const { return m_messageContentRevision; }
    const QSet<QString> &loadingContentMessageIDs() const { return m_loadingContentMessageIDs; }
    void setLoadingContentMessageIDs(const QSet<QString> &ids);
    EmailContentPreloadCoordinator &preloadCoordinator() { return m_preloadCoordinator; }

    /// Files a body under its message id with `status`; the revision grows when the body changed.
    void applyMessageContent(const EmailMessageContent &content, const EmailContentCacheStatus &status);
    /// False when the body is in memory (its status then becomes memoryCached).
    bool messageNeedsContent(const EmailMessageProjection &message);
    /// Reads the stored bodies of the candidates still missing, then fetches the rest from the
    /// cloud (when the request allows) four at a time; returns when all it started have ended.
    QCoro::Task<> loadStoredMessageContents(EmailContentPreloadRequest request,
                                            ChunkedList<EmailMessageProjection> candidates,
                                            CancellationToken token = {});
    /// The body's fetch: from memory, the running one, a new cloud fetch; none when it cannot be fetched.
    std::shared_ptr<WorkspaceTask<std::optional<EmailMessageContent>>>
    contentFetchTask(const EmailMessageProjection &message, bool userInitiated);
    /// Writes again the status of each message whose body is not in memory, so readers look again.
    void refreshMessageContents(const ChunkedList<EmailMessageProjection> &messages);
    /// Starts a warm-up of at most 48 distinct messages; a focused-thread warm-up replaces the running one.
    void startContentWarmup(EmailContentPreloadRequest::Source source,
                            const ChunkedList<EmailMessageProjection> &messages, bool allowProviderFetch,
                            bool reportsErrors);

    /// Cancels the warm-up and every fetch; they find their cancellation or their session gone.
    void cancelTasks();
    /// The cancelled warm-ups and fetches that may still be running.
    QList<std::shared_ptr<WorkspaceTaskBase>> takeCancelledTasks() { return m_preloadCoordinator.takeCancelledTasks(); }
    /// The session ended: its bodies stay neither in memory nor in flight.
    void dropForSignOut();

Q_SIGNALS:
    void messageContentsChanged();
    void contentCacheStatusesChanged();
    void messageContentRevisionChanged();
    void loadingContentMessageIDsChanged();

private:
    /// The session and owner a body load started for.
    struct Owner
    {
        quint64 generation = 0;
        std::optional<EmailOverviewCacheSession> session;

        bool operator==(const Owner &) const = default;
    };
    using Self = QPointer<EmailWorkspaceMessageBodies>;

    Owner currentOwner() const;
    static bool isCurrent(const Self &self, const Owner &started) { return self && self->currentOwner() == started; }
    void setContentCacheStatus(const QString &messageID, const EmailContentCacheStatus &status);
    void finishContentFetch(const QString &messageID);
    /// Ends a fetch whose session or owner went away meanwhile: nothing of it is shown or stored.
    static std::optional<EmailMessageContent> dropStaleFetch(const Self &self, const QString &id);
    /// Files the stored bodies read for `kept` and gives the messages still without one.
    ChunkedList<EmailMessageProjection> applyStoredBodies(const ChunkedList<EmailMessageProjection> &kept,
                                                          const QHash<QString, EmailMessageContent> &stored);
    /// One lane of the fetch window: takes the next missing message until none is left.
    static QCoro::Task<> runFetchLane(Self self, ChunkedList<EmailMessageProjection> messages,
                                      std::shared_ptr<qsizetype> next, bool userInitiated, CancellationToken token);
    static QCoro::Task<std::optional<EmailMessageContent>>
    fetchMessageContent(Self self, EmailMessageProjection message, HalvicMailCloudClient client, bool userInitiated);
    /// The cloud's part of a fetch, once the store had no body: fetched, stored, shown.
    static QCoro::Task<std::optional<EmailMessageContent>>
    fetchFromCloud(Self self, QString id, HalvicMailCloudClient client, Owner started, bool userInitiated);
    /// A failed cloud fetch: a message the cloud no longer has is removed, any other failure is
    /// shown on the message (and as the last error when the user asked for it).
    static QCoro::Task<> settleFailedFetch(Self self, QString id, std::exception_ptr failure, bool userInitiated);

    EmailWorkspaceContext &m_context;
    EmailWorkspaceStorage &m_storage;
    EmailWorkspaceAdoption &m_adoption;
    QHash<QString, EmailMessageContent> m_messageContents;
    QHash<QString, EmailContentCacheStatus> m_contentCacheStatuses;
    int m_messageContentRevision = 0;
    QSet<QString> m_loadingContentMessageIDs;
    EmailContentPreloadCoordinator m_preloadCoordinator;
};

} // namespace halvic
