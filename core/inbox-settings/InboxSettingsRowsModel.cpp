/*
 * Presents a list of maps as a flat Qt list model. `roleNames()` and `data()` share one numbering,
 * in which `Qt::UserRole + 1 + i` stands for `m_roles[i]`, and `setRows()` compares old and new
 * rows by position to send narrow change signals.
 */
#include "InboxSettingsRowsModel.h"

namespace halvic {

InboxSettingsRowsModel::InboxSettingsRowsModel(QByteArrayList roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
{
}

int InboxSettingsRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant InboxSettingsRowsModel::data(const QModelIndex &index, int role) const
{
    // `Qt::UserRole + 1` gives key 0. Built-in roles such as `Qt::DisplayRole` give a negative key
    // and are refused below.
    const int key = role - Qt::UserRole - 1;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || key < 0
        || key >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(key)));
}

QHash<int, QByteArray> InboxSettingsRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

void InboxSettingsRowsModel::setRows(const QList<QVariantMap> &rows)
{
    // Rows are matched by position, not identity: a row added at the front makes each shifted row
    // that differs count as changed.
    const qsizetype kept = std::min(m_rows.size(), rows.size());
    for (qsizetype i = 0; i < kept; ++i) {
        if (m_rows.at(i) != rows.at(i)) {
            m_rows[i] = rows.at(i);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
    if (rows.size() > m_rows.size()) {
        // Both bounds are inclusive: growing from 3 to 5 rows announces 3 to 4. The list may
        // change only between the begin and end calls.
        beginInsertRows({}, int(m_rows.size()), int(rows.size() - 1));
        m_rows.append(rows.mid(m_rows.size()));
        endInsertRows();
        Q_EMIT countChanged();
    } else if (rows.size() < m_rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
        Q_EMIT countChanged();
    }
}

} // namespace halvic
