#pragma once

#include "EmailSelectionCoordinator.h"
#include "core/list/AllMailRowMetadataCache.h"
#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListRowImage.h"
#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/list/FilteredThreadsCache.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailWorkspaceFirstScreen.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

namespace halvic {

class EmailArchiveCoordinator;
class EmailLocalActionOverlayCoordinator;
class EmailThreadRowListModel;
class EmailWorkspaceContext;

/// The All Mail list of the mail window as it is derived: the rows and the list model that shows
/// them, the derivation on the pool and its scheduling (debounce, holds, generations), the caches
/// the list and the actions read (the filtered threads, the mailbox interaction index, the row
/// metadata and its build on the pool), the first screen's rows shown while the whole workspace
/// loads, and the waits for the frame that shows the whole load's rows. Made and owned by the
/// workspace model; it reads the snapshot, the selection and the connections of the context, the
/// archived and overlaid threads of the mail actions' coordinators, and the first screen the model
/// holds while the whole workspace loads. GUI thread only.
///
/// Observation: the rows notify on `allMailRowsChanged` only when they differ.
class EmailWorkspaceThreadList : public QObject
{
    Q_OBJECT

public:
    /// Connects to the context's snapshot and connections, and queues the first derivation: a
    /// snapshot loaded while the model is made is derived once it is complete. `firstScreen` is
    /// the model's, read while it holds one.
    EmailWorkspaceThreadList(EmailWorkspaceContext &context, const EmailArchiveCoordinator &archive,
                             const EmailLocalActionOverlayCoordinator &overlay,
                             const std::optional<EmailWorkspaceFirstScreen> &firstScreen);
    ~EmailWorkspaceThreadList() override;

    // --- The rows. ---
    /// The list model the screen shows: the All Mail rows, or the first screen's while those show.
    EmailThreadRowListModel *threadRows() const { return m_threadRows; }
    const EmailAllMailDerivationResult &allMailRows() const { return m_allMailRows; }
    /// Notifies only when the rows differ; the list model gets row-level changes.
    /// `imageHashes`: EmailListRowImage::rowHashes of `rows`, made on the pool while the list
    /// showed a stored image.
    /// `sameStoreAsImage`: the rows are derived from the store revision of the image shown, under
    /// its key and state (EmailThreadRowListModel::ImageMatch::sameStore).
    void setAllMailRows(EmailAllMailDerivationResult rows, QList<quint64> imageHashes = {},
                        bool sameStoreAsImage = false);

    // --- Derivation. ---
    void scheduleAllMailDerivation(int debounceMilliseconds);
    void cancelAllMailDerivation();
    /// While held, a derivation asked for at once waits until the last hold ends and then starts
    /// once: inputs that change together (a load's accounts, then its snapshot) are never derived
    /// half applied. The pool can finish a small derivation before its await, which would apply
    /// the half state at once.
    void holdAllMailDerivation();
    void releaseAllMailDerivation();
    /// Whether a derivation is computing; tests wait for it.
    bool isDerivingAllMail() const { return m_runningDerivations > 0 || m_allMailDerivationDebounce->isActive(); }
    /// Counts every assignment of the snapshot: a result computed from an older one is dropped.
    quint64 snapshotRevision() const { return m_snapshotRevision; }

    // --- Caches. ---
    const FilteredThreadsCache &currentFilteredThreadsCache();
    /// The threads of `currentFilteredThreadsCache()`, without the lookups the cache makes over
    /// every one of them.
    const EmailSharedThreadList &currentFilteredThreadList();
    const EmailMailboxInteractionIndex &currentMailboxInteractionIndex();
    /// Takes `index`, built from exactly the snapshot on screen, as its mailbox interaction index.
    void takeMailboxInteractionIndex(std::optional<EmailMailboxInteractionIndex> index);
    const AllMailRowMetadataCache &currentAllMailRowMetadataCache();
    EmailThreadRowMetadata rowMetadata(const EmailThreadProjection &thread);
    /// Whether the row metadata cache of the current snapshot is built or being built.
    bool hasRowMetadataBuild() const;
    /// The caches of the signed-out owner dropped, a running row metadata build with them.
    void dropCaches();

