// The model's forwarding to EmailWorkspaceThreadList, which derives and keeps the All Mail rows,
// and the wiring of the list's rooms' signals to the model's own.
#include "EmailWorkspaceViewModel.h"

#include "EmailWorkspaceCommands.h"
#include "EmailWorkspaceFocus.h"
#include "EmailWorkspaceThreadList.h"

namespace halvic {

// Call it once, after m_threadList, m_focus and m_commands exist: a second call would connect each
// signal again, and one change would then be announced twice.
void EmailWorkspaceViewModel::connectListRooms()
{
    EmailWorkspaceThreadList *list = m_threadList.get();
    // One signal is connected straight to another, so listeners need to know the model only, not
    // the room that emitted.
    connect(list, &EmailWorkspaceThreadList::allMailRowsChanged, this, &EmailWorkspaceViewModel::allMailRowsChanged);
    connect(list, &EmailWorkspaceThreadList::firstScreenRowsChanged, this,
            &EmailWorkspaceViewModel::firstScreenRowsChanged);
    connect(list, &EmailWorkspaceThreadList::firstScreenWasShown, this, &EmailWorkspaceViewModel::firstScreenWasShown);
    connect(list, &EmailWorkspaceThreadList::listImageWritten, this, &EmailWorkspaceViewModel::listImageWritten);
    // The name changes on the way out: the list speaks of a row image, the model of a list image,
    // as in readsListImage().
    connect(list, &EmailWorkspaceThreadList::rowImageReadChanged, this,
            &EmailWorkspaceViewModel::readsListImageChanged);
    connect(list, &EmailWorkspaceThreadList::deferredWorkStarted, this, &EmailWorkspaceViewModel::deferredWorkStarted);
    connect(list, &EmailWorkspaceThreadList::webViewsHoldChanged, this, &EmailWorkspaceViewModel::webViewsHoldChanged);
    // This one calls a method of the model, which reads the list's rows back and asks for
    // startupPreloadThreadLimit threads at most.
    connect(list, &EmailWorkspaceThreadList::visibleThreadsPreloadWanted, this,
            &EmailWorkspaceViewModel::preloadSelectedAndVisibleThreads);
    EmailWorkspaceFocus *focus = m_focus.get();
    connect(focus, &EmailWorkspaceFocus::lastThreadNavigationDirectionChanged, this,
            &EmailWorkspaceViewModel::lastThreadNavigationDirectionChanged);
    connect(focus, &EmailWorkspaceFocus::focusedThreadWarmupRequested, this,
            &EmailWorkspaceViewModel::focusedThreadWarmupRequested);
    EmailWorkspaceCommands *commands = m_commands.get();
    connect(commands, &EmailWorkspaceCommands::searchFocusRequestChanged, this,
            &EmailWorkspaceViewModel::searchFocusRequestChanged);
    connect(commands, &EmailWorkspaceCommands::commandFocusRequestChanged, this,
            &EmailWorkspaceViewModel::commandFocusRequestChanged);
    connect(commands, &EmailWorkspaceCommands::allMailSearchFocusHandledRequestChanged, this,
            &EmailWorkspaceViewModel::allMailSearchFocusHandledRequestChanged);
    connect(commands, &EmailWorkspaceCommands::allMailCommandFocusHandledRequestChanged, this,
            &EmailWorkspaceViewModel::allMailCommandFocusHandledRequestChanged);
    connect(commands, &EmailWorkspaceCommands::allMailSearchIsFocusedChanged, this,
            &EmailWorkspaceViewModel::allMailSearchIsFocusedChanged);
}

EmailThreadRowListModel *EmailWorkspaceViewModel::threadRows() const
{
    return m_threadList->threadRows();
}

// A reference to what the list keeps: copy whatever has to outlast the next change of the rows.
const EmailAllMailDerivationResult &EmailWorkspaceViewModel::allMailRows() const
{
    return m_threadList->allMailRows();
}

// Taken by value and moved on, so a caller that passes a temporary or uses std::move pays for no
// copy of the rows.
void EmailWorkspaceViewModel::setAllMailRows(EmailAllMailDerivationResult rows)
{
    m_threadList->setAllMailRows(std::move(rows));
}

const FilteredThreadsCache &EmailWorkspaceViewModel::currentFilteredThreadsCache()
{
    return m_threadList->currentFilteredThreadsCache();
}

bool EmailWorkspaceViewModel::hasRowMetadataBuild() const
{
    return m_threadList->hasRowMetadataBuild();
}

// preloadSelectedAndVisibleThreads falls back to these while allMailRows() is empty; the first one
// then serves as the anchor if no thread is selected.
QStringList EmailWorkspaceViewModel::visibleThreadIDs()
{
    return m_threadList->visibleThreadIDs();
}

void EmailWorkspaceViewModel::cancelAllMailDerivation()
{
    m_threadList->cancelAllMailDerivation();
}

bool EmailWorkspaceViewModel::isDerivingAllMail() const
{
    return m_threadList->isDerivingAllMail();
}

quint64 EmailWorkspaceViewModel::snapshotRevision() const
{
    return m_threadList->snapshotRevision();
}

bool EmailWorkspaceViewModel::showsFirstScreenRows() const
{
    return m_threadList->showsFirstScreenRows();
}

// Any coarser chrono unit converts by itself: std::chrono::seconds(2) arrives as 2000 ms.
void EmailWorkspaceViewModel::setListImageQuietPeriod(std::chrono::milliseconds quiet)
{
    m_threadList->setListImageQuietPeriod(quiet);
}

bool EmailWorkspaceViewModel::showsListImage() const
{
    return m_threadList->showsRowImage();
}

bool EmailWorkspaceViewModel::readsListImage() const
{
    return m_threadList->readsRowImage();
}

// Runs inwards, from the caller to the list; the signal firstScreenWasShown runs the other way,
// from the list to the model's listeners.
void EmailWorkspaceViewModel::firstScreenShown()
{
    m_threadList->firstScreenShown();
}

bool EmailWorkspaceViewModel::holdsWebViews() const
{
    return m_threadList->holdsWebViews();
}

bool EmailWorkspaceViewModel::awaitsWholeListFrame() const
{
    return m_threadList->awaitsWholeListFrame();
}

void EmailWorkspaceViewModel::wholeListShown()
{
    m_threadList->wholeListShown();
}

const EmailMailboxInteractionIndex &EmailWorkspaceViewModel::currentMailboxInteractionIndex()
{
    return m_threadList->currentMailboxInteractionIndex();
}

const AllMailRowMetadataCache &EmailWorkspaceViewModel::currentAllMailRowMetadataCache()
{
    return m_threadList->currentAllMailRowMetadataCache();
}

// Returned by value, so the result stays usable on its own, while currentAllMailRowMetadataCache()
// hands out a reference.
EmailThreadRowMetadata EmailWorkspaceViewModel::rowMetadata(const EmailThreadProjection &thread)
{
    return m_threadList->rowMetadata(thread);
}

// An absent list and an empty one are different arguments here, and both reach the list unchanged:
// pass std::nullopt when no rendered order is known, not an empty QStringList.
QStringList EmailWorkspaceViewModel::visibleFilteredThreadOrder(const std::optional<QStringList> &rendered)
{
    return m_threadList->visibleFilteredThreadOrder(rendered);
}

// The id may be absent, so selection()->selectedThreadID() can be passed on unchecked. The result
// is optional as well and must be tested before use.
std::optional<EmailThreadProjection> EmailWorkspaceViewModel::threadProjection(const std::optional<QString> &id)
{
    return m_threadList->threadProjection(id);
}

// The rows come from the caller and are not fetched here, so they and renderedThreadIDs should
// describe the same moment of the list.
EmailVisibleThreadActionContext
EmailWorkspaceViewModel::visibleThreadActionContext(const QList<EmailThreadRowModel> &rows,
                                                    const std::optional<QStringList> &renderedThreadIDs,
                                                    ThreadActionFocusPreference focusPreference) const
{
    return m_threadList->visibleThreadActionContext(rows, renderedThreadIDs, focusPreference);
}

// A plain int, unlike the chrono parameters in this class: the caller must convert to milliseconds
// itself, as 2 means 2 ms and not 2 s.
void EmailWorkspaceViewModel::scheduleAllMailDerivation(int debounceMilliseconds)
{
    m_threadList->scheduleAllMailDerivation(debounceMilliseconds);
}

// Sets the limit for deferred work only; web views have their own in setWebViewsWaitForWholeList,
// so a change to one leaves the other call still to be made.
void EmailWorkspaceViewModel::setDeferredWorkWaitsForWholeList(std::chrono::milliseconds atMost)
{
    m_threadList->setDeferredWorkWaitsForWholeList(atMost);
}

void EmailWorkspaceViewModel::setWebViewsWaitForWholeList(std::chrono::milliseconds atMost)
{
    m_threadList->setWebViewsWaitForWholeList(atMost);
}

} // namespace halvic
