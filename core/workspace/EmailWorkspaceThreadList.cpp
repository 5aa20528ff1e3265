// The derived thread list: the derivation task, its scheduling and holds, and the queries the
// screens and actions make of the rows.
#include "EmailWorkspaceThreadList.h"

#include "EmailWorkspaceContext.h"
#include "WorkspaceBackgroundWork.h"
#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailListCalendar.h"
#include "core/list/EmailThreadRowListModel.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>
#include <QtCore/QTimeZone>

#include <limits>

namespace halvic {

namespace {

struct DerivationOutput
{
    EmailAllMailDerivationResult rows;
    EmailMailboxInteractionIndex index;
    /// The rows' hashes, for the move from a stored image's rows that the list shows.
    QList<quint64> imageHashes;
    bool sameStoreAsImage = false;
    /// The local day the rows' dates and sections are of.
    std::optional<qint64> day;
};

} // namespace

EmailWorkspaceThreadList::EmailWorkspaceThreadList(EmailWorkspaceContext &context,
                                                   const EmailArchiveCoordinator &archive,
                                                   const EmailLocalActionOverlayCoordinator &overlay,
                                                   const std::optional<EmailWorkspaceFirstScreen> &firstScreen)
    : m_context(context)
    , m_archive(archive)
    , m_overlay(overlay)
    , m_initialDisplay(firstScreen)
    , m_threadRows(new EmailThreadRowListModel(this))
    , m_allMailDerivationDebounce(new QTimer(this))
{
    m_allMailDerivationDebounce->setSingleShot(true);
    connect(m_allMailDerivationDebounce, &QTimer::timeout, this,
            [this] { runAllMailDerivation(Self(this), m_allMailDerivationGeneration); });
    // Every snapshot assignment restarts the list, and so does a change of the connected accounts.
    connect(&m_context, &EmailWorkspaceContext::snapshotWritten, this, [this] {
        ++m_snapshotRevision;
        scheduleAllMailDerivation(0);
    });
    connect(&m_context, &EmailWorkspaceContext::cachedConnectionsChanged, this,
            [this] { scheduleAllMailDerivation(0); });
    // A snapshot loaded during the model's construction is derived once the model is complete.
    QTimer::singleShot(0, this, [this] { scheduleAllMailDerivation(0); });
}

EmailWorkspaceThreadList::~EmailWorkspaceThreadList() = default;

// --- The rows. ---

void EmailWorkspaceThreadList::setAllMailRows(EmailAllMailDerivationResult rows, QList<quint64> imageHashes,
                                              bool sameStoreAsImage)
{
    if (m_allMailRows == rows)
        return;
    EmailAllMailDerivationResult previous = std::exchange(m_allMailRows, std::move(rows));
    // An image brought up to date by the store's changes is stored behind them: it is written anew.
    const bool fromImage = m_threadRows->showsImage() && m_threadRows->image()->changedThreadIDs().isEmpty();
    m_threadRows->setResult(m_allMailRows, std::move(imageHashes),
                            sameStoreAsImage ? EmailThreadRowListModel::ImageMatch::sameStore
                                             : EmailThreadRowListModel::ImageMatch::byHashes);
    // Rows that are the stored image's own need no image written again.
    m_listImageIsCurrent = fromImage && m_threadRows->lastResultAgreedWithImage();
    Q_EMIT allMailRowsChanged();
    scheduleListImageWrite();
    // The rows of a large list hold hundreds of thousands of texts: letting them go would cost
    // the GUI thread milliseconds per derivation, so the last reference is dropped on the pool.
    constexpr qsizetype releasedElsewhereFrom = 4096;
    if (previous.size() >= releasedElsewhereFrom)
        QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous = {}; });
}

// --- Derivation. ---

void EmailWorkspaceThreadList::scheduleAllMailDerivation(int debounceMilliseconds)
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
    runAllMailDerivation(Self(this), generation);
}

void EmailWorkspaceThreadList::holdAllMailDerivation()
{
    ++m_allMailDerivationHolds;
}

void EmailWorkspaceThreadList::releaseAllMailDerivation()
{
    Q_ASSERT(m_allMailDerivationHolds > 0);
    if (--m_allMailDerivationHolds > 0 || !m_allMailDerivationAskedWhileHeld)
        return;
    m_allMailDerivationAskedWhileHeld = false;
    scheduleAllMailDerivation(0);
}

