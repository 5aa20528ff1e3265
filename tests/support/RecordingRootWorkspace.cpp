/*
 * Logs what a root view asks of its workspace as text tags in the shared `calls` list and answers
 * from public fields. The overrides here append a tag, except signOutCleanupResult(), which only
 * reports. The four functions a test calls itself change a field and then emit its signal without
 * logging, so they leave no trace among the recorded requests.
 */
#include "RecordingRootWorkspace.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace halvic::test {

// Both fields are written before the signal, so whoever reacts to it reads the final outcome and
// no longer sees a clean-up running.
void RecordingRootWorkspace::finishCleanup(bool succeeded)
{
    cleanupSucceeds = succeeded;
    cleanupRunning = false;
    Q_EMIT cleanupFinished();
}

void RecordingRootWorkspace::setUnreadCount(qint64 count)
{
    unreadCount = count;
    Q_EMIT unreadMailBadgeCountChanged();
}

void RecordingRootWorkspace::selectDraft(const std::optional<QString> &id)
{
    draftID = id;
    Q_EMIT selectedDraftIDChanged();
}

void RecordingRootWorkspace::setSyncing(bool value)
{
    syncing = value;
    Q_EMIT isSyncingChanged();
}

void RecordingRootWorkspace::activateLocalStorageOwner(const std::optional<QString> &owner)
{
    calls.append(u"owner:"_s + owner.value_or(u"none"_s));
}

QCoro::Task<bool> RecordingRootWorkspace::handleCloudSignOut()
{
    calls.append(u"signOutCleanup"_s);
    co_return cleanupSucceeds;
}

QCoro::Task<void> RecordingRootWorkspace::resetToSignedOutWorkspace()
{
    calls.append(u"resetToSignedOut"_s);
    co_return;
}

QCoro::Task<void> RecordingRootWorkspace::loadForInitialDisplay()
{
    calls.append(u"load"_s);
    co_return;
}

QCoro::Task<bool> RecordingRootWorkspace::signOutCleanupResult()
{
    // With no clean-up running nothing would emit the signal, and an unconditional wait would
    // never end. The result is read after the wait, so finishCleanup(false) makes a waiting caller
    // get false.
    if (cleanupRunning)
        co_await qCoro(this, &RecordingRootWorkspace::cleanupFinished);
    co_return cleanupSucceeds;
}

void RecordingRootWorkspace::setCloudSessionAuthorized(bool authorized)
{
    calls.append(u"authorize:"_s + (authorized ? u"true"_s : u"false"_s));
}

void RecordingRootWorkspace::handleCloudSignInChanged(bool signedIn, bool startsLiveRefresh)
{
    // Signed in with a live refresh logs "signInChanged:true:live"; without one it logs
    // "signInChanged:true".
    calls.append(u"signInChanged:"_s + (signedIn ? u"true"_s : u"false"_s)
                 + (startsLiveRefresh ? u":live"_s : QString()));
}

QCoro::Task<void> RecordingRootWorkspace::syncNow()
{
    calls.append(u"sync"_s);
    co_return;
}

void RecordingRootWorkspace::handle(EmailAppCommand command)
{
    calls.append(u"command:"_s + toRaw(command));
}

void RecordingRootWorkspace::setDestination(EmailDestination destination)
{
    calls.append(u"destination:"_s + toRaw(destination));
    currentDestination = destination;
    Q_EMIT destinationChanged();
}

// Changes no destination and emits nothing, unlike setDestination().
void RecordingRootWorkspace::selectCombinedInbox()
{
    calls.append(u"combinedInbox"_s);
    combinedInbox = true;
}

void RecordingRootWorkspace::setSelectedDraftID(const std::optional<QString> &id)
{
    // No selection is logged as "selectedDraft:none"; selectDraft() makes the same change
    // unlogged.
    calls.append(u"selectedDraft:"_s + id.value_or(u"none"_s));
    draftID = id;
    Q_EMIT selectedDraftIDChanged();
}

} // namespace halvic::test