    // --- Queries of the list. ---
    ChunkedList<EmailThreadProjection> filteredThreads();
    QStringList visibleThreadIDs();
    QSet<QString> visibleThreadIDSet();
    /// `visibleThreadOrder(rendered, filtered threads' identifiers)`, answered from the
    /// filtered-threads cache's own set.
    QStringList visibleFilteredThreadOrder(const std::optional<QStringList> &rendered);
    std::optional<EmailThreadProjection> threadProjection(const std::optional<QString> &id);
    std::optional<EmailThreadProjection> indexedThreadProjection(const QString &id);
    bool precedesInAllMailRows(const QString &a, const QString &b) const;
    static bool precedesInFilteredThreads(const QString &a, const QString &b, const FilteredThreadsCache &cache);
    EmailVisibleThreadActionContext visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
                                                               const std::optional<QStringList> &renderedThreadIDs,
                                                               ThreadActionFocusPreference focusPreference) const;
    /// Large selections walk the rendered list once; small ones sort the selection by row.
    ChunkedList<EmailThreadProjection> resolveSelectedThreads(const QSet<QString> &ids,
                                                              const QList<EmailThreadRowModel> &rows,
                                                              const QStringList &rendered) const;

    // --- The first screen's rows. ---
    /// Whether the list shows the first screen's rows in place of the All Mail rows: from the
    /// moment they are derived until the loaded workspace's own rows replace them. They are only
    /// shown: `allMailRows()`, the actions and the counts never see them.
    bool showsFirstScreenRows() const { return m_firstScreenRows.has_value(); }
    /// The accounts read with the first screen, for its rows' labels; the model's own connections
    /// come with the whole load.
    void setFirstScreenConnections(const QList<EmailBackendAccount> &connections)
    {
        m_firstScreenConnections = connections;
    }
    void clearFirstScreenConnections() { m_firstScreenConnections.clear(); }
    void dropFirstScreenRows();
    /// The window has drawn the first screen's rows.
    void firstScreenShown();

    // --- The stored image of the rows. ---
    /// The destination an image of the list shown now is for; none with a search.
    std::optional<QString> listImageDestination() const;
    /// Shows the stored image's rows in place of the first screen's, display only as those are,
    /// until the loaded workspace's own rows take their place; the rows of the threads that changed
    /// since it was made are derived (under `connections`, the first screen's) and take the place
    /// of its rows of those threads. Only while the first screen's rows are shown.
    void showRowImage(EmailStoredListImage stored, const QList<EmailBackendAccount> &connections);
    /// The snapshot just assigned is the store's at `revision`: its rows can be matched to an
    /// image of that revision without reading them.
    void setSnapshotStoreRevision(std::optional<qint64> revision);
    /// Whether the list shows a stored image's rows (every row of the mailbox it was made of).
    bool showsRowImage() const;
    /// Whether a stored image of the rows is being read for the list (rowImageReadChanged).
    bool readsRowImage() const { return m_readsRowImage; }
    void setReadsRowImage(bool reads);
    /// How long the list's rows must stay unchanged before their image is written again.
    void setListImageQuietPeriod(std::chrono::milliseconds quiet) { m_listImageQuietPeriod = quiet; }

