#include "EmailStatusToastHost.h"

using namespace Qt::StringLiterals;

namespace halvic {

EmailStatusToastHost::EmailStatusToastHost(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(defaultDismissInterval);
    connect(&m_timer, &QTimer::timeout, this, &EmailStatusToastHost::hide);
}

void EmailStatusToastHost::setDismissInterval(int milliseconds)
{
    if (m_timer.interval() == milliseconds)
        return;
    m_timer.setInterval(milliseconds);
    Q_EMIT dismissIntervalChanged();
}

void EmailStatusToastHost::prime(const QVariantMap &event)
{
    m_lastEvent = event;
}

void EmailStatusToastHost::present(const QVariantMap &event)
{
    if (event.isEmpty() || event == m_lastEvent)
        return;
    m_lastEvent = event;
    m_shown = true;
    m_message = event.value(u"message"_s).toString();
    m_undoLabel = event.value(u"undoLabel"_s).toString();
    Q_EMIT changed();
    Q_EMIT announcement(m_message);
    m_timer.start();
}

void EmailStatusToastHost::undo()
{
    if (!m_shown || m_undoLabel.isEmpty())
        return;
    m_timer.stop();
    hide();
    Q_EMIT undoRequested();
}

void EmailStatusToastHost::disappeared()
{
    m_timer.stop();
}

void EmailStatusToastHost::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    Q_EMIT changed();
}

} // namespace halvic
