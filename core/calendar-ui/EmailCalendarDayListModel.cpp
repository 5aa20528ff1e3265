#include "EmailCalendarDayListModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

void EmailCalendarDayListModel::setDays(QList<Day> days)
{
    // Same dates: the cells stay and only their content changes, so the grid keeps its items.
    const bool sameDates = days.size() == m_days.size()
                           && std::equal(days.begin(), days.end(), m_days.begin(),
                                         [](const Day &a, const Day &b) { return a.date == b.date; });
    if (!sameDates) {
        beginResetModel();
        m_days = std::move(days);
        endResetModel();
        return;
    }
    m_days = std::move(days);
    if (!m_days.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_days.size()) - 1));
}

int EmailCalendarDayListModel::rowCount(const QModelIndex &parent) const
{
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
    case DayNumberRole: return day.dayNumber;
    case InVisibleMonthRole: return day.inVisibleMonth;
    case IsTodayRole: return day.isToday;
    case EventsRole: return day.events;
    case AllDayEventsRole: return day.allDayEvents;
    case TimedEventsRole: return day.timedEvents;
    case CellEventsRole: return day.events.mid(0, 3);
    case OverflowTextRole:
        return day.events.size() > 3 ? tr("+%1 more").arg(day.events.size() - 3) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> EmailCalendarDayListModel::roleNames() const
{
    return {{DateRole, "date"_ba},
            {TitleRole, "title"_ba},
            {DayNumberRole, "dayNumber"_ba},
            {InVisibleMonthRole, "inVisibleMonth"_ba},
            {IsTodayRole, "isToday"_ba},
            {EventsRole, "events"_ba},
            {AllDayEventsRole, "allDayEvents"_ba},
            {TimedEventsRole, "timedEvents"_ba},
            {CellEventsRole, "cellEvents"_ba},
            {OverflowTextRole, "overflowText"_ba}};
}

} // namespace halvic
