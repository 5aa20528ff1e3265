// The list's stored image: shown at a start until the loaded rows take its place, and written
// again whenever the rows have rested for a while.
#include "EmailWorkspaceThreadList.h"

#include "EmailWorkspaceContext.h"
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

void EmailWorkspaceThreadList::showRowImage(EmailListRowImage image)
{
    if (!m_firstScreenRows)
        return;
    m_threadRows->showImage(std::move(image));
    Q_EMIT firstScreenRowsChanged();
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
    QFuture<bool> written = QtConcurrent::run([rows = m_allMailRows, destination = *destination, store, ruleStore,
                                               connections = m_context.cachedConnections()] {
        // A change the store took after these rows moves its revision past this one: the
        // image of a moved revision is not stored, and the change's own rows write the next.
        const std::optional<qint64> revision = store->cachedSnapshotRevision();
        if (!revision)
            return false;
        const EmailListRowImageKey key = EmailListRowImageKey::make(
            destination, Date::now(), QTimeZone::systemTimeZone(), connections, ruleStore->loadCustomRules());
        return store->writeListImage(*revision, EmailListRowImage::formatVersion, EmailListRowImage::encode(rows, key));
    });
    written.then(this, [this](bool stored) { Q_EMIT listImageWritten(stored); });
}

} // namespace halvic
