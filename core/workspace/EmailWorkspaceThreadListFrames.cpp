// The thread list on its way to the screen: the first screen's rows while the whole workspace
// loads, and the work and the web views that wait for the frame showing the whole load's rows.
#include "EmailWorkspaceThreadList.h"

#include "EmailWorkspaceActor.h"
#include "EmailWorkspaceContext.h"
#include "core/list/EmailThreadRowListModel.h"

#include <QtCore/QTimeZone>

namespace halvic {

// --- The first screen's rows. ---

void EmailWorkspaceThreadList::deriveFirstScreenRows()
{
    // The same derivation as the whole list's, over the first screen: the filters and the search
    // apply to it as they will to the whole workspace, whose rows then start with these. A first
    // screen is at most firstScreenThreadCount threads, derived in well under a millisecond: done
    // here, in the turn that brought it, its rows are on the list before the window's next frame
    // instead of one trip to the pool and one frame later.
    EmailAllMailDerivationInput input = makeAllMailDerivationInput();
    input.threads = m_initialDisplay->threads;
    input.messages = m_initialDisplay->messages;
    input.connections = m_firstScreenConnections;
    m_firstScreenRows = EmailAllMailDerivationResult::derive(input, QTimeZone::systemTimeZone());
    // A stored image of the same view shows every row of it already; a search or another view
    // takes its place with the first screen's rows.
    if (m_threadRows->showsImage() && listImageDestination() == m_threadRows->imageKey().destination)
        return;
    m_threadRows->setResult(*m_firstScreenRows);
    Q_EMIT firstScreenRowsChanged();
}

void EmailWorkspaceThreadList::firstScreenShown()
{
    Q_EMIT firstScreenWasShown();
}

void EmailWorkspaceThreadList::replaceFirstScreenRows()
{
    // Rows derived from the workspace itself are on the list now: the first screen's are done.
    dropFirstScreenRows();
}

void EmailWorkspaceThreadList::dropFirstScreenRows()
{
    if (!m_firstScreenRows)
        return;
    m_firstScreenRows.reset();
    // The loaded rows begin with the first screen's, so the list model announces only the rows
    // that join; an owner switch empties the list.
    EmailThreadRowListModel *listed = m_threadRows;
    if (listed->showsImage() || !(listed->result() == m_allMailRows))
        listed->setResult(m_allMailRows);
    Q_EMIT firstScreenRowsChanged();
}

// --- The whole list's frame. ---

void EmailWorkspaceThreadList::readyForChangesOnceListed()
{
    // The readying finds where every message of the mailbox stands. Run beside the derivation of
    // the loaded rows and their hand-over to the list, it took a core from both, and the whole
    // mailbox reached the list later; it waits for them instead.
    if (isDerivingAllMail()) {
        m_readiesForChangesAfterRows = true;
        return;
    }
    m_readiesForChangesAfterRows = false;
    // It also waits for the frame that shows them: run before, it took a core while the list was
    // handed to the screen.
    if (defersUntilWholeListShown()) {
        m_readiesAfterWholeListShown = true;
        awaitWholeListFrame();
        return;
    }
    m_context.workspaceActor()->readyForChanges();
}

void EmailWorkspaceThreadList::preloadOnceListed()
{
    if (isDerivingAllMail())
        m_preloadsAfterRows = true;
    else
        Q_EMIT visibleThreadsPreloadWanted();
}

void EmailWorkspaceThreadList::waitForWholeListAgain()
{
    // Another owner's mailbox meets the same contention as the first one: its work waits for the
    // frame that shows its own rows. A frame awaited still for an earlier load (an owner switch
    // during the wait) no longer counts; the work held for it runs after this load's frame.
    m_wholeListWasShown = false;
    if (std::exchange(m_awaitsWholeListFrame, false))
        m_wholeListWaitTimer->stop();
}

void EmailWorkspaceThreadList::awaitWholeListFrame()
{
    if (m_awaitsWholeListFrame)
        return;
    m_awaitsWholeListFrame = true;
    // A window that never draws (hidden, or no window at all) holds the work only so long.
    if (!m_wholeListWaitTimer) {
        m_wholeListWaitTimer = new QTimer(this);
        m_wholeListWaitTimer->setSingleShot(true);
        connect(m_wholeListWaitTimer, &QTimer::timeout, this, &EmailWorkspaceThreadList::wholeListShown);
    }
    m_wholeListWaitTimer->start(m_wholeListWait);
}

void EmailWorkspaceThreadList::wholeListShown()
{
    if (!m_awaitsWholeListFrame)
        return;
    m_awaitsWholeListFrame = false;
    m_wholeListWasShown = true;
    m_wholeListWaitTimer->stop();
    if (std::exchange(m_readiesAfterWholeListShown, false))
        m_context.workspaceActor()->readyForChanges();
    if (std::exchange(m_buildsRowMetadataAfterWholeListShown, false))
        startHeldRowMetadataBuild();
    // Once drawn and readied, the list is what the next start shows first.
    m_writesListImage = true;
    scheduleListImageWrite();
    Q_EMIT deferredWorkStarted();
    // In a later turn: making the first web view loads the engine's library, and whatever else
    // follows this frame (its other observers) runs first.
    QMetaObject::invokeMethod(this, &EmailWorkspaceThreadList::letWebViewsStart, Qt::QueuedConnection);
}

void EmailWorkspaceThreadList::setWebViewsWaitForWholeList(std::chrono::milliseconds atMost)
{
    if (atMost.count() <= 0) {
        letWebViewsStart();
        return;
    }
    if (!m_webViewsWaitTimer) {
        m_webViewsWaitTimer = new QTimer(this);
        m_webViewsWaitTimer->setSingleShot(true);
        connect(m_webViewsWaitTimer, &QTimer::timeout, this, &EmailWorkspaceThreadList::letWebViewsStart);
    }
    // A start that never shows a whole list (nothing stored, a sign-in first) holds them only so long.
    m_webViewsWaitTimer->start(atMost);
    if (!std::exchange(m_holdsWebViews, true))
        Q_EMIT webViewsHoldChanged();
}

void EmailWorkspaceThreadList::letWebViewsStart()
{
    if (m_webViewsWaitTimer)
        m_webViewsWaitTimer->stop();
    if (std::exchange(m_holdsWebViews, false))
        Q_EMIT webViewsHoldChanged();
}

} // namespace halvic