    // --- The whole list's frame. ---
    /// Lets the work that can wait after a whole load (the row metadata cache's build on the pool,
    /// the store's readying) wait, once the loaded rows are on the list, until the window has
    /// drawn them (wholeListShown()) or `atMost` has passed: run beside the list's hand-over to
    /// the screen, they took cores from it and their memory peaks stacked on the load's. Zero
    /// (the default) runs them with the rows.
    void setDeferredWorkWaitsForWholeList(std::chrono::milliseconds atMost) { m_wholeListWait = atMost; }
    /// Whether deferred work still waits for the whole list to be shown.
    bool defersUntilWholeListShown() const { return m_wholeListWait.count() > 0 && !m_wholeListWasShown; }
    /// The store's readying after a whole load or a change whose lists the screen took
    /// (EmailWorkspaceActor::readyForChanges), once the list has the rows.
    void readyForChangesOnceListed();
    /// The warm-up of the first visible threads after a whole load, once the list has its rows.
    void preloadOnceListed();
    /// From the moment the whole load's rows are on the list: the deferred work waits for
    /// wholeListShown(), called by a frame or by the time-out.
    void awaitWholeListFrame();
    /// A stored load applies: its deferred work waits for its own rows' frame.
    void waitForWholeListAgain();
    /// Whether the whole load's rows are on the list and work waits for a frame that shows them.
    bool awaitsWholeListFrame() const { return m_awaitsWholeListFrame; }
    /// The window has drawn the whole load's rows: the work held for them starts.
    void wholeListShown();
    /// Lets the reading pane's web views (and with them the web engine's library and processes)
    /// wait until the window has drawn the whole load's rows (wholeListShown()), the user moves
    /// the focus, or `atMost` has passed since this call, whichever comes first: started beside
    /// the load, the engine took a tenth of a second of the GUI thread and two hundred megabytes
    /// before the list was whole. Once they may start they are never held again. Zero (the
    /// default) does not hold them.
    void setWebViewsWaitForWholeList(std::chrono::milliseconds atMost);
    /// Whether the reading pane makes no web view yet (webViewsHoldChanged).
    bool holdsWebViews() const { return m_holdsWebViews; }
    /// Ends the hold on the web views now: something needs one.
    void letWebViewsStart();

Q_SIGNALS:
    void allMailRowsChanged();
    /// The first screen's rows came onto the list, changed with the filters, or left it.
    void firstScreenRowsChanged();
    /// firstScreenShown() was called.
    void firstScreenWasShown();
    /// The work held for the whole list's frame (setDeferredWorkWaitsForWholeList) was started.
    void deferredWorkStarted();
    void webViewsHoldChanged();
    /// The loaded rows are on the list: the focused and first visible threads' stored bodies may warm.
    void visibleThreadsPreloadWanted();
    /// An image of the rows was written to the store (true), or found nothing to write.
    void listImageWritten(bool written);
    void rowImageReadChanged();

private:
    using Self = QPointer<EmailWorkspaceThreadList>;

    static QString connectionSignature(const QList<EmailBackendAccount> &accounts);
    EmailAllMailDerivationInput makeAllMailDerivationInput() const;
    static QCoro::Task<> runAllMailDerivation(Self self, quint64 generation);
    void applyAllMailDerivation(EmailAllMailDerivationResult result, quint64 generation,
                                std::optional<EmailMailboxInteractionIndex> interactionIndex,
                                QList<quint64> imageHashes = {}, bool sameStoreAsImage = false);
    /// Whether rows derived from `input` come from the store revision the shown image is up to
    /// date with, under its key, state and day (EmailThreadRowListModel::ImageMatch::sameStore).
    bool derivesImageStore(const EmailAllMailDerivationInput &input) const;
    QSet<QString> archiveHiddenRowThreadIDs(const EmailAllMailDerivationResult &result) const;
    /// The index of the snapshot on screen when the cache holds it; none otherwise.
    const EmailMailboxInteractionIndex *cachedMailboxInteractionIndex() const;

    FilteredThreadsCacheKey filteredThreadsCacheKey() const;
    EmailMailboxInteractionIndexKey mailboxInteractionIndexKey() const;
    AllMailRowMetadataCacheKey allMailRowMetadataCacheKey() const;
    void startRowMetadataBuild(AllMailRowMetadataCacheKey key);
    static QCoro::Task<> storeRowMetadataBuild(Self self, quint64 generation);
    /// Stores the running build now, waiting for it: the cache that follows reuses its entries.
    void finishRowMetadataBuild();
    void dropRowMetadataBuild();
    /// The row metadata build the detail pane asked for while the whole list's frame was awaited,
    /// for the snapshot shown now.
    void startHeldRowMetadataBuild();

