#include "EmailCalendarMapListModel.h"

namespace halvic {

EmailCalendarMapListModel::EmailCalendarMapListModel(const QByteArray &roleName, QObject *parent)
    : QAbstractListModel(parent)
    , m_roleName(roleName)
{
}

void EmailCalendarMapListModel::setRows(const QVariantList &rows)
{
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    const int common = std::min(oldCount, newCount);
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_rows.resize(newCount);
        endRemoveRows();
    }
    updateInRuns(*this, common, [&](int row) {
        if (m_rows.at(row) == rows.at(row))
            return false;
        m_rows[row] = rows.at(row);
        return true;
    });
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        for (int row = oldCount; row < newCount; ++row)
            m_rows.append(rows.at(row));
        endInsertRows();
    }
    if (newCount != oldCount)
        Q_EMIT countChanged();
}

int EmailCalendarMapListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EmailCalendarMapListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || role != Qt::UserRole + 1)
        return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> EmailCalendarMapListModel::roleNames() const
{
    return {{Qt::UserRole + 1, m_roleName}};
}

} // namespace halvic