QCoro::Task<> EmailWorkspaceThreadList::runAllMailDerivation(Self self, quint64 generation)
{
    if (self->m_allMailDerivationGeneration != generation)
        co_return;
    EmailWorkspaceContext &context = self->m_context;
    if (self->m_initialDisplay && context.snapshot().threads.isEmpty()) {
        // Before the workspace has loaded, the list is the stored first screen's (mail that
        // arrives from the cloud meanwhile is the workspace's own and replaces it).
        self->deriveFirstScreenRows();
        co_return;
    }
    EmailAllMailDerivationInput input = self->makeAllMailDerivationInput();
    const EmailMailboxInteractionIndexKey key = self->mailboxInteractionIndexKey();
    // A search, filter or pending action leaves the snapshot as it was: its index is reused (a
    // copy shares everything) instead of rebuilt over every message on each keystroke.
    std::optional<EmailMailboxInteractionIndex> known;
    if (self->m_mailboxInteractionIndexCache && self->m_mailboxInteractionIndexCache->key == key)
        known = self->m_mailboxInteractionIndexCache;
    // The shown rows: the derivation takes every row of them whose texts cannot have changed.
    EmailAllMailDerivationResult previous = self->m_allMailRows;
    // Rows of the image's own store revision are matched to it without reading their texts.
    const bool sameStoreAsImage = self->derivesImageStore(input);
    const bool hashesForImage = self->m_threadRows->showsImage() && !sameStoreAsImage;
    ++self->m_runningDerivations;
    QFuture<DerivationOutput> future =
        QtConcurrent::run([input = std::move(input), key, known = std::move(known), previous = std::move(previous),
                           hashesForImage, sameStoreAsImage]() {
            // The index first: the derivation finds the rows' messages through it instead of a table
            // of its own.
            EmailMailboxInteractionIndex index =
                known ? *known : EmailMailboxInteractionIndex::make(key, input.threads, input.messages);
            EmailAllMailDerivationResult rows =
                EmailAllMailDerivationResult::derive(input, QTimeZone::systemTimeZone(), index, previous);
            // Here rather than on the GUI thread, where the rows take the image's place.
            QList<quint64> hashes = hashesForImage ? EmailListRowImage::rowHashes(rows) : QList<quint64>();
            EmailListCalendar calendar(QTimeZone::systemTimeZone());
            const EmailListCalendar::Day today = calendar.day(input.referenceDate);
            return DerivationOutput{std::move(rows), std::move(index), std::move(hashes), sameStoreAsImage,
                                    today.valid ? std::optional(today.number) : std::nullopt};
        });
    auto deriving = context.backgroundWork()->wait(future);
    DerivationOutput output = co_await deriving;
    if (!self)
        co_return;
    --self->m_runningDerivations;
    // The hashes leave the day's texts out: an image shown on another day than the rows were
    // derived on (a start across midnight) gives way by a reset.
    if (const EmailListRowImage *image = self->m_threadRows->image();
        image && generation == self->m_allMailDerivationGeneration && image->shownDay() != output.day)
        self->m_threadRows->dropImage();
    self->applyAllMailDerivation(std::move(output.rows), generation, std::move(output.index),
                                 std::move(output.imageHashes), output.sameStoreAsImage);
    // Also when this result was outdated and nothing follows it: neither is ever left out.
    if (!self->isDerivingAllMail()) {
        if (std::exchange(self->m_preloadsAfterRows, false))
            Q_EMIT self->visibleThreadsPreloadWanted();
        if (self->m_readiesForChangesAfterRows)
            self->readyForChangesOnceListed();
    }
}

void EmailWorkspaceThreadList::cancelAllMailDerivation()
{
    ++m_allMailDerivationGeneration;
}

void EmailWorkspaceThreadList::applyAllMailDerivation(EmailAllMailDerivationResult result, quint64 generation,
                                                      std::optional<EmailMailboxInteractionIndex> interactionIndex,
                                                      QList<quint64> imageHashes, bool sameStoreAsImage)
{
    if (generation != m_allMailDerivationGeneration)
        return;
    const QSet<QString> hidden = archiveHiddenRowThreadIDs(result);
    if (!hidden.isEmpty()) {
        result = result.applying({}, hidden);
        imageHashes.clear();
        sameStoreAsImage = false;
    }
    // Before the rows: what their signals make the screen read finds the messages through the
    // index the derivation built, instead of building one more over the whole mailbox.
    if (interactionIndex)
        m_mailboxInteractionIndexCache = std::move(interactionIndex);
    setAllMailRows(std::move(result), std::move(imageHashes), sameStoreAsImage);
    replaceFirstScreenRows();
}

