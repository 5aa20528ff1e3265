#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QtCore/QDate>

namespace halvic {

/// The day cells of the day, week and month grids, with their labels and events already written
/// in the chosen zone. Each event is a map: id, title, timeText, location (empty when blank),
/// color (invalid for the accent), isInvitation, isAllDay.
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
    };

    struct Day
    {
        QDate date;
        QString title;
        QString dayNumber;
        bool inVisibleMonth = true;
        bool isToday = false;
        QVariantList events;
        QVariantList allDayEvents;
        QVariantList timedEvents;
    };

    using QAbstractListModel::QAbstractListModel;

    void setDays(QList<Day> days);
    const QList<Day> &days() const { return m_days; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Day> m_days;
};

} // namespace halvic
