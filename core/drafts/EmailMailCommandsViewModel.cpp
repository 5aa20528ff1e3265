/*
 * Holds the loaded journal entries, the send tracked for each draft, and the session and account
 * scope they belong to, and announces changes by signals. loadEntries takes a new generation,
 * adopts the store's active session and the given scope, reads a page from the journal and merges
 * it with what the model holds. A reset or a later load can come in at a suspension, so generation
 * and session are compared again before a page is shown. An overtaken load waits until the latest
 * has finished. upsert numbers what it publishes, so that a first page read earlier does not drop
 * it.
 */
#include "EmailMailCommandsViewModel.h"

#include "BusyClaim.h"
#include "EmailMailCommandJournal.h"
#include "core/store/EmailProjectionStore.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>

namespace halvic {

EmailMailCommandsViewModel::EmailMailCommandsViewModel(std::optional<HalvicMailCloudClient> client,
                                                       std::shared_ptr<EmailProjectionStore> store, QObject *parent)
    : EmailMailCommandsViewModel(std::move(client), std::make_shared<EmailMailCommandJournal>(std::move(store)), parent)
{
}

EmailMailCommandsViewModel::EmailMailCommandsViewModel(std::optional<HalvicMailCloudClient> client,
                                                       std::shared_ptr<EmailMailCommandJournal> journal,
                                                       QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_journal(std::move(journal))
{
}

void EmailMailCommandLoads::finish(qint64 generation)
{
    // Loads can end out of order: when 5 has finished and 3 ends after it, the mark stays at 5.
    m_finished = std::max(m_finished, generation);
    if (m_waiters.empty())
        return;
    // Each waiter resumes once: a suspended task is destroyed only by running to its end, so
    // its handle stays good until then.
    QTimer::singleShot(0, [waiters = std::exchange(m_waiters, {})] {
        // The list was moved out of m_waiters, so a waiter that suspends again while being resumed
        // joins the new list and does not disturb this loop.
        for (const std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    });
}

namespace {

/// Marks a load finished however it ends, so that the loads it overtook stop waiting on it.
struct LoadFinish
{
    LoadFinish(std::shared_ptr<EmailMailCommandLoads> loads, qint64 generation)
        : loads(std::move(loads))
        , generation(generation)
    {
    }
    // A copy would report the load finished as soon as the first of the two was destroyed, while
    // the load might still be running.
    LoadFinish(const LoadFinish &) = delete;
    LoadFinish &operator=(const LoadFinish &) = delete;
    ~LoadFinish() { loads->finish(generation); }
    std::shared_ptr<EmailMailCommandLoads> loads;
    qint64 generation;
};

/// Until the model's latest load has finished, or the model is gone.
QCoro::Task<> latestLoadFinished(QPointer<EmailMailCommandsViewModel> model,
                                 std::shared_ptr<EmailMailCommandLoads> loads)
{
    // The generation is read anew after each wake, because a still later load may have begun. With
    // 4 finished and 5 the latest, the task waits; if 6 starts before 5 ends, it wakes to 5 < 6
    // and waits again.
    while (model && loads->finished() < model->loadGeneration())
        co_await loads->nextFinish();
}

} // namespace

// The wake is queued for a later turn of the event loop, so the waiters run after destruction and
// find their QPointer null.
EmailMailCommandsViewModel::~EmailMailCommandsViewModel()
{
    // Loads waiting on a later one wake to find the model gone.
    m_loads->finish(m_loadGeneration);
}

QStringList EmailMailCommandsViewModel::busyIdList() const
{
    QStringList ids(m_busyIds.cbegin(), m_busyIds.cend());
    ids.sort();
    return ids;
}

void EmailMailCommandsViewModel::reset()
{
    ++m_loadGeneration;
    Q_EMIT loadGenerationChanged();
    // No load runs under the generation just taken, so it is marked finished here; otherwise loads
    // waiting for the latest one would have nothing to wake them for good.
    m_loads->finish(m_loadGeneration);
    setSession(std::nullopt);
    forgetEntries();
    setError(std::nullopt);
    setAccountIds({});
    setOffset(0);
    setHasMore(false);
}

void EmailMailCommandsViewModel::upsert(const EmailMailCommandEntry &entry)
{
    m_entries.removeIf([&](const EmailMailCommandEntry &e) { return e.id == entry.id; });
    m_entries.prepend(entry);
    m_publishedAt.insert(entry.id, ++m_publishSerial);
    Q_EMIT entriesChanged();
    if (entry.draft) {
        // A change to one attempt does not displace another attempt already tracked for the draft.
        // It is taken up when the draft has none yet or tracks this same entry.
        const auto found = m_sendsByDraftID.constFind(entry.draft->id);
        if (found == m_sendsByDraftID.cend() || found->id == entry.id)
            setSendEntry(entry.draft->id, entry);
    }
}

void EmailMailCommandsViewModel::setEntries(QList<EmailMailCommandEntry> entries)
{
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void EmailMailCommandsViewModel::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void EmailMailCommandsViewModel::setHasMore(bool hasMore)
{
    if (hasMore == m_hasMore)
        return;
    m_hasMore = hasMore;
    Q_EMIT hasMoreChanged();
}

void EmailMailCommandsViewModel::setSendsByDraftID(QHash<QString, EmailMailCommandEntry> sends)
{
    if (sends == m_sendsByDraftID)
        return;
    m_sendsByDraftID = std::move(sends);
    Q_EMIT sendsByDraftIDChanged();
}

void EmailMailCommandsViewModel::setSession(std::optional<EmailOverviewCacheSession> session)
{
    if (session == m_session)
        return;
    m_session = std::move(session);
    Q_EMIT sessionChanged();
}

void EmailMailCommandsViewModel::setAccountIds(QSet<QString> accountIds)
{
    if (accountIds == m_accountIds)
        return;
    m_accountIds = std::move(accountIds);
    Q_EMIT accountIdsChanged();
}

void EmailMailCommandsViewModel::setOffset(qint64 offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    Q_EMIT offsetChanged();
}

void EmailMailCommandsViewModel::setSendEntry(const QString &draftID, const EmailMailCommandEntry &entry)
{
    m_sendsByDraftID.insert(draftID, entry);
    Q_EMIT sendsByDraftIDChanged();
}

void EmailMailCommandsViewModel::insertBusy(const QString &id)
{
    m_busyIds.insert(id);
    Q_EMIT busyIdsChanged();
}

void EmailMailCommandsViewModel::removeBusy(const QString &id)
{
    // reset() may have emptied the set already; there is nothing to announce then.
    if (m_busyIds.remove(id))
        Q_EMIT busyIdsChanged();
}

bool EmailMailCommandsViewModel::hasEntry(const QString &id) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const EmailMailCommandEntry &e) { return e.id == id; });
}

// One account outside the scope is enough to fail: accounts {a, b} do not hold in scope {a}. An
// entry that names no account passes.
bool EmailMailCommandsViewModel::scopeHolds(const EmailMailCommandEntry &entry) const
{
    const QSet<QString> ids = entry.accountIds();
    return std::all_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return m_accountIds.contains(id); });
}

