/*
 * Serves a flat, read-only list of rows to a view and replaces it as a whole: setRows resets the
 * model, while data and keyAt read the same list by row number.
 */
#include "EmailComposerListModel.h"

namespace halvic {

int EmailComposerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EmailComposerListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case KeyRole: return row.key;
    case TitleRole:
    case Qt::DisplayRole: return row.title;
    case DetailRole: return row.detail;
    case IsLastRole: return index.row() == m_rows.size() - 1;
    default: return {};
    }
}

QHash<int, QByteArray> EmailComposerListModel::roleNames() const
{
    return {{KeyRole, "key"}, {TitleRole, "title"}, {DetailRole, "detail"}, {IsLastRole, "isLast"}};
}

void EmailComposerListModel::setRows(QList<Row> rows)
{
    if (rows == m_rows)
        return;
    // The old size is taken before the assignment, so countChanged fires only when the size
    // differs: two rows replaced by two others reset the model but leave the count alone.
    const qsizetype before = m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (before != m_rows.size())
        Q_EMIT countChanged();
}

QString EmailComposerListModel::keyAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QString();
}

} // namespace halvic