QSet<QString> EmailWorkspaceThreadList::archiveHiddenRowThreadIDs(const EmailAllMailDerivationResult &result) const
{
    QSet<QString> collected;
    const QSet<QString> hidden = m_archive.hiddenThreadIDs();
    const EmailSelectionCoordinator &selection = *m_context.selection();
    if (hidden.isEmpty() || selection.selectedFolderID())
        return collected;
    const EmailMailboxFilter filter = selection.mailboxFilter();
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

// --- Queries of the list. ---

QStringList EmailWorkspaceThreadList::visibleFilteredThreadOrder(const std::optional<QStringList> &rendered)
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

ChunkedList<EmailThreadProjection> EmailWorkspaceThreadList::filteredThreads()
{
    return currentFilteredThreadsCache().threads.toList();
}

QStringList EmailWorkspaceThreadList::visibleThreadIDs()
{
    const EmailAllMailDerivationResult &rows = m_allMailRows;
    return rows.isEmpty() ? currentFilteredThreadsCache().threadIDs : rows.threadIDs();
}

QSet<QString> EmailWorkspaceThreadList::visibleThreadIDSet()
{
    const EmailAllMailDerivationResult &rows = m_allMailRows;
    return rows.isEmpty() ? currentFilteredThreadsCache().threadIDSet : rows.threadIDSet();
}

std::optional<EmailThreadProjection> EmailWorkspaceThreadList::threadProjection(const std::optional<QString> &id)
{
    if (auto found = m_allMailRows.thread(id))
        return found;
    return id ? indexedThreadProjection(*id) : std::nullopt;
}

std::optional<EmailThreadProjection> EmailWorkspaceThreadList::indexedThreadProjection(const QString &id)
{
    const EmailThreadProjection *found = currentMailboxInteractionIndex().threadByID(id);
    return found ? std::optional<EmailThreadProjection>(*found) : std::nullopt;
}

bool EmailWorkspaceThreadList::precedesInAllMailRows(const QString &a, const QString &b) const
{
    constexpr qsizetype unlisted = std::numeric_limits<qsizetype>::max();
    const EmailAllMailDerivationResult &rows = m_allMailRows;
    return rows.index(a).value_or(unlisted) < rows.index(b).value_or(unlisted);
}

bool EmailWorkspaceThreadList::precedesInFilteredThreads(const QString &a, const QString &b,
                                                         const FilteredThreadsCache &cache)
{
    constexpr qsizetype unlisted = std::numeric_limits<qsizetype>::max();
    return cache.indexByThreadID.value(a, unlisted) < cache.indexByThreadID.value(b, unlisted);
}

ChunkedList<EmailThreadProjection>
EmailWorkspaceThreadList::resolveSelectedThreads(const QSet<QString> &ids, const QList<EmailThreadRowModel> &rows,
                                                 const QStringList &rendered) const
{
    ChunkedList<EmailThreadProjection> threads;
    if (ids.isEmpty())
        return threads;
    const EmailAllMailDerivationResult &allMailRows = m_allMailRows;
    if (!allMailRows.isEmpty()) {
        // A large selection is cheaper to find by one walk of the rendered list than by a sort.
        if (ids.size() > allMailRows.size() / 4) {
            for (const QString &id : rendered) {
                if (!ids.contains(id))
                    continue;
                if (auto thread = allMailRows.thread(id))
                    threads.append(std::move(*thread));
            }
            return threads;
        }
        for (const QString &id : ids) {
            if (auto thread = allMailRows.thread(id))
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
EmailWorkspaceThreadList::visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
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
    const EmailSelectionCoordinator &selection = *m_context.selection();
    QSet<QString> selected = selection.selectedThreadIDs();
    if (selected.isEmpty() && selection.selectedThreadID())
        selected.insert(*selection.selectedThreadID());
    EmailVisibleThreadActionContext context;
    context.selectedThreads = resolveSelectedThreads(selected, rows, rendered);
    for (const EmailThreadProjection &thread : std::as_const(context.selectedThreads))
        context.selectedThreadIDs.insert(thread.id);
    context.renderedThreadIDs = std::move(rendered);
    context.focusPreference = focusPreference;
    context.interactionStartedAt = Date::now();
    return context;
}

} // namespace halvic
