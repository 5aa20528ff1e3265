#include "EmailCalendarPendingInviteListModel.h"

using namespace Qt::StringLiterals;

namespace halvic {

void EmailCalendarPendingInviteListModel::setRows(QList<Row> rows)
{
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int EmailCalendarPendingInviteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EmailCalendarPendingInviteListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case IdRole: return row.id;
    case TitleRole: return row.title;
    case StartTextRole: return row.startText;
    case IsAllDayRole: return row.isAllDay;
    default: return {};
    }
}

QHash<int, QByteArray> EmailCalendarPendingInviteListModel::roleNames() const
{
    return {{IdRole, "inviteId"_ba},
            {TitleRole, "title"_ba},
            {StartTextRole, "startText"_ba},
            {IsAllDayRole, "isAllDay"_ba}};
}

} // namespace halvic
