/*
 * Holds a list of days and, for each, three event list models that views can keep while the day's
 * content changes. `m_days` and `m_lists` run in parallel, so a row must be added to or removed
 * from both between the same begin and end calls. `setDays` first drops surplus rows, then updates
 * the common ones in place, then appends new ones. `data` offers the events both as plain values
 * and as these list objects.
 */
#include "EmailCalendarDayListModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

EmailCalendarDayListModel::~EmailCalendarDayListModel() = default;

EmailCalendarDayListModel::Lists EmailCalendarDayListModel::makeLists()
{
    return {new EmailCalendarMapListModel("event"_ba, this), new EmailCalendarMapListModel("event"_ba, this),
            new EmailCalendarMapListModel("event"_ba, this)};
}

void EmailCalendarDayListModel::fill(const Lists &lists, const Day &day)
{
    lists.allDay->setRows(day.allDayEvents);
    lists.timed->setRows(day.timedEvents);
    // The cell list takes the first three events; `OverflowTextRole` counts the rest, so 5 events
    // give "+2 more". The limit of 3 recurs in `data` and has to match.
    lists.cell->setRows(day.events.mid(0, 3));
}

void EmailCalendarDayListModel::setDays(QList<Day> days)
{
    const int oldCount = int(m_days.size());
    const int newCount = int(days.size());
    const int common = std::min(oldCount, newCount);
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_days.resize(newCount);
        // Copied before the resize, which would otherwise lose the only pointers to the lists that
        // are to be deleted.
        const QList<Lists> gone = m_lists.mid(newCount);
        m_lists.resize(newCount);
        endRemoveRows();
        // The removed cells' items let go of their lists only as they are destroyed.
        for (const Lists &lists : gone) {
            lists.allDay->deleteLater();
            lists.timed->deleteLater();
            lists.cell->deleteLater();
        }
    }
    // The cells that stay keep their items and lists.
    EmailCalendarMapListModel::updateInRuns(*this, common, [&](int row) {
        // An equal day is skipped and its lists are not refilled. The result tells `updateInRuns`
        // whether this row changed.
        if (m_days.at(row) == days.at(row))
            return false;
        m_days[row] = days.at(row);
        fill(m_lists.at(row), m_days.at(row));
        return true;
    });
    if (newCount > oldCount) {
        // The new lists are made and filled before the insertion is announced, so a view that
        // reads a new row at `endInsertRows` finds its events in place.
        QList<Lists> made;
        for (int row = oldCount; row < newCount; ++row) {
            made.append(makeLists());
            fill(made.last(), days.at(row));
        }
        beginInsertRows({}, oldCount, newCount - 1);
        m_days.append(days.mid(oldCount));
        m_lists.append(made);
        endInsertRows();
    }
}

int EmailCalendarDayListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_days.size());
}

QVariant EmailCalendarDayListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Day &day = m_days.at(index.row());
    switch (role) {
    case DateRole: return day.date;
    case TitleRole: return day.title;
    case ShortTitleRole: return day.shortTitle;
    case DayNumberRole: return day.dayNumber;
    case InVisibleMonthRole: return day.inVisibleMonth;
    case IsTodayRole: return day.isToday;
    case EventsRole: return day.events;
    case AllDayEventsRole: return day.allDayEvents;
    case TimedEventsRole: return day.timedEvents;
    case CellEventsRole: return day.events.mid(0, 3);
    case OverflowTextRole: return day.events.size() > 3 ? tr("+%1 more").arg(day.events.size() - 3) : QString();
    // The list object stays the same for as long as its row exists; new events arrive through the
    // list's own rows, not through a new pointer.
    case AllDayEventListRole: return QVariant::fromValue<QObject *>(m_lists.at(index.row()).allDay);
    case TimedEventListRole: return QVariant::fromValue<QObject *>(m_lists.at(index.row()).timed);
    case CellEventListRole: return QVariant::fromValue<QObject *>(m_lists.at(index.row()).cell);
    default: return {};
    }
}

QHash<int, QByteArray> EmailCalendarDayListModel::roleNames() const
{
    return {{DateRole, "date"_ba},
            {TitleRole, "title"_ba},
            {ShortTitleRole, "shortTitle"_ba},
            {DayNumberRole, "dayNumber"_ba},
            {InVisibleMonthRole, "inVisibleMonth"_ba},
            {IsTodayRole, "isToday"_ba},
            {EventsRole, "events"_ba},
            {AllDayEventsRole, "allDayEvents"_ba},
            {TimedEventsRole, "timedEvents"_ba},
            {CellEventsRole, "cellEvents"_ba},
            {OverflowTextRole, "overflowText"_ba},
            {AllDayEventListRole, "allDayEventList"_ba},
            {TimedEventListRole, "timedEventList"_ba},
            {CellEventListRole, "cellEventList"_ba}};
}

} // namespace halvic
