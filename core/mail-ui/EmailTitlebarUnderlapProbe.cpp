#include "EmailTitlebarUnderlapProbe.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQuick/QQuickWindow>

#include <cmath>

namespace halvic {

EmailTitlebarUnderlapProbe::EmailTitlebarUnderlapProbe(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void EmailTitlebarUnderlapProbe::scheduleReport()
{
    if (m_reportScheduled)
        return;
    m_reportScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_reportScheduled = false;
        reportIfChanged();
    });
}

void EmailTitlebarUnderlapProbe::reportIfChanged()
{
    if (!window())
        return;
    ++m_measurements;
    // The scene's origin is the top of the usable content: Qt places the window's decoration
    // outside it, so only an item pushed above the origin lies under a title bar.
    const double top = mapToScene(QPointF(0, 0)).y();
    const double underlap = std::max(0.0, -top);
    if (std::abs(underlap - m_lastReported) > 0.5) {
        m_lastReported = underlap;
        Q_EMIT underlapChanged(underlap);
    }
    Q_EMIT measured();
}

void EmailTitlebarUnderlapProbe::watchWindow(QQuickWindow *window)
{
    disconnect(m_widthWatch);
    disconnect(m_heightWatch);
    disconnect(m_frameWatch);
    if (!window)
        return;
    // A move of any item in the window shows as a new frame; coalesced to one measurement each.
    m_frameWatch = connect(window, &QQuickWindow::afterAnimating, this, &EmailTitlebarUnderlapProbe::scheduleReport);
    m_widthWatch = connect(window, &QWindow::widthChanged, this, &EmailTitlebarUnderlapProbe::scheduleReport);
    m_heightWatch = connect(window, &QWindow::heightChanged, this, &EmailTitlebarUnderlapProbe::scheduleReport);
}

void EmailTitlebarUnderlapProbe::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        watchWindow(data.window);
        if (data.window) {
            // Layout settles over the first frames; look again shortly after.
            scheduleReport();
            QPointer<EmailTitlebarUnderlapProbe> self(this);
            for (int delay : {100, 500})
                QTimer::singleShot(delay, this, [self] {
                    if (self)
                        self->reportIfChanged();
                });
        }
    }
}

void EmailTitlebarUnderlapProbe::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    scheduleReport();
}

} // namespace halvic
