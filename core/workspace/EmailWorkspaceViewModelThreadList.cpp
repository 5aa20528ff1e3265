// The derived thread list: the filtered-threads cache, the interaction index, the row metadata
// cache, the derivation task and the queries the screens and actions make of them.
#include "EmailWorkspaceViewModel.h"

#include "core/list/EmailThreadRowListModel.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

struct DerivationOutput
{
    EmailAllMailDerivationResult rows;
    EmailMailboxInteractionIndex index;
};

} // namespace

void EmailWorkspaceViewModel::setAllMailRows(EmailAllMailDerivationResult rows)
{
    if (m_allMailRows == rows)
        return;
    EmailAllMailDerivationResult previous = std::exchange(m_allMailRows, std::move(rows));
    m_threadRows->setResult(m_allMailRows);
    Q_EMIT allMailRowsChanged();
    // The rows of a large list hold hundreds of thousands of texts: letting them go would cost
    // the GUI thread milliseconds per derivation, so the last reference is dropped on the pool.
    constexpr qsizetype releasedElsewhereFrom = 4096;
    if (previous.size() >= releasedElsewhereFrom)
        QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous = {}; });
}

QStringList EmailWorkspaceViewModel::visibleFilteredThreadOrder(const std::optional<QStringList> &rendered)
{
    const FilteredThreadsCache &cache = currentFilteredThreadsCache();
    if (!rendered)
        return cache.threadIDs;
    // The cache's own set answers membership: a set of every listed thread made per call cost
    // more than the rest of an action.
    QStringList order;
    order.reserve(rendered->size());
    for (const QString &id : *rendered) {
        if (cache.threadIDSet.contains(id))
            order.append(id);
    }
    return order;
}

QString EmailWorkspaceViewModel::connectionSignature(const QList<EmailBackendAccount> &accounts)
{
    QList<EmailBackendAccount> sorted = accounts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    QStringList lines;
    lines.reserve(sorted.size());
    for (const EmailBackendAccount &account : std::as_const(sorted)) {
        const QString display = !account.email.isEmpty() ? account.email : account.name.value_or(account.id);
        lines.append(account.id + u'|' + toRaw(account.provider) + u'|' + display + u'|'
                     + account.colorCode.value_or(QString()) + u'|' + account.status);
    }
    return lines.join(u'\n');
}

EmailAllMailDerivationInput EmailWorkspaceViewModel::makeAllMailDerivationInput() const
{
    EmailAllMailDerivationInput input;
    input.threads = m_snapshot.threads;
    input.messages = m_snapshot.messages;
    input.connections = m_cachedConnections;
    input.searchText = m_selection->searchText();
    input.mailboxFilter = m_selection->mailboxFilter();
    input.selectedAccountFilterIDs = m_selection->selectedAccountFilterIDs();
    input.selectedFolderID = m_selection->selectedFolderID();
    input.selectedFolderIsTrash = false;
    input.hiddenArchivedThreadIDs = m_archiveCoordinator->hiddenThreadIDs();
    input.localActionOverlayEntries = m_localActionOverlayCoordinator->entries();
    input.previewMaxLength = 240;
    input.referenceDate = Date::now();
    return input;
}

FilteredThreadsCacheKey EmailWorkspaceViewModel::filteredThreadsCacheKey() const
{
    FilteredThreadsCacheKey key;
    key.snapshotUpdatedAt = m_snapshot.updatedAt;
    key.threadCount = m_snapshot.threads.size();
    key.searchText = m_selection->searchText();
    key.mailboxFilter = m_selection->mailboxFilter();
    key.selectedAccountFilterIDs = m_selection->selectedAccountFilterIDs();
    key.selectedFolderID = m_selection->selectedFolderID();
    key.hiddenArchivedThreadIDs = m_archiveCoordinator->hiddenThreadIDs();
    for (const EmailLocalActionOverlayEntry &entry : m_localActionOverlayCoordinator->entries())
        key.localActionOverlayEntryIDs.append(entry.id);
    key.connectionSignature = connectionSignature(m_cachedConnections);
    return key;
}

