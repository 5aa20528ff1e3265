#pragma once

#include "EmailCalendarMapListModel.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QDate>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The day cells of the day, week and month grids, with their labels and events already written
/// in the chosen zone. Each event is a map: id, title, timeText, location (empty when blank),
/// color (invalid for the accent), isInvitation, isAllDay. Days replace the old ones by
/// position, as `EmailCalendarMapListModel`'s rows do, and each row keeps its three event lists
/// (the "...List" roles) for as long as it exists, so the grid's cells and event blocks stay and
/// only their content changes.
class EmailCalendarDayListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        DateRole = Qt::UserRole + 1,
        TitleRole,
        DayNumberRole,
        InVisibleMonthRole,
        IsTodayRole,
        /// Every event of the day.
        EventsRole,
        AllDayEventsRole,
        TimedEventsRole,
        /// The first three events, which a month cell shows.
        CellEventsRole,
        /// "+n more" when a month cell holds more than three events, else empty.
        OverflowTextRole,
        /// The same events as lists whose items a repeater keeps (role "event").
        AllDayEventListRole,
        TimedEventListRole,
        CellEventListRole,
        /// The title with the abbreviated weekday.
        ShortTitleRole,
    };

    struct Day
    {
        QDate date;
        QString title;
        QString shortTitle;
        QString dayNumber;
        bool inVisibleMonth = true;
        bool isToday = false;
        QVariantList events;
        QVariantList allDayEvents;
        QVariantList timedEvents;
        bool operator==(const Day &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    ~EmailCalendarDayListModel() override;

    void setDays(QList<Day> days);
    const QList<Day> &days() const { return m_days; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Lists
    {
        EmailCalendarMapListModel *allDay;
        EmailCalendarMapListModel *timed;
        EmailCalendarMapListModel *cell;
    };
    Lists makeLists();
    static void fill(const Lists &lists, const Day &day);

    QList<Day> m_days;
    QList<Lists> m_lists;
};

} // namespace halvic
