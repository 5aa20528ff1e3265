/*
 * Serves a flat list of days to QML and brings it to a new list by position. setDays trims surplus
 * rows, rewrites the rows both lists share, then appends the extra ones; data and roleNames expose
 * the result by role.
 */
#include "EmailCalendarYearDayListModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

EmailCalendarYearDayListModel::~EmailCalendarYearDayListModel() = default;

void EmailCalendarYearDayListModel::setDays(const QList<Day> &days)
{
    const int oldCount = int(m_days.size());
    const int newCount = int(days.size());
    const int common = std::min(oldCount, newCount);
    // Surplus rows leave from the end first, so each row left has a counterpart in days: going
    // from 42 to 35 removes rows 35 to 41.
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_days.resize(newCount);
        endRemoveRows();
    }
    int first = -1;
    int last = -1;
    QList<int> roles;
    const auto note = [&](int role) {
        if (!roles.contains(role))
            roles.append(role);
    };
    for (int row = 0; row < common; ++row) {
        Day &shown = m_days[row];
        const Day &day = days.at(row);
        // Each field of Day needs its role noted below; if only an unlisted field differed, roles
        // would stay empty, which Qt reads as all roles changed.
        if (shown == day)
            continue;
        if (shown.date != day.date)
            note(DateRole);
        if (shown.number != day.number)
            note(NumberRole);
        if (shown.inMonth != day.inMonth)
            note(InMonthRole);
        if (shown.hasEvents != day.hasEvents)
            note(HasEventsRole);
        shown = day;
        if (first < 0)
            first = row;
        last = row;
    }
    // One span runs from the first to the last changed row, unchanged ones between included:
    // changes in rows 3 and 10 announce 3 to 10.
    if (first >= 0) {
        std::sort(roles.begin(), roles.end());
        Q_EMIT dataChanged(index(first), index(last), roles);
    }
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        m_days.append(days.mid(oldCount));
        endInsertRows();
    }
}

int EmailCalendarYearDayListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_days.size());
}

QVariant EmailCalendarYearDayListModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, out-of-range and child indexes before the row is used.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Day &day = m_days.at(index.row());
    switch (role) {
    case DateRole: return day.date;
    case NumberRole: return day.number;
    case InMonthRole: return day.inMonth;
    case HasEventsRole: return day.hasEvents;
    default: return {};
    }
}

QHash<int, QByteArray> EmailCalendarYearDayListModel::roleNames() const
{
    return {
        {DateRole, "date"_ba}, {NumberRole, "number"_ba}, {InMonthRole, "inMonth"_ba}, {HasEventsRole, "hasEvents"_ba}};
}

} // namespace halvic
