/*
 * Lays out, paints and handles input for one month of day cells held in a list model. `dayRect`
 * maps an index to its cell and `dayAt` maps a point back; both build on `cellWidth` and
 * `headerHeight`, so they must change together or clicks miss the painted days. Model signals lead
 * to a repaint or to `daysReplaced`, which also brings the focused index back into range. Keys and
 * clicks either move that index or leave as the signals `activated` and `leftGrid`; the days
 * themselves are never changed here.
 */
#include "CalendarYearMonthGrid.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvic {

CalendarYearMonthGrid::CalendarYearMonthGrid(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // A Qt Quick item accepts no mouse buttons by default, so the press and release handlers would
    // not run without this.
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
    updateImplicitHeight();
}

CalendarYearMonthGrid::~CalendarYearMonthGrid() = default;

void CalendarYearMonthGrid::setDays(EmailCalendarYearDayListModel *days)
{
    if (m_days == days)
        return;
    // The old model may live on after it is replaced; its signals must no longer reach this item.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_days = days;
    if (days) {
        // A change of hasEvents (what a visit brings) redraws the month and nothing else.
        m_connections.append(connect(days, &QAbstractItemModel::dataChanged, this,
                                     [this](const QModelIndex &first, const QModelIndex &last) {
                                         update();
                                         // The focused day is announced only when its row is in
                                         // the changed range: with rows 10 to 12 changed, index 11
                                         // is and index 9 is not.
                                         if (first.row() <= m_focusedIndex && m_focusedIndex <= last.row())
                                             Q_EMIT focusedDayChanged();
                                     }));
        // These two signals share one signature and so fit in one list; the reset and layout
        // signals below differ and are connected separately.
        for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            m_connections.append(connect(days, signal, this, &CalendarYearMonthGrid::daysReplaced));
        m_connections.append(
            connect(days, &QAbstractItemModel::modelReset, this, &CalendarYearMonthGrid::daysReplaced));
        m_connections.append(
            connect(days, &QAbstractItemModel::layoutChanged, this, &CalendarYearMonthGrid::daysReplaced));
    }
    daysReplaced();
    Q_EMIT daysChanged();
}

void CalendarYearMonthGrid::daysReplaced()
{
    // The inner max keeps the upper bound from falling to -1 for an empty model, which `clamp`
    // does not allow. Index 40 becomes 34 when 35 days remain, and 0 when none do. Index 0 is then
    // no real day, which is why readers compare it with `count()` first.
    m_focusedIndex = std::clamp(m_focusedIndex, 0, std::max(0, count() - 1));
    updateImplicitHeight();
    update();
    // Emitted even if the index stayed the same, because the day at that index may be another one
    // now.
    Q_EMIT focusedDayChanged();
}

// Shared by the appearance setters. The implicit height is worked out again for each of them,
// though of these members only the header font affects it.
template<typename T>
void CalendarYearMonthGrid::setAppearance(T &member, const T &value)
{
    if (member == value)
        return;
    member = value;
    updateImplicitHeight();
    update();
    Q_EMIT appearanceChanged();
}

void CalendarYearMonthGrid::setWeekdaySymbols(const QStringList &symbols)
{
    setAppearance(m_weekdaySymbols, symbols);
}
void CalendarYearMonthGrid::setFont(const QFont &font)
{
    setAppearance(m_font, font);
}
void CalendarYearMonthGrid::setHeaderFont(const QFont &font)
{
    setAppearance(m_headerFont, font);
}
void CalendarYearMonthGrid::setTextColor(const QColor &color)
{
    setAppearance(m_textColor, color);
}
void CalendarYearMonthGrid::setDimmedTextColor(const QColor &color)
{
    setAppearance(m_dimmedTextColor, color);
}
void CalendarYearMonthGrid::setHeaderColor(const QColor &color)
{
    setAppearance(m_headerColor, color);
}
void CalendarYearMonthGrid::setEventTint(const QColor &color)
{
    setAppearance(m_eventTint, color);
}
void CalendarYearMonthGrid::setFocusColor(const QColor &color)
{
    setAppearance(m_focusColor, color);
}

