#pragma once

#include "EmailCalendarYearDayListModel.h"

#include <QtCore/QDate>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace halvic {

/// One small month of the year view drawn as a single item: the weekday initials over a grid of
/// seven columns of days, each day's number in its cell, days of the neighbouring months dimmed,
/// days with events tinted and in a heavier face. A year of separate items per day cost more to
/// make and draw than the rest of the view; this draws the same in one texture per month.
///
/// The month is one stop of the Tab chain. Inside it a focused day moves with the arrow keys and
/// opens with Space or Enter; an arrow pointing past the grid's days hands the date it points at
/// to `leftGrid`, so that the month holding that day can take the focus. A click on a day emits
/// `activated` with its date.
class CalendarYearMonthGrid : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    /// The days to draw, in rows of seven.
    Q_PROPERTY(halvic::EmailCalendarYearDayListModel *days READ days WRITE setDays NOTIFY daysChanged)
    /// The weekday names in the grid's column order; each column shows the first letter.
    Q_PROPERTY(QStringList weekdaySymbols READ weekdaySymbols WRITE setWeekdaySymbols NOTIFY appearanceChanged)
    /// The face of the day numbers; days with events take it in demi-bold.
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY appearanceChanged)
    Q_PROPERTY(QFont headerFont READ headerFont WRITE setHeaderFont NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY appearanceChanged)
    /// The numbers of the days outside the month.
    Q_PROPERTY(QColor dimmedTextColor READ dimmedTextColor WRITE setDimmedTextColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor headerColor READ headerColor WRITE setHeaderColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor eventTint READ eventTint WRITE setEventTint NOTIFY appearanceChanged)
    /// The outline of the focused day while the month has the keyboard focus.
    Q_PROPERTY(QColor focusColor READ focusColor WRITE setFocusColor NOTIFY appearanceChanged)
    /// The day the keyboard acts on (a position in `days`).
    Q_PROPERTY(int focusedIndex READ focusedIndex WRITE setFocusedIndex NOTIFY focusedDayChanged)
    Q_PROPERTY(QDate focusedDate READ focusedDate NOTIFY focusedDayChanged)
    /// The focused day's number as the grid writes it: the name a screen reader gives the month.
    Q_PROPERTY(QString focusedDayNumber READ focusedDayNumber NOTIFY focusedDayChanged)

public:
    static constexpr qreal cellHeight = 22;
    static constexpr qreal spacing = 3;
    static constexpr qreal cellRadius = 4;

    explicit CalendarYearMonthGrid(QQuickItem *parent = nullptr);
    ~CalendarYearMonthGrid() override;

    EmailCalendarYearDayListModel *days() const { return m_days; }
    void setDays(EmailCalendarYearDayListModel *days);
    QStringList weekdaySymbols() const { return m_weekdaySymbols; }
    void setWeekdaySymbols(const QStringList &symbols);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QFont headerFont() const { return m_headerFont; }
    void setHeaderFont(const QFont &font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    QColor dimmedTextColor() const { return m_dimmedTextColor; }
    void setDimmedTextColor(const QColor &color);
    QColor headerColor() const { return m_headerColor; }
    void setHeaderColor(const QColor &color);
    QColor eventTint() const { return m_eventTint; }
    void setEventTint(const QColor &color);
    QColor focusColor() const { return m_focusColor; }
    void setFocusColor(const QColor &color);
    int focusedIndex() const { return m_focusedIndex; }
    void setFocusedIndex(int index);
    QDate focusedDate() const;
    QString focusedDayNumber() const;

    /// The position in `days` of the day drawn under `point` (item coordinates), or -1 outside
    /// every day, the weekday row and the gaps between days included.
    Q_INVOKABLE int dayAt(QPointF point) const;
    /// Where the day at `index` is drawn, in item coordinates.
    Q_INVOKABLE QRectF dayRect(int index) const;
    /// Focuses the day `date` when it belongs to this month (not a neighbour's day shown in its
    /// grid); false otherwise.
    Q_INVOKABLE bool focusDate(QDate date);
    /// Opens the focused day, as Space does.
    Q_INVOKABLE void activate();

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void daysChanged();
    void appearanceChanged();
    void focusedDayChanged();
    /// A click, Space or Enter on the day `date`.
    void activated(QDate date);
    /// An arrow key pointed at `date`, which this grid does not show.
    void leftGrid(QDate date);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    int count() const;
    qreal headerHeight() const;
    qreal cellWidth() const;
    void daysReplaced();
    void updateImplicitHeight();
    template<typename T>
    void setAppearance(T &member, const T &value);

    QPointer<EmailCalendarYearDayListModel> m_days;
    QList<QMetaObject::Connection> m_connections;
    QStringList m_weekdaySymbols;
    QFont m_font;
    QFont m_headerFont;
    QColor m_textColor{Qt::black};
    QColor m_dimmedTextColor{Qt::gray};
    QColor m_headerColor{Qt::darkGray};
    QColor m_eventTint{Qt::transparent};
    QColor m_focusColor{Qt::blue};
    int m_focusedIndex = 0;
    int m_pressedIndex = -1;
};

} // namespace halvic
