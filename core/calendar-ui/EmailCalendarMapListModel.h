#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// A list of maps under one role, for the repeaters inside the calendar's cells (a day's events)
/// and the year's months. New rows replace the old ones by position: a row that stays the same
/// keeps its item, a changed one is updated in place and only the difference in length is
/// inserted or removed, so moving a month or switching a view does not make every item again.
class EmailCalendarMapListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    /// Each row reaches a delegate as the required property `roleName`.
    explicit EmailCalendarMapListModel(const QByteArray &roleName, QObject *parent = nullptr);

    void setRows(const QVariantList &rows);

    /// Runs `update(row)` for the rows 0 to `count` - 1 of `model`, and announces each run of
    /// rows for which it answered true (changed) with one dataChanged.
    template<typename Update>
    static void updateInRuns(QAbstractListModel &model, int count, Update update)
    {
        int first = -1;
        for (int row = 0; row <= count; ++row) {
            if (row < count && update(row)) {
                if (first < 0)
                    first = row;
            } else if (first >= 0) {
                Q_EMIT model.dataChanged(model.index(first), model.index(row - 1));
                first = -1;
            }
        }
    }
    const QVariantList &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QByteArray m_roleName;
    QVariantList m_rows;
};

} // namespace halvic
