// The thread list's caches: the filtered threads, the mailbox interaction index and the row
// metadata with its build on the pool, each kept for the inputs it was made of.
#include "EmailWorkspaceThreadList.h"

#include "EmailWorkspaceContext.h"
#include "WorkspaceBackgroundWork.h"
#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace halvic {

QString EmailWorkspaceThreadList::connectionSignature(const QList<EmailBackendAccount> &accounts)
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

EmailAllMailDerivationInput EmailWorkspaceThreadList::makeAllMailDerivationInput() const
{
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    const EmailSelectionCoordinator &selection = *m_context.selection();
    EmailAllMailDerivationInput input;
    input.threads = snapshot.threads;
    input.messages = snapshot.messages;
    input.connections = m_context.cachedConnections();
    input.searchText = selection.searchText();
    input.mailboxFilter = selection.mailboxFilter();
    input.selectedAccountFilterIDs = selection.selectedAccountFilterIDs();
    input.selectedFolderID = selection.selectedFolderID();
    input.selectedFolderIsTrash = false;
    input.hiddenArchivedThreadIDs = m_archive.hiddenThreadIDs();
    input.localActionOverlayEntries = m_overlay.entries();
    input.previewMaxLength = 240;
    input.referenceDate = Date::now();
    return input;
}

// --- The filtered threads. ---

FilteredThreadsCacheKey EmailWorkspaceThreadList::filteredThreadsCacheKey() const
{
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    const EmailSelectionCoordinator &selection = *m_context.selection();
    FilteredThreadsCacheKey key;
    key.snapshotUpdatedAt = snapshot.updatedAt;
    key.threadCount = snapshot.threads.size();
    key.searchText = selection.searchText();
    key.mailboxFilter = selection.mailboxFilter();
    key.selectedAccountFilterIDs = selection.selectedAccountFilterIDs();
    key.selectedFolderID = selection.selectedFolderID();
    key.hiddenArchivedThreadIDs = m_archive.hiddenThreadIDs();
    for (const EmailLocalActionOverlayEntry &entry : m_overlay.entries())
        key.localActionOverlayEntryIDs.append(entry.id);
    key.connectionSignature = connectionSignature(m_context.cachedConnections());
    return key;
}

const EmailMailboxInteractionIndex *EmailWorkspaceThreadList::cachedMailboxInteractionIndex() const
{
    return m_mailboxInteractionIndexCache && m_mailboxInteractionIndexCache->key == mailboxInteractionIndexKey()
        ? &*m_mailboxInteractionIndexCache
        : nullptr;
}

const EmailSharedThreadList &EmailWorkspaceThreadList::currentFilteredThreadList()
{
    FilteredThreadsCacheKey key = filteredThreadsCacheKey();
    if (m_filteredThreadsCache && m_filteredThreadsCache->key == key)
        return m_filteredThreadsCache->threads;
    if (m_filteredThreadList && m_filteredThreadList->first == key)
        return m_filteredThreadList->second;
    // A cache of other inputs is let go with them: it keeps the lists it was made of alive.
    m_filteredThreadsCache.reset();
    const EmailMailboxInteractionIndex *index = cachedMailboxInteractionIndex();
    m_filteredThreadList.emplace(std::move(key),
                                 EmailAllMailDerivationResult::filteredThreadList(makeAllMailDerivationInput(), index));
    return m_filteredThreadList->second;
}

const FilteredThreadsCache &EmailWorkspaceThreadList::currentFilteredThreadsCache()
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
        const EmailMailboxInteractionIndex *index = cachedMailboxInteractionIndex();
        threads = EmailAllMailDerivationResult::filteredThreadList(makeAllMailDerivationInput(), index);
    }
    m_filteredThreadList.reset();
    m_filteredThreadsCache = FilteredThreadsCache::make(std::move(key), std::move(threads));
    return *m_filteredThreadsCache;
}

// --- The mailbox interaction index. ---

EmailMailboxInteractionIndexKey EmailWorkspaceThreadList::mailboxInteractionIndexKey() const
{
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    return {snapshot.updatedAt, snapshot.messages.size(), snapshot.threads.size(), m_snapshotRevision};
}

const EmailMailboxInteractionIndex &EmailWorkspaceThreadList::currentMailboxInteractionIndex()
{
    const EmailMailboxInteractionIndexKey key = mailboxInteractionIndexKey();
    if (!m_mailboxInteractionIndexCache || !(m_mailboxInteractionIndexCache->key == key)) {
        const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
        m_mailboxInteractionIndexCache = EmailMailboxInteractionIndex::make(key, snapshot.threads, snapshot.messages);
    }
    return *m_mailboxInteractionIndexCache;
}