const EmailSharedThreadList &EmailWorkspaceViewModel::currentFilteredThreadList()
{
    FilteredThreadsCacheKey key = filteredThreadsCacheKey();
    if (m_filteredThreadsCache && m_filteredThreadsCache->key == key)
        return m_filteredThreadsCache->threads;
    if (m_filteredThreadList && m_filteredThreadList->first == key)
        return m_filteredThreadList->second;
    // A cache of other inputs is let go with them: it keeps the lists it was made of alive.
    m_filteredThreadsCache.reset();
    const EmailMailboxInteractionIndex *index =
        m_mailboxInteractionIndexCache && m_mailboxInteractionIndexCache->key == mailboxInteractionIndexKey()
        ? &*m_mailboxInteractionIndexCache
        : nullptr;
    m_filteredThreadList.emplace(std::move(key),
                                 EmailAllMailDerivationResult::filteredThreadList(makeAllMailDerivationInput(), index));
    return m_filteredThreadList->second;
}

const FilteredThreadsCache &EmailWorkspaceViewModel::currentFilteredThreadsCache()
{
    FilteredThreadsCacheKey key = filteredThreadsCacheKey();
    if (m_filteredThreadsCache && m_filteredThreadsCache->key == key)
        return *m_filteredThreadsCache;
    EmailSharedThreadList threads;
    if (m_filteredThreadList && m_filteredThreadList->first == key) {
        threads = std::move(m_filteredThreadList->second);
    } else {
        // The index serves the pending actions' message lookups when it is at hand; building it
        // just for them would cost more than the filter's own table.
        const EmailMailboxInteractionIndex *index =
            m_mailboxInteractionIndexCache && m_mailboxInteractionIndexCache->key == mailboxInteractionIndexKey()
            ? &*m_mailboxInteractionIndexCache
            : nullptr;
        threads = EmailAllMailDerivationResult::filteredThreadList(makeAllMailDerivationInput(), index);
    }
    m_filteredThreadList.reset();
    m_filteredThreadsCache = FilteredThreadsCache::make(std::move(key), std::move(threads));
    return *m_filteredThreadsCache;
}

EmailMailboxInteractionIndexKey EmailWorkspaceViewModel::mailboxInteractionIndexKey() const
{
    return {m_snapshot.updatedAt, m_snapshot.messages.size(), m_snapshot.threads.size(), m_snapshotRevision};
}

const EmailMailboxInteractionIndex &EmailWorkspaceViewModel::currentMailboxInteractionIndex()
{
    const EmailMailboxInteractionIndexKey key = mailboxInteractionIndexKey();
    if (!m_mailboxInteractionIndexCache || !(m_mailboxInteractionIndexCache->key == key))
        m_mailboxInteractionIndexCache =
            EmailMailboxInteractionIndex::make(key, m_snapshot.threads, m_snapshot.messages);
    return *m_mailboxInteractionIndexCache;
}

AllMailRowMetadataCacheKey EmailWorkspaceViewModel::allMailRowMetadataCacheKey() const
{
    return {m_snapshot.updatedAt, m_snapshot.messages.size(), m_snapshot.threads.size(),
            connectionSignature(m_cachedConnections)};
}

