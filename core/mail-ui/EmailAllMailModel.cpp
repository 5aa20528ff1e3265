/*
 * Supplies the answers a mail model gives when it leaves out the detail pane and the provider
 * reader: empty values, null, or calls that do nothing. The sorted selection list and the leading
 * identifiers are derived from the pure virtual reads instead, so they follow whatever the
 * implementation returns.
 */
#include "EmailAllMailModel.h"

#include <qcoro/qcorotask.h>

namespace halvic {

QStringList EmailAllMailModel::selectedThreadIDList() const
{
    const QSet<QString> selected = selectedThreadIDs();
    QStringList ids(selected.begin(), selected.end());
    // A QSet has no dependable order, so without the sort the same selection could come out
    // differently each time. The result is in text order, not in list order.
    ids.sort();
    return ids;
}

ChunkedList<EmailMessageProjection> EmailAllMailModel::threadMessages(const EmailThreadProjection &) const
{
    return {};
}

QHash<QString, EmailMessageContent> EmailAllMailModel::messageContents() const
{
    return {};
}

QSet<QString> EmailAllMailModel::loadingContentMessageIDs() const
{
    return {};
}

int EmailAllMailModel::messageContentRevision() const
{
    return 0;
}

std::optional<EmailThreadRenderDocument> EmailAllMailModel::selectedThreadRenderDocument() const
{
    return std::nullopt;
}

QList<EmailThreadRenderDocument> EmailAllMailModel::threadPreloadRenderDocuments() const
{
    return {};
}

int EmailAllMailModel::lastThreadNavigationDirection() const
{
    return 1;
}

QString EmailAllMailModel::threadMessageDisplayOrderValue() const
{
    return {};
}

QStringList EmailAllMailModel::leadingThreadIDs(int count) const
{
    // mid stops at the end of the list, so a count above its size gives every identifier; a
    // negative count does too.
    return renderedThreadIDs().mid(0, count);
}

QString EmailAllMailModel::threadAccountLabel(const EmailThreadProjection &thread) const
{
    return thread.accountId;
}

QString EmailAllMailModel::threadAccountColorCode(const EmailThreadProjection &) const
{
    return {};
}

QCoro::Task<void> EmailAllMailModel::loadStoredMessageContents(ChunkedList<EmailMessageProjection>)
{
    // co_return is what makes this a coroutine, so the caller gets a task that finishes with
    // nothing loaded.
    co_return;
}

void EmailAllMailModel::preloadAroundFocusedThread(int)
{
}

void EmailAllMailModel::refreshSelectedThreadRenderDocument(const EmailThreadProjection &,
                                                            const ChunkedList<EmailMessageProjection> &,
                                                            const QSet<QString> &)
{
}

void EmailAllMailModel::refreshThreadPreloadDocuments(bool)
{
}

void EmailAllMailModel::downloadAttachment(const EmailAttachmentProjection &, const EmailMessageProjection &)
{
}

void EmailAllMailModel::importCalendarInvite(const EmailAttachmentProjection &, const EmailMessageProjection &)
{
}

void EmailAllMailModel::reportDocumentAction(const QString &, const std::optional<QString> &)
{
}

QString EmailAllMailModel::selectedProviderResultSourceID() const
{
    return {};
}

EmailProviderThreadReaderModel *EmailAllMailModel::makeSelectedProviderResultReader(QObject *) const
{
    return nullptr;
}

} // namespace halvic