    void deriveFirstScreenRows();
    /// The list image is written once the rows have not changed for the quiet period.
    void scheduleListImageWrite();
    void writeListImage();
    /// Hands the list back to the All Mail rows once the workspace that replaced the first screen has them.
    void replaceFirstScreenRows();

    EmailWorkspaceContext &m_context;
    const EmailArchiveCoordinator &m_archive;
    const EmailLocalActionOverlayCoordinator &m_overlay;
    const std::optional<EmailWorkspaceFirstScreen> &m_initialDisplay;
    EmailThreadRowListModel *m_threadRows;
    EmailAllMailDerivationResult m_allMailRows;
    quint64 m_allMailDerivationGeneration = 0;
    int m_runningDerivations = 0;
    /// A whole load was applied while its rows were still being derived: the store's readying
    /// waits for them (readyForChangesOnceListed).
    bool m_readiesForChangesAfterRows = false;
    /// Likewise the warm-up of the first visible threads after a whole load.
    bool m_preloadsAfterRows = false;
    std::chrono::milliseconds m_wholeListWait{0};
    /// The whole load's rows are on the list and the deferred work waits for a frame.
    bool m_awaitsWholeListFrame = false;
    /// A window drew the last stored load's whole list (or the wait ran out): nothing waits for it
    /// until another stored load applies.
    bool m_wholeListWasShown = false;
    /// Held for the whole list's frame: the store's readying, and the row metadata build the
    /// detail pane asked for.
    bool m_readiesAfterWholeListShown = false;
    bool m_buildsRowMetadataAfterWholeListShown = false;
    QTimer *m_wholeListWaitTimer = nullptr;
    bool m_holdsWebViews = false;
    QTimer *m_webViewsWaitTimer = nullptr;
    int m_allMailDerivationHolds = 0;
    bool m_allMailDerivationAskedWhileHeld = false;
    /// One timer for every debounced restart (each search keystroke moves it); it ends with this object.
    QTimer *m_allMailDerivationDebounce;
    std::optional<FilteredThreadsCache> m_filteredThreadsCache;
    /// The filtered threads alone, for a key the cache does not hold yet: the cache takes them
    /// over when it is asked for.
    std::optional<std::pair<FilteredThreadsCacheKey, EmailSharedThreadList>> m_filteredThreadList;
    std::optional<EmailMailboxInteractionIndex> m_mailboxInteractionIndexCache;
    std::optional<AllMailRowMetadataCache> m_allMailRowMetadataCache;
    /// The row metadata cache being built on the pool for the snapshot on screen; one thread's
    /// metadata is worked out meanwhile as the build will store it.
    std::optional<QFuture<AllMailRowMetadataCache>> m_rowMetadataBuild;
    std::optional<AllMailRowMetadataCacheKey> m_rowMetadataBuildKey;
    /// Counts builds started and dropped: a build of an earlier owner or cache is never stored.
    quint64 m_rowMetadataBuildGeneration = 0;
    quint64 m_snapshotRevision = 0;
    std::optional<EmailAllMailDerivationResult> m_firstScreenRows;
    QList<EmailBackendAccount> m_firstScreenConnections;
    /// The whole list was drawn once: from then on its image follows its changes.
    bool m_writesListImage = false;
    /// The rows are those of the image the store holds.
    bool m_listImageIsCurrent = false;
    std::chrono::milliseconds m_listImageQuietPeriod{5000};
    bool m_readsRowImage = false;
    /// The store revision the shown image is up to date with.
    qint64 m_rowImageRevision = -1;
    /// The store revision of the snapshot assigned when the snapshot counter stood at the second.
    std::optional<std::pair<qint64, quint64>> m_snapshotStoreRevision;
    QTimer *m_listImageTimer = nullptr;
};

} // namespace halvic