void CalendarYearMonthGrid::setFocusedIndex(int index)
{
    // Clamped before the comparison, so a request beyond the end that lands on the current day
    // emits nothing.
    index = std::clamp(index, 0, std::max(0, count() - 1));
    if (m_focusedIndex == index)
        return;
    m_focusedIndex = index;
    // The outline is painted only with active focus, so without it there is nothing to redraw.
    if (hasActiveFocus())
        update();
    Q_EMIT focusedDayChanged();
}

QDate CalendarYearMonthGrid::focusedDate() const
{
    return m_focusedIndex < count() ? m_days->days().at(m_focusedIndex).date : QDate();
}

QString CalendarYearMonthGrid::focusedDayNumber() const
{
    return m_focusedIndex < count() ? m_days->days().at(m_focusedIndex).number : QString();
}

int CalendarYearMonthGrid::count() const
{
    // `m_days` is a QPointer and turns null when the model is destroyed. The count is then 0, and
    // the index checks built on it keep the model from being read.
    return m_days ? int(m_days->days().size()) : 0;
}

qreal CalendarYearMonthGrid::headerHeight() const
{
    // As tall as a line of the weekday face, as a text item of it would be.
    return std::ceil(QFontMetricsF(m_headerFont).height());
}

qreal CalendarYearMonthGrid::cellWidth() const
{
    // Seven columns have six gaps: a width of 193 gives (193 - 18) / 7 = 25. Widths under 18 give
    // 0, which `paint` and `dayAt` treat as nothing to show.
    return std::max<qreal>(0, (width() - 6 * spacing) / 7);
}

void CalendarYearMonthGrid::updateImplicitHeight()
{
    // Rounds up to whole rows: 35 days take 5 and 36 take 6. Each row counts one cell and the gap
    // above it, so no gap is left below the last.
    const int rows = (count() + 6) / 7;
    setImplicitHeight(headerHeight() + rows * (cellHeight + spacing));
}

QRectF CalendarYearMonthGrid::dayRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const qreal cell = cellWidth();
    // With cells 25 wide, index 9 is column 2 of row 1, at x = 2 * 28 = 56 and y = header + 3 +
    // 25.
    return {(index % 7) * (cell + spacing), headerHeight() + spacing + (index / 7) * (cellHeight + spacing), cell,
            cellHeight};
}

int CalendarYearMonthGrid::dayAt(QPointF point) const
{
    const qreal cell = cellWidth();
    const qreal top = headerHeight() + spacing;
    // Negative offsets must be caught here, since the int conversions below truncate toward zero
    // and would put x = -1 in column 0.
    if (cell <= 0 || point.x() < 0 || point.y() < top)
        return -1;
    const int column = int(point.x() / (cell + spacing));
    const int row = int((point.y() - top) / (cellHeight + spacing));
    // The remainders reject the gaps. With cells 25 wide, x = 54 falls in column 1 with 26 left
    // over, which is past the cell.
    if (column >= 7 || point.x() - column * (cell + spacing) >= cell
        || point.y() - top - row * (cellHeight + spacing) >= cellHeight)
        return -1;
    const int index = row * 7 + column;
    return index < count() ? index : -1;
}

// Returns true also when the day already had the focus; the index is left alone when nothing
// matches.
bool CalendarYearMonthGrid::focusDate(QDate date)
{
    const int total = count();
    for (int index = 0; index < total; ++index) {
        const EmailCalendarYearDayListModel::Day &day = m_days->days().at(index);
        if (day.date == date && day.inMonth) {
            setFocusedIndex(index);
            return true;
        }
    }
    return false;
}

void CalendarYearMonthGrid::activate()
{
    if (m_focusedIndex < count())
        Q_EMIT activated(m_days->days().at(m_focusedIndex).date);
}