const AllMailRowMetadataCache &EmailWorkspaceViewModel::currentAllMailRowMetadataCache()
{
    AllMailRowMetadataCacheKey key = allMailRowMetadataCacheKey();
    if (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
        return *m_allMailRowMetadataCache;
    finishRowMetadataBuild();
    if (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
        return *m_allMailRowMetadataCache;
    m_allMailRowMetadataCache =
        AllMailRowMetadataCache::build(std::move(key), m_snapshot.threads, currentMailboxInteractionIndex(),
                                       m_cachedConnections, m_allMailRowMetadataCache);
    return *m_allMailRowMetadataCache;
}

EmailThreadRowMetadata EmailWorkspaceViewModel::rowMetadata(const EmailThreadProjection &thread)
{
    AllMailRowMetadataCacheKey key = allMailRowMetadataCacheKey();
    if (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
        return m_allMailRowMetadataCache->metadata(thread);
    // The detail pane asks for one thread right after a load, and building every thread's
    // metadata then held the window for half a second at 100,000 messages. The cache is built on
    // the pool instead, and this thread's metadata is worked out as that build will store it.
    if (!m_rowMetadataBuildKey || !(*m_rowMetadataBuildKey == key)) {
        // A build for an earlier snapshot is stored first: its entries are the new one's to reuse.
        finishRowMetadataBuild();
        if (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
            return m_allMailRowMetadataCache->metadata(thread);
        // Until the window shows the whole list, the build (every core's share of the pool and
        // tens of megabytes at 100,000 messages) would compete with the list's way to the screen.
        if (defersUntilWholeListShown())
            m_buildsRowMetadataAfterWholeListShown = true;
        else
            startRowMetadataBuild(key);
    }
    return AllMailRowMetadataCache::metadataAsBuilt(thread, currentMailboxInteractionIndex(),
                                                    AllMailRowMetadataCache::connectionsByKeyOf(m_cachedConnections),
                                                    AllMailRowMetadataCache::reusable(key, m_allMailRowMetadataCache));
}

void EmailWorkspaceViewModel::startRowMetadataBuild(AllMailRowMetadataCacheKey key)
{
    const quint64 generation = ++m_rowMetadataBuildGeneration;
    m_rowMetadataBuildKey = key;
    m_rowMetadataBuild =
        QtConcurrent::run([key = std::move(key), threads = m_snapshot.threads, index = currentMailboxInteractionIndex(),
                           connections = m_cachedConnections, previous = m_allMailRowMetadataCache]() mutable {
            return AllMailRowMetadataCache::build(std::move(key), threads, index, connections, previous);
        });
    storeRowMetadataBuild(generation);
}

QCoro::Task<> EmailWorkspaceViewModel::storeRowMetadataBuild(quint64 generation)
{
    QPointer<EmailWorkspaceViewModel> self(this);
    auto building = m_backgroundWork->wait(*m_rowMetadataBuild);
    AllMailRowMetadataCache built = co_await building;
    // Stored already by a caller that could not wait, or dropped with the owner's caches.
    if (!self || generation != m_rowMetadataBuildGeneration || !m_rowMetadataBuild)
        co_return;
    m_rowMetadataBuild.reset();
    m_rowMetadataBuildKey.reset();
    m_allMailRowMetadataCache = std::move(built);
}

void EmailWorkspaceViewModel::finishRowMetadataBuild()
{
    if (!m_rowMetadataBuild)
        return;
    AllMailRowMetadataCache built = m_rowMetadataBuild->result();
    m_rowMetadataBuild.reset();
    m_rowMetadataBuildKey.reset();
    m_allMailRowMetadataCache = std::move(built);
}

void EmailWorkspaceViewModel::dropRowMetadataBuild()
{
    ++m_rowMetadataBuildGeneration;
    m_rowMetadataBuild.reset();
    m_rowMetadataBuildKey.reset();
}

ChunkedList<EmailThreadProjection> EmailWorkspaceViewModel::filteredThreads()
{
    return currentFilteredThreadsCache().threads.toList();
}

QStringList EmailWorkspaceViewModel::visibleThreadIDs()
{
    return m_allMailRows.isEmpty() ? currentFilteredThreadsCache().threadIDs : m_allMailRows.threadIDs();
}

QSet<QString> EmailWorkspaceViewModel::visibleThreadIDSet()
{
    return m_allMailRows.isEmpty() ? currentFilteredThreadsCache().threadIDSet : m_allMailRows.threadIDSet();
}

std::optional<EmailThreadProjection> EmailWorkspaceViewModel::threadProjection(const std::optional<QString> &id)
{
    if (auto found = m_allMailRows.thread(id))
        return found;
    return id ? indexedThreadProjection(*id) : std::nullopt;
}

std::optional<EmailThreadProjection> EmailWorkspaceViewModel::indexedThreadProjection(const QString &id)
{
    const EmailThreadProjection *found = currentMailboxInteractionIndex().threadByID(id);
    return found ? std::optional<EmailThreadProjection>(*found) : std::nullopt;
}

bool EmailWorkspaceViewModel::precedesInAllMailRows(const QString &a, const QString &b) const
{
    constexpr qsizetype unlisted = std::numeric_limits<qsizetype>::max();
    return m_allMailRows.index(a).value_or(unlisted) < m_allMailRows.index(b).value_or(unlisted);
}

bool EmailWorkspaceViewModel::precedesInFilteredThreads(const QString &a, const QString &b,
                                                        const FilteredThreadsCache &cache)
{
    constexpr qsizetype unlisted = std::numeric_limits<qsizetype>::max();
    return cache.indexByThreadID.value(a, unlisted) < cache.indexByThreadID.value(b, unlisted);
}

ChunkedList<EmailThreadProjection>
EmailWorkspaceViewModel::resolveSelectedThreads(const QSet<QString> &ids, const QList<EmailThreadRowModel> &rows,
                                                const QStringList &rendered) const
{
    ChunkedList<EmailThreadProjection> threads;
    if (ids.isEmpty())
        return threads;
    if (!m_allMailRows.isEmpty()) {
        // A large selection is cheaper to find by one walk of the rendered list than by a sort.
        if (ids.size() > m_allMailRows.size() / 4) {
            for (const QString &id : rendered) {
                if (!ids.contains(id))
                    continue;
                if (auto thread = m_allMailRows.thread(id))
                    threads.append(std::move(*thread));
            }
            return threads;
        }
        for (const QString &id : ids) {
            if (auto thread = m_allMailRows.thread(id))
                threads.append(std::move(*thread));
        }
        threads.stableSort([this](const auto &a, const auto &b) { return precedesInAllMailRows(a.id, b.id); });
        return threads;
    }
    for (const EmailThreadRowModel &row : rows) {
        if (threads.size() == ids.size())
            break;
        if (ids.contains(row.id()))
            threads.append(*row->thread);
    }
    return threads;
}

EmailVisibleThreadActionContext
EmailWorkspaceViewModel::visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
                                                    const std::optional<QStringList> &renderedThreadIDs,
                                                    ThreadActionFocusPreference focusPreference) const
{
    QStringList rendered;
    if (renderedThreadIDs) {
        rendered = *renderedThreadIDs;
    } else {
        for (const EmailThreadRowModel &row : rows)
            rendered.append(row.id());
    }
    QSet<QString> selected = m_selection->selectedThreadIDs();
    if (selected.isEmpty() && m_selection->selectedThreadID())
        selected.insert(*m_selection->selectedThreadID());
    EmailVisibleThreadActionContext context;
    context.selectedThreads = resolveSelectedThreads(selected, rows, rendered);
    for (const EmailThreadProjection &thread : std::as_const(context.selectedThreads))
        context.selectedThreadIDs.insert(thread.id);
    context.renderedThreadIDs = std::move(rendered);
    context.focusPreference = focusPreference;
    context.interactionStartedAt = Date::now();
    return context;
}

ChunkedList<EmailMessageProjection>
EmailWorkspaceViewModel::uniqueMessagesByID(const ChunkedList<EmailMessageProjection> &messages)
{
    ChunkedList<EmailMessageProjection> unique;
    QSet<QString> seen;
    for (const EmailMessageProjection &message : messages) {
        if (!seen.contains(message.id)) {
            seen.insert(message.id);
            unique.append(message);
        }
    }
    return unique;
}

void EmailWorkspaceViewModel::scheduleAllMailDerivation(int debounceMilliseconds)
{
    const quint64 generation = ++m_allMailDerivationGeneration;
    if (debounceMilliseconds > 0) {
        m_allMailDerivationDebounce->start(debounceMilliseconds);
        return;
    }
    m_allMailDerivationDebounce->stop();
    if (m_allMailDerivationHolds > 0) {
        m_allMailDerivationAskedWhileHeld = true;
        return;
    }
    runAllMailDerivation(generation);
}

void EmailWorkspaceViewModel::holdAllMailDerivation()
{
    ++m_allMailDerivationHolds;
}

void EmailWorkspaceViewModel::releaseAllMailDerivation()
{
    Q_ASSERT(m_allMailDerivationHolds > 0);
    if (--m_allMailDerivationHolds > 0 || !m_allMailDerivationAskedWhileHeld)
        return;
    m_allMailDerivationAskedWhileHeld = false;
    scheduleAllMailDerivation(0);
}

QCoro::Task<> EmailWorkspaceViewModel::runAllMailDerivation(quint64 generation)
{
    QPointer<EmailWorkspaceViewModel> self(this);
    if (m_allMailDerivationGeneration != generation)
        co_return;
    if (m_initialDisplay && m_snapshot.threads.isEmpty()) {
        // Before the workspace has loaded, the list is the stored first screen's (mail that
        // arrives from the cloud meanwhile is the workspace's own and replaces it).
        deriveFirstScreenRows();
        co_return;
    }
    EmailAllMailDerivationInput input = makeAllMailDerivationInput();
    const EmailMailboxInteractionIndexKey key = mailboxInteractionIndexKey();
    // A search, filter or pending action leaves the snapshot as it was: its index is reused (a
    // copy shares everything) instead of rebuilt over every message on each keystroke.
    std::optional<EmailMailboxInteractionIndex> known;
    if (m_mailboxInteractionIndexCache && m_mailboxInteractionIndexCache->key == key)
        known = m_mailboxInteractionIndexCache;
    // The shown rows: the derivation takes every row of them whose texts cannot have changed.
    EmailAllMailDerivationResult previous = m_allMailRows;
    ++m_runningDerivations;
    QFuture<DerivationOutput> future =
        QtConcurrent::run([input = std::move(input), key, known = std::move(known), previous = std::move(previous)]() {
            // The index first: the derivation finds the rows' messages through it instead of a table
            // of its own.
            EmailMailboxInteractionIndex index =
                known ? *known : EmailMailboxInteractionIndex::make(key, input.threads, input.messages);
            EmailAllMailDerivationResult rows =
                EmailAllMailDerivationResult::derive(input, QTimeZone::systemTimeZone(), index, previous);
            return DerivationOutput{std::move(rows), std::move(index)};
        });
    auto deriving = m_backgroundWork->wait(future);
    DerivationOutput output = co_await deriving;
    if (!self)
        co_return;
    --m_runningDerivations;
    applyAllMailDerivation(std::move(output.rows), generation, std::move(output.index));
    // Also when this result was outdated and nothing follows it: neither is ever left out.
    if (!isDerivingAllMail()) {
        if (std::exchange(m_preloadsAfterRows, false))
            preloadSelectedAndVisibleThreads();
        if (m_readiesForChangesAfterRows)
            readyForChangesOnceListed();
    }
}

void EmailWorkspaceViewModel::cancelAllMailDerivation()
{
    ++m_allMailDerivationGeneration;
}

void EmailWorkspaceViewModel::applyAllMailDerivation(EmailAllMailDerivationResult result, quint64 generation,
                                                     std::optional<EmailMailboxInteractionIndex> interactionIndex)
{
    if (generation != m_allMailDerivationGeneration)
        return;
    const QSet<QString> hidden = archiveHiddenRowThreadIDs(result);
    if (!hidden.isEmpty())
        result = result.applying({}, hidden);
    // Before the rows: what their signals make the screen read finds the messages through the
    // index the derivation built, instead of building one more over the whole mailbox.
    if (interactionIndex)
        m_mailboxInteractionIndexCache = std::move(interactionIndex);
    setAllMailRows(std::move(result));
    replaceFirstScreenRows();
}

QSet<QString> EmailWorkspaceViewModel::archiveHiddenRowThreadIDs(const EmailAllMailDerivationResult &result) const
{
    QSet<QString> collected;
    const QSet<QString> hidden = m_archiveCoordinator->hiddenThreadIDs();
    if (hidden.isEmpty() || m_selection->selectedFolderID())
        return collected;
    const EmailMailboxFilter filter = m_selection->mailboxFilter();
    if (filter == EmailMailboxFilter::trash)
        return collected;
    for (const EmailThreadRowModel &row : result.rows()) {
        if (!hidden.contains(row.id()))
            continue;
        if (filter == EmailMailboxFilter::all
            && EmailMessageProjection::containsSentLabel(
                EmailMessageProjection::normalizedLabelSet(row->thread->labels)))
            continue;
        collected.insert(row.id());
    }
    return collected;
}

} // namespace halvic
