#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QDate>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The days of one small month of the year view, each value a role of its own: date, number (the
/// day as the locale writes it), inMonth and hasEvents. New days replace the old ones by
/// position, and what changed is announced once for the whole month, naming only the roles that
/// changed: the year's first visit with events tints a month's days with one signal, and their
/// items update that one value instead of taking every value of the day again.
class EmailCalendarYearDayListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        DateRole = Qt::UserRole + 1,
        NumberRole,
        InMonthRole,
        HasEventsRole,
    };

    struct Day
    {
        QDate date;
        QString number;
        bool inMonth = false;
        bool hasEvents = false;
        bool operator==(const Day &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    ~EmailCalendarYearDayListModel() override;

    void setDays(const QList<Day> &days);
    const QList<Day> &days() const { return m_days; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Day> m_days;
};

} // namespace halvic
