#pragma once

#include "core/model/EmailAttachmentProjection.h"

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The shown (not inline) attachments of one message, as attachment cards draw them.

namespace halvic {

class EmailAttachmentListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the thread detail model")
    Q_PROPERTY(int count READ count CONSTANT)
    /// "N files · size", the byte total only when every size is known.
    Q_PROPERTY(QString summary READ summary CONSTANT)
public:
    enum Role {
        AttachmentIDRole = Qt::UserRole + 1,
        FileNameRole,
        ContentTypeRole,
        SizeRole,
        SizeTextRole,
        BadgeLabelRole,
        BadgeColorRole,
        IsCalendarInviteRole,
    };
    Q_ENUM(Role)

    /// Keeps the attachments that are not inline, in order.
    explicit EmailAttachmentListModel(const QList<EmailAttachmentProjection> &attachments, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_attachments.size()); }
    QString summary() const;
    const QList<EmailAttachmentProjection> &attachments() const { return m_attachments; }

private:
    QList<EmailAttachmentProjection> m_attachments;
};

} // namespace halvic