QCoro::Task<bool> EmailMailCommandsViewModel::isCurrentSession(EmailOverviewCacheSession session)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    const std::optional<EmailOverviewCacheSession> active = co_await journal->activeSession();
    // `self` is tested first, since m_session can be read only while the model exists.
    co_return self &&m_session == session &&active == session;
}

QCoro::Task<> EmailMailCommandsViewModel::loadEntries(QSet<QString> accountIds, bool appending)
{
    QPointer<EmailMailCommandsViewModel> self(this);
    const std::shared_ptr<EmailMailCommandJournal> journal = m_journal;
    const std::shared_ptr<EmailMailCommandLoads> loads = m_loads;
    // Taken before the first suspension, so that a later load or a reset shows as a different
    // number when this one resumes.
    const qint64 generation = ++m_loadGeneration;
    const LoadFinish finish(loads, generation);
    Q_EMIT loadGenerationChanged();

    std::optional<EmailOverviewCacheSession> active;
    try {
        auto awaited = co_await journal->activeSession();
        active = std::move(awaited);
    } catch (...) {
        // Reading the active session takes only the store's lock; it has no failure of its own.
    }
    if (!self)
        co_return;
    // The caller goes on to act under the session and scope this load sets; when a later load
    // sets them instead, the caller waits for it rather than going on with neither.
    if (m_loadGeneration != generation) {
        co_await latestLoadFinished(self, loads);
        co_return;
    }
    adoptLoadScope(active, accountIds);
    if (!active)
        co_return;
    if (!appending)
        setOffset(0);
    const qint64 from = m_offset;
    const EmailOverviewCacheSession session = *active;
    // Noted before the read starts. If it is 7 and an upsert during the read gets 8, showFirstPage
    // knows that the page may lack that entry.
    const quint64 readAfter = m_publishSerial;

    QList<EmailMailCommandEntry> page;
    std::exception_ptr failure;
    try {
        auto awaited = co_await journal->entries(from, session);
        page = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool current = co_await sessionHolds(self, session);
    if (!self)
        co_return;
    if (failure) {
        // A failure that belongs to a session no longer current is dropped without a message.
        if (current)
            setError(emailDisplayMessage(failure));
        co_return;
    }
    if (current && m_loadGeneration != generation) {
        co_await latestLoadFinished(self, loads);
        co_return;
    }
    if (!current || m_accountIds != accountIds)
        co_return;

    QList<EmailMailCommandEntry> kept = entriesInScope(page, accountIds);
    if (appending)
        appendPage(kept);
    else
        showFirstPage(std::move(kept), readAfter);
    // Counts the rows read, not the rows kept. If 100 are read and 60 are in scope, the next page
    // starts at 100; counting 60 would read 40 rows again.
    setOffset(m_offset + page.size());
    // A full page is taken to mean that more may follow. If the journal holds exactly 100 entries,
    // the next load reads none and turns this off.
    setHasMore(page.size() == pageSize);
}

void EmailMailCommandsViewModel::adoptLoadScope(const std::optional<EmailOverviewCacheSession> &active,
                                                const QSet<QString> &accountIds)
{
    // A change of accounts alone keeps the entries on show until the new page replaces them.
    if (active != m_session) {
        forgetEntries();
        setOffset(0);
        setError(std::nullopt);
    }
    setSession(active);
    setAccountIds(accountIds);
}

void EmailMailCommandsViewModel::forgetEntries()
{
    // m_publishSerial is not set back, so serials noted by loads still in flight stay comparable
    // with later ones.
    m_publishedAt.clear();
    setEntries({});
    setSendsByDraftID({});
    if (!m_busyIds.isEmpty()) {
        m_busyIds.clear();
        Q_EMIT busyIdsChanged();
    }
}

QList<EmailMailCommandEntry> EmailMailCommandsViewModel::entriesInScope(const QList<EmailMailCommandEntry> &page,
                                                                        const QSet<QString> &accountIds)
{
    QList<EmailMailCommandEntry> kept;
    for (const EmailMailCommandEntry &e : page) {
        const QSet<QString> ids = e.accountIds();
        if (std::all_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return accountIds.contains(id); }))
            kept.append(e);
    }
    return kept;
}