void CalendarYearMonthGrid::keyPressEvent(QKeyEvent *event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -7; break;
    case Qt::Key_Down: step = 7; break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Keys on the numeric keypad carry this modifier and still count as plain. With any other
        // modifier the step stays 0, and the event is ignored below.
        if (event->modifiers() & ~Qt::KeypadModifier)
            break;
        activate();
        return;
    default: break;
    }
    if (step == 0 || count() == 0 || (event->modifiers() & ~Qt::KeypadModifier)) {
        // An ignored event goes on to the parent item, which keeps shortcuts and unrelated keys
        // working.
        event->ignore();
        return;
    }
    // From index 3, Up points at -4: the index stays at 3 and `leftGrid` carries the date seven
    // days earlier.
    const int target = m_focusedIndex + step;
    if (target >= 0 && target < count())
        setFocusedIndex(target);
    else
        Q_EMIT leftGrid(focusedDate().addDays(step));
}

void CalendarYearMonthGrid::mousePressEvent(QMouseEvent *event)
{
    // A press outside the days is ignored, so that an item beneath can take it and no release is
    // expected here.
    m_pressedIndex = dayAt(event->position());
    if (m_pressedIndex < 0)
        event->ignore();
}

void CalendarYearMonthGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared whatever the outcome, so one press can activate at most one day.
    const int pressed = std::exchange(m_pressedIndex, -1);
    // The release has to land on the pressed day; dragging to another day cancels the click.
    if (pressed >= 0 && pressed == dayAt(event->position()) && pressed < count())
        Q_EMIT activated(m_days->days().at(pressed).date);
}

void CalendarYearMonthGrid::mouseUngrabEvent()
{
    // When another item takes over the mouse, no release arrives here, so the press is forgotten.
    m_pressedIndex = -1;
}

void CalendarYearMonthGrid::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A mere move leaves the painted content as it is; cell widths depend on the size.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void CalendarYearMonthGrid::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // The outline shows only while the month has the focus.
    if (change == ItemActiveFocusHasChanged)
        update();
}

void CalendarYearMonthGrid::paint(QPainter *painter)
{
    const qreal cell = cellWidth();
    if (cell <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setFont(m_headerFont);
    painter->setPen(m_headerColor);
    const qreal header = headerHeight();
    // With fewer than seven symbols the remaining columns stay without a heading.
    for (int column = 0; column < 7 && column < m_weekdaySymbols.size(); ++column)
        painter->drawText(QRectF(column * (cell + spacing), 0, cell, header), Qt::AlignHCenter | Qt::AlignTop,
                          m_weekdaySymbols.at(column).left(1));
    if (!m_days)
        return;
    QFont eventFont = m_font;
    eventFont.setWeight(QFont::DemiBold);
    const QList<EmailCalendarYearDayListModel::Day> &days = m_days->days();
    // The tints first, then the numbers by face, so that the painter changes its font twice
    // rather than per day.
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_eventTint);
    for (int index = 0; index < days.size(); ++index) {
        if (days.at(index).hasEvents)
            painter->drawRoundedRect(dayRect(index), cellRadius, cellRadius);
    }
    if (hasActiveFocus() && m_focusedIndex < days.size()) {
        painter->setPen(QPen(m_focusColor, 1));
        painter->setBrush(Qt::NoBrush);
        // The 1-wide pen is centred on its path, so moving the path in by half keeps the outline
        // inside the cell; the radius shrinks by the same half.
        painter->drawRoundedRect(dayRect(m_focusedIndex).adjusted(0.5, 0.5, -0.5, -0.5), cellRadius - 0.5,
                                 cellRadius - 0.5);
    }
    for (const bool withEvents : {false, true}) {
        painter->setFont(withEvents ? eventFont : m_font);
        for (int index = 0; index < days.size(); ++index) {
            const EmailCalendarYearDayListModel::Day &day = days.at(index);
            if (day.hasEvents != withEvents)
                continue;
            painter->setPen(day.inMonth ? m_textColor : m_dimmedTextColor);
            painter->drawText(dayRect(index), Qt::AlignCenter, day.number);
        }
    }
}

} // namespace halvic
