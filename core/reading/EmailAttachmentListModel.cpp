/*
 * Serves one message's attachments to QML as rows. The constructor filters the list once and no
 * method changes it afterwards, which is why the count and summary can be constant properties.
 * Badge and size texts are worked out from the stored attachment on each request.
 */
#include "core/reading/EmailAttachmentListModel.h"

#include "core/reading/EmailAttachmentFileType.h"

namespace halvic {

EmailAttachmentListModel::EmailAttachmentListModel(const QList<EmailAttachmentProjection> &attachments, QObject *parent)
    : QAbstractListModel(parent)
{
    for (const EmailAttachmentProjection &attachment : attachments)
        if (!attachment.isInline)
            m_attachments.append(attachment);
}

int EmailAttachmentListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_attachments.size());
}

QVariant EmailAttachmentListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, out-of-range and child indexes, so `at` below always receives an existing
    // row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailAttachmentProjection &a = m_attachments.at(index.row());
    switch (role) {
    case AttachmentIDRole: return a.id;
    case Qt::DisplayRole:
    case FileNameRole: return a.fileName;
    case ContentTypeRole: return a.contentType;
    case SizeRole: return a.size;
    case SizeTextRole: return EmailAttachmentFormatting::fileSizeLabel(a.size);
    // The kind is resolved afresh for each badge role, with the file name's extension taking
    // precedence over the content type.
    case BadgeLabelRole: return EmailAttachmentFileType::resolve(a.fileName, a.contentType).badgeLabel();
    case BadgeColorRole: return EmailAttachmentFileType::resolve(a.fileName, a.contentType).badgeColor();
    case IsCalendarInviteRole: return a.isCalendarInvite();
    default: return {};
    }
}

QHash<int, QByteArray> EmailAttachmentListModel::roleNames() const
{
    return {{AttachmentIDRole, "attachmentID"}, {FileNameRole, "fileName"},
            {ContentTypeRole, "contentType"},   {SizeRole, "size"},
            {SizeTextRole, "sizeText"},         {BadgeLabelRole, "badgeLabel"},
            {BadgeColorRole, "badgeColor"},     {IsCalendarInviteRole, "isCalendarInvite"}};
}

QString EmailAttachmentListModel::summary() const
{
    qint64 total = 0;
    for (const EmailAttachmentProjection &a : m_attachments) {
        // One unknown size makes any sum misleading, so the total drops to 0 and the label omits
        // it: sizes 1000, 0 and 500 give "3 files".
        if (a.size <= 0) {
            total = 0;
            break;
        }
        total += a.size;
    }
    return EmailAttachmentFormatting::summaryLabel(m_attachments.size(), total);
}

} // namespace halvic