void EmailMailCommandsViewModel::appendPage(const QList<EmailMailCommandEntry> &page)
{
    QList<EmailMailCommandEntry> merged = m_entries;
    for (const EmailMailCommandEntry &e : page) {
        // An entry already loaded keeps its place and content; the page's copy of it is skipped.
        if (!hasEntry(e.id))
            merged.append(e);
    }
    setEntries(std::move(merged));
}

void EmailMailCommandsViewModel::showFirstPage(QList<EmailMailCommandEntry> page, quint64 readAfter)
{
    QSet<QString> pageIds;
    for (EmailMailCommandEntry &e : page) {
        pageIds.insert(e.id);
        const auto loaded = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                         [&](const EmailMailCommandEntry &m) { return m.id == e.id; });
        // An entry this model changed after the store was read stays as the model has it.
        if (loaded != m_entries.cend() && loaded->revision > e.revision)
            e = *loaded;
    }
    // An entry published after the page was read (an operation recorded meanwhile, which its
    // dispatch will look for) stays, above the page, as the model has it.
    QList<EmailMailCommandEntry> published;
    for (const EmailMailCommandEntry &m : std::as_const(m_entries)) {
        // Entries that came from a page without being published read as 0 and so do not pass. With
        // readAfter at 7, an entry published as 8 stays, while one published as 5 and absent from
        // the page is dropped.
        if (m_publishedAt.value(m.id) > readAfter && !pageIds.contains(m.id) && scopeHolds(m))
            published.append(m);
    }
    setEntries(published + page);
}

} // namespace halvic
