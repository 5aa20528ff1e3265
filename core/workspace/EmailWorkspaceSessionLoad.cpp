#include "EmailWorkspaceSession.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContext.h"
#include "EmailWorkspaceThreadList.h"
#include "concurrency/SignalLatch.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimeZone>

#include <future>

namespace halvic {

namespace {

struct FirstScreenRead
{
    std::optional<EmailWorkspaceFirstScreen> display;
    QList<EmailBackendAccount> connections;
    /// The stored image of the list, read on the pool beside the whole read.
    std::optional<QFuture<std::optional<EmailStoredListImage>>> image;
    /// The custom feed rules the image's key is checked against, read with the first screen.
    QList<EmailFeedGroupRule> rules;
};

/// The stored image of the list, when it is of the owner's current revision or every change since
/// was noted, and it holds together; the key is checked, and the changes brought in, on the GUI
/// thread.
std::optional<EmailStoredListImage> readListImage(EmailProjectionStore &store)
{
    std::optional<EmailSQLiteStore::ListImageRead> read = store.loadListImage(EmailListRowImage::formatVersion);
    if (!read)
        return std::nullopt;
    std::optional<EmailListRowImage> image = EmailListRowImage::read(std::move(read->payload));
    if (!image)
        return std::nullopt;
    return EmailStoredListImage{std::move(*image), read->revision, std::move(read->changedThreadIDs),
                                std::move(read->changedThreads), std::move(read->changedMessages)};
}

} // namespace

std::shared_ptr<WorkspaceTask<>> EmailWorkspaceSession::startStoredLoad()
{
    m_storedLoadPending = true;
    if (m_storedLoadTask && !m_storedLoadTask->isFinished()) {
        // The running one reads again, for whoever is the owner by then.
        ++m_loadGeneration;
        return m_storedLoadTask;
    }
    const Self self(this);
    m_storedLoadTask = WorkspaceTask<>::start([self](CancellationToken token) { return runStoredLoad(self, token); });
    return m_storedLoadTask;
}

QCoro::Task<> EmailWorkspaceSession::runStoredLoad(Self self, CancellationToken token)
{
    // A pass whose owner or session changed under it shows nothing and reads again: a sign-in or
    // an owner switch during the read must not leave the window without the mail it has stored.
    // It ends when a pass applies, when another load applied meanwhile, or with the model.
    while (self && !token.isCancelled() && self->m_storedLoadPending) {
        if (self->isSignOutCleanupRunning()) {
            co_await waitForSignOutCleanup(self);
            continue;
        }
        const LoadPass pass = self->beginLoadPass();
        const bool firstScreenShown = co_await showFirstScreen(self, pass, token);
        if (!firstScreenShown)
            continue;
        const std::optional<EmailInitialLoadResult> result = co_await readWholeWorkspace(self, pass, token);
        if (!result)
            continue;
        self->m_storedLoadPending = false;
        self->m_modelState.applyStoredLoad(*result);
    }
}

QCoro::Task<> EmailWorkspaceSession::waitForSignOutCleanup(Self self)
{
    // An owner whose data is being removed is never shown again; a failed cleanup keeps the
    // screen as its own failure path leaves it.
    const std::shared_ptr<WorkspaceTask<bool>> cleanup = self->m_signOutCleanupTask;
    bool cleared = false;
    try {
        auto awaited = co_await cleanup->wait();
        cleared = std::move(awaited);
    } catch (...) {
    }
    if (!cleared && self)
        self->m_storedLoadPending = false;
}

EmailWorkspaceSession::LoadPass EmailWorkspaceSession::beginLoadPass()
{
    return LoadPass{++m_loadGeneration, m_context.cloudSessionIsAuthorized(), m_context.cloudSessionGeneration(),
                    m_context.activeOwnerSession()};
}

bool EmailWorkspaceSession::isStale(const Self &self, const LoadPass &pass, const CancellationToken &token)
{
    if (!self || token.isCancelled() || !self->m_storedLoadPending || self->m_loadGeneration != pass.load)
        return true;
    const EmailWorkspaceContext &context = self->m_context;
    return context.cloudSessionIsAuthorized() != pass.authorized || context.cloudSessionGeneration() != pass.generation
        || context.activeOwnerSession() != pass.owner || self->isSignOutCleanupRunning();
}

QCoro::Task<bool> EmailWorkspaceSession::showFirstScreen(Self self, LoadPass pass, CancellationToken token)
{
    EmailWorkspaceContext &context = self->m_context;
    const std::shared_ptr<EmailProjectionStore> store = context.store();
    const EmailBackendAccountStore accountStore = context.accountStore();
    const EmailAccountColorStore accountColorStore = context.accountColorStore();
    const std::shared_ptr<EmailFeedRuleStore> ruleStore = context.ruleStore();
    // The newest threads first, for display only, while the whole workspace is read. Both
    // reads run on the pool: the GUI thread goes on meanwhile. The accounts come along so
    // the first rows carry the labels the whole list will show.
    // The list's stored image only for the view a start shows unfiltered, and only before the
    // owner's workspace is on the screen.
    const bool readsImage = self->m_readsListImage && self->m_threadList.listImageDestination()
        && !self->m_modelState.hasLoadedSnapshotFromStore();
    QFuture<FirstScreenRead> firstScreen =
        QtConcurrent::run([store, ruleStore, accountStore, accountColorStore, readsImage] {
            FirstScreenRead read{store->loadFirstScreen(firstScreenThreadCount),
                                 accountColorStore.applyingColors(accountStore.load()),
                                 std::nullopt,
                                 {}};
            // The image is read after the first screen, whose rows come first.
            if (readsImage && read.display && !read.display->threads.isEmpty()) {
                read.image = QtConcurrent::run([store] { return readListImage(*store); });
                // Here, not on the GUI thread that checks the image's key: the rules are a file.
                read.rules = ruleStore->loadCustomRules();
            }
            return read;
        });
    auto readingFirstScreen = context.backgroundWork()->wait(firstScreen);
    const FirstScreenRead read = co_await readingFirstScreen;
    if (isStale(self, pass, token))
        co_return false;
    // An empty first screen would only flash an empty list before the whole load; an owner
    // shown already stays until the whole workspace replaces it.
    if (!read.display || read.display->threads.isEmpty() || self->m_modelState.hasLoadedSnapshotFromStore())
        co_return true;
    self->m_modelState.showInitialDisplay(*read.display, read.connections);
    if (read.image)
        showListImageOnceRead(self, pass, token, *read.image, read.connections, read.rules);
    if (self->m_firstScreenWait.count() <= 0 || !self->m_threadList.showsFirstScreenRows())
        co_return true;
    // The first rows are drawn before the whole read takes every core. A window reports every
    // frame it swaps, from its render thread: only the first counts.
    SignalLatch::Awaiter shown(SignalLatch::wait(
        self.get(), &self->m_threadList, &EmailWorkspaceThreadList::firstScreenWasShown, self->m_firstScreenWait));
    co_await shown;
    co_return !isStale(self, pass, token);
}

void EmailWorkspaceSession::showListImageOnceRead(const Self &self, const LoadPass &pass,
                                                  const CancellationToken &token,
                                                  QFuture<std::optional<EmailStoredListImage>> image,
                                                  const QList<EmailBackendAccount> &connections,
                                                  const QList<EmailFeedGroupRule> &rules)
{
    // Without awaiting it: the whole read goes on meanwhile, and the image is shown whenever it
    // comes before the loaded rows. Until it is read, shown or not, the window may hold back work
    // of its own that would delay it (readsRowImage()).
    self->m_threadList.setReadsRowImage(true);
    const auto read = [self] {
        if (self)
            self->m_threadList.setReadsRowImage(false);
    };
    image
        .then(self.get(),
              [self, pass, token, connections, rules, read](std::optional<EmailStoredListImage> stored) {
                  // Its rows are on the list by the time this returns, if they are shown.
                  const auto readOnReturn = qScopeGuard(read);
                  if (isStale(self, pass, token) || !stored || self->m_modelState.hasLoadedSnapshotFromStore()
                      || !self->m_threadList.showsFirstScreenRows())
                      return;
                  // An image of another view, connections or rules is not this start's list; its
                  // dates and sections are made for today when shown.
                  const std::optional<QString> destination = self->m_threadList.listImageDestination();
                  if (!destination
                      || !(stored->image.key() == EmailListRowImageKey::make(*destination, connections, rules)))
                      return;
                  self->m_threadList.showRowImage(std::move(*stored), connections);
              })
        .onFailed(self.get(), read)
        .onCanceled(self.get(), read);
}

QCoro::Task<std::optional<EmailInitialLoadResult>> EmailWorkspaceSession::readWholeWorkspace(Self self, LoadPass pass,
                                                                                             CancellationToken token)
{
    EmailWorkspaceContext &context = self->m_context;
    const std::shared_ptr<EmailProjectionStore> store = context.store();
    const std::shared_ptr<EmailFeedRuleStore> ruleStore = context.ruleStore();
    const EmailBackendAccountStore accountStore = context.accountStore();
    const EmailAccountColorStore accountColorStore = context.accountColorStore();
    QFuture<EmailInitialLoadResult> whole = QtConcurrent::run([store, ruleStore, accountStore, accountColorStore] {
        return loadInitialResult(*store, *ruleStore, accountStore, accountColorStore);
    });
    auto readingWhole = context.backgroundWork()->wait(whole);
    const EmailInitialLoadResult result = co_await readingWhole;
    if (isStale(self, pass, token))
        co_return std::nullopt;
    EmailWorkspaceActor *actor = self->m_context.workspaceActor();
    const EmailWorkspaceSnapshot loaded = result.snapshot;
    co_await actor->adoptSnapshot(loaded);
    if (isStale(self, pass, token))
        co_return std::nullopt;
    co_return result;
}

EmailInitialLoadResult EmailWorkspaceSession::loadInitialResult(EmailProjectionStore &store,
                                                                EmailFeedRuleStore &ruleStore,
                                                                const EmailBackendAccountStore &accountStore,
                                                                const EmailAccountColorStore &accountColorStore)
{
    EmailInitialLoadResult result;
    result.customFeedRules = ruleStore.loadCustomRules();
    result.snapshot = store.loadSnapshot(false, &result.revision);
    result.connections = accountColorStore.applyingColors(accountStore.load());
    QList<EmailSyncRun> runs = result.snapshot.syncRuns;
    std::stable_sort(runs.begin(), runs.end(),
                     [](const EmailSyncRun &a, const EmailSyncRun &b) { return a.startedAt > b.startedAt; });
    const auto failed = std::find_if(runs.cbegin(), runs.cend(),
                                     [](const EmailSyncRun &run) { return run.status == EmailSyncStatus::failed; });
    if (failed != runs.cend())
        result.latestFailedRun = *failed;
    result.storageUsage.snapshotBytes = store.snapshotDataSize(false);
    result.storageUsage.messageCount = result.snapshot.messages.size();
    result.storageUsage.threadCount = result.snapshot.threads.size();
    result.storageUsage.draftCount = result.snapshot.drafts.size();
    return result;
}

} // namespace halvic