void EmailWorkspaceThreadList::takeMailboxInteractionIndex(std::optional<EmailMailboxInteractionIndex> index)
{
    if (index)
        index->key = mailboxInteractionIndexKey();
    m_mailboxInteractionIndexCache = std::move(index);
}

// --- The row metadata. ---

AllMailRowMetadataCacheKey EmailWorkspaceThreadList::allMailRowMetadataCacheKey() const
{
    const EmailWorkspaceSnapshot &snapshot = m_context.snapshot();
    return {snapshot.updatedAt, snapshot.messages.size(), snapshot.threads.size(),
            connectionSignature(m_context.cachedConnections())};
}

const AllMailRowMetadataCache &EmailWorkspaceThreadList::currentAllMailRowMetadataCache()
{
    AllMailRowMetadataCacheKey key = allMailRowMetadataCacheKey();
    if (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
        return *m_allMailRowMetadataCache;
    finishRowMetadataBuild();
    if (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key)
        return *m_allMailRowMetadataCache;
    m_allMailRowMetadataCache =
        AllMailRowMetadataCache::build(std::move(key), m_context.snapshot().threads, currentMailboxInteractionIndex(),
                                       m_context.cachedConnections(), m_allMailRowMetadataCache);
    return *m_allMailRowMetadataCache;
}

EmailThreadRowMetadata EmailWorkspaceThreadList::rowMetadata(const EmailThreadProjection &thread)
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
    return AllMailRowMetadataCache::metadataAsBuilt(
        thread, currentMailboxInteractionIndex(),
        AllMailRowMetadataCache::connectionsByKeyOf(m_context.cachedConnections()),
        AllMailRowMetadataCache::reusable(key, m_allMailRowMetadataCache));
}

bool EmailWorkspaceThreadList::hasRowMetadataBuild() const
{
    const AllMailRowMetadataCacheKey key = allMailRowMetadataCacheKey();
    return (m_rowMetadataBuildKey && *m_rowMetadataBuildKey == key)
        || (m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key);
}

void EmailWorkspaceThreadList::startRowMetadataBuild(AllMailRowMetadataCacheKey key)
{
    const quint64 generation = ++m_rowMetadataBuildGeneration;
    m_rowMetadataBuildKey = key;
    m_rowMetadataBuild = QtConcurrent::run(
        [key = std::move(key), threads = m_context.snapshot().threads, index = currentMailboxInteractionIndex(),
         connections = m_context.cachedConnections(), previous = m_allMailRowMetadataCache]() mutable {
            return AllMailRowMetadataCache::build(std::move(key), threads, index, connections, previous);
        });
    storeRowMetadataBuild(Self(this), generation);
}

QCoro::Task<> EmailWorkspaceThreadList::storeRowMetadataBuild(Self self, quint64 generation)
{
    auto building = self->m_context.backgroundWork()->wait(*self->m_rowMetadataBuild);
    AllMailRowMetadataCache built = co_await building;
    // Stored already by a caller that could not wait, or dropped with the owner's caches.
    if (!self || generation != self->m_rowMetadataBuildGeneration || !self->m_rowMetadataBuild)
        co_return;
    self->m_rowMetadataBuild.reset();
    self->m_rowMetadataBuildKey.reset();
    self->m_allMailRowMetadataCache = std::move(built);
}

void EmailWorkspaceThreadList::finishRowMetadataBuild()
{
    if (!m_rowMetadataBuild)
        return;
    AllMailRowMetadataCache built = m_rowMetadataBuild->result();
    m_rowMetadataBuild.reset();
    m_rowMetadataBuildKey.reset();
    m_allMailRowMetadataCache = std::move(built);
}

void EmailWorkspaceThreadList::dropRowMetadataBuild()
{
    ++m_rowMetadataBuildGeneration;
    m_rowMetadataBuild.reset();
    m_rowMetadataBuildKey.reset();
}

void EmailWorkspaceThreadList::startHeldRowMetadataBuild()
{
    // For the snapshot shown now: the one asked for may have been replaced meanwhile.
    if (hasRowMetadataBuild())
        return;
    const AllMailRowMetadataCacheKey key = allMailRowMetadataCacheKey();
    finishRowMetadataBuild();
    if (!(m_allMailRowMetadataCache && m_allMailRowMetadataCache->key == key))
        startRowMetadataBuild(key);
}

void EmailWorkspaceThreadList::dropCaches()
{
    m_filteredThreadsCache.reset();
    m_filteredThreadList.reset();
    m_mailboxInteractionIndexCache.reset();
    m_allMailRowMetadataCache.reset();
    dropRowMetadataBuild();
}

} // namespace halvic
