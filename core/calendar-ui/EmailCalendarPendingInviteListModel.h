#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The invitations still waiting for the user, in the calendar model's order, as the pending
/// panel and the toolbar's menu list them.
class EmailCalendarPendingInviteListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, StartTextRole, IsAllDayRole };

    struct Row
    {
        QString id;
        QString title;
        QString startText;
        bool isAllDay = false;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<Row> rows);
    const QList<Row> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Row> m_rows;
};

} // namespace halvic
