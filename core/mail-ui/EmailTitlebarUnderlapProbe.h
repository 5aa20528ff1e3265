#pragma once

#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

namespace halvic {

/// Measures how far the top of the item lies above the window's usable content, that is under
/// a title bar drawn over the content. A window with its title bar outside the content (the
/// normal Linux decoration) always measures 0. Requests within one turn of the event loop
/// give one measurement, and changes of half a point or less are not reported.
class EmailTitlebarUnderlapProbe : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    /// The last reported underlap in points.
    Q_PROPERTY(double underlap READ underlap NOTIFY underlapChanged)
    /// How many measurements ran (each report is one of them).
    Q_PROPERTY(int measurementCount READ measurementCount NOTIFY measured)

public:
    explicit EmailTitlebarUnderlapProbe(QQuickItem *parent = nullptr);

    double underlap() const { return m_lastReported < 0 ? 0 : m_lastReported; }
    int measurementCount() const { return m_measurements; }

    /// Asks for a measurement on the next turn of the event loop.
    Q_INVOKABLE void scheduleReport();

Q_SIGNALS:
    void underlapChanged(double underlap);
    void measured();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void reportIfChanged();
    void watchWindow(QQuickWindow *window);

    double m_lastReported = -1;
    bool m_reportScheduled = false;
    int m_measurements = 0;
    QMetaObject::Connection m_widthWatch;
    QMetaObject::Connection m_heightWatch;
    QMetaObject::Connection m_frameWatch;
};

} // namespace halvic
