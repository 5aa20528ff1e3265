// The list's stored image: shown at a start until the loaded rows take its place, and written
// again whenever the rows have rested for a while.
#include "EmailWorkspaceThreadList.h"

#include "EmailWorkspaceContext.h"
#include "core/list/EmailArchiveCoordinator.h"
#include "core/list/EmailListCalendar.h"
#include "core/list/EmailLocalActionOverlayCoordinator.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QTimeZone>

#include <utility>

namespace halvic {

std::optional<QString> EmailWorkspaceThreadList::listImageDestination() const
{
    const EmailSelectionCoordinator &selection = *m_context.selection();
    return EmailListRowImageKey::destinationOf(selection.searchText(), selection.mailboxFilter(),
                                               selection.selectedAccountFilterIDs(), selection.selectedFolderID());
}

void EmailWorkspaceThreadList::showRowImage(EmailStoredListImage stored, const QList<EmailBackendAccount> &connections)
{
    if (!m_firstScreenRows)
        return;
    EmailListRowImage image = std::move(stored.image);
    const Date now = Date::now();
    image.showOn(now, QTimeZone::systemTimeZone());
    if (!stored.changedThreadIDs.isEmpty()) {
        // The rows of the changed threads as the list derives them now, under the view shown.
        EmailAllMailDerivationInput input = makeAllMailDerivationInput();
        input.threads = std::move(stored.changedThreads);
        input.messages = std::move(stored.changedMessages);
        input.connections = connections;
        input.referenceDate = now;
        image = image.withChanges(stored.changedThreadIDs,
                                  EmailAllMailDerivationResult::derive(input, QTimeZone::systemTimeZone()));
    }
    m_rowImageRevision = stored.revision;
    m_threadRows->showImage(std::move(image));
    Q_EMIT firstScreenRowsChanged();
}

void EmailWorkspaceThreadList::setSnapshotStoreRevision(std::optional<qint64> revision)
{
    if (revision)
        m_snapshotStoreRevision = std::pair(*revision, m_snapshotRevision);
    else
        m_snapshotStoreRevision.reset();
}

bool EmailWorkspaceThreadList::derivesImageStore(const EmailAllMailDerivationInput &input) const
{
    const EmailListRowImage *image = m_threadRows->image();
    if (!image || !m_snapshotStoreRevision || m_snapshotStoreRevision->first != m_rowImageRevision
        || m_snapshotStoreRevision->second != m_snapshotRevision || !input.searchText.trimmed().isEmpty())
        return false;
    const std::optional<QString> destination = listImageDestination();
    if (!destination || *destination != image->key().destination)
        return false;
    // The rules are the key's as checked when it was shown: the derivation does not read them.
    const EmailListRowImageKey now = EmailListRowImageKey::make(*destination, input.connections, {});
    if (now.connections != image->key().connections
        || image->state()
            != EmailListRowImageKey::stateOf(input.hiddenArchivedThreadIDs, input.localActionOverlayEntries))
        return false;
    EmailListCalendar calendar(QTimeZone::systemTimeZone());
    const EmailListCalendar::Day today = calendar.day(input.referenceDate);
    return today.valid && image->shownDay() == today.number;
}

bool EmailWorkspaceThreadList::showsRowImage() const
{
    return m_threadRows->showsImage();
}

void EmailWorkspaceThreadList::setReadsRowImage(bool reads)
{
    if (std::exchange(m_readsRowImage, reads) != reads)
        Q_EMIT rowImageReadChanged();
}

void EmailWorkspaceThreadList::scheduleListImageWrite()
{
    if (!m_writesListImage || m_listImageIsCurrent)
        return;
    if (!m_listImageTimer) {
        m_listImageTimer = new QTimer(this);
        m_listImageTimer->setSingleShot(true);
        connect(m_listImageTimer, &QTimer::timeout, this, &EmailWorkspaceThreadList::writeListImage);
    }
    // Not on every change of a large mailbox: once they pause.
    m_listImageTimer->start(m_listImageQuietPeriod);
}

void EmailWorkspaceThreadList::writeListImage()
{
    const std::optional<QString> destination = listImageDestination();
    if (isDerivingAllMail() || showsFirstScreenRows() || !destination || m_context.snapshot().threads.isEmpty()) {
        // A search or another view: the image of the start's view stays as it was.
        Q_EMIT listImageWritten(false);
        return;
    }
    const std::shared_ptr<EmailProjectionStore> store = m_context.store();
    const std::shared_ptr<EmailFeedRuleStore> ruleStore = m_context.ruleStore();
    const quint64 state = EmailListRowImageKey::stateOf(m_archive.hiddenThreadIDs(), m_overlay.entries());
    QFuture<bool> written = QtConcurrent::run([rows = m_allMailRows, destination = *destination, store, ruleStore,
                                               connections = m_context.cachedConnections(), state] {
        // A change the store took after these rows moves its revision past this one: the
        // image of a moved revision is not stored, and the change's own rows write the next.
        const std::optional<qint64> revision = store->cachedSnapshotRevision();
        if (!revision)
            return false;
        const EmailListRowImageKey key =
            EmailListRowImageKey::make(destination, connections, ruleStore->loadCustomRules());
        return store->writeListImage(*revision, EmailListRowImage::formatVersion,
                                     EmailListRowImage::encode(rows, key, state));
    });
    written.then(this, [this](bool stored) { Q_EMIT listImageWritten(stored); });
}

} // namespace halvic
