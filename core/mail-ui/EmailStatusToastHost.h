#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// Shows each new status event of the mail operations for a few seconds. Every new event
/// replaces the one on screen and restarts the period, so a superseded timer never hides a
/// newer toast; the same event again changes nothing.
class EmailStatusToastHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    /// What Undo would do; empty when the toast offers no Undo.
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY changed)
    Q_PROPERTY(int dismissInterval READ dismissInterval WRITE setDismissInterval NOTIFY dismissIntervalChanged)

public:
    static constexpr int defaultDismissInterval = 4000;

    explicit EmailStatusToastHost(QObject *parent = nullptr);

    bool shown() const { return m_shown; }
    QString message() const { return m_message; }
    QString undoLabel() const { return m_undoLabel; }
    int dismissInterval() const { return m_timer.interval(); }
    void setDismissInterval(int milliseconds);

    /// The event the model holds when the host comes on screen: remembered, not shown.
    Q_INVOKABLE void prime(const QVariantMap &event);
    /// The model's event changed: an empty map (none) leaves the toast as it is.
    Q_INVOKABLE void present(const QVariantMap &event);
    /// The Undo button: hides the toast at once and asks for the undo.
    Q_INVOKABLE void undo();
    /// The host left the screen.
    Q_INVOKABLE void disappeared();

Q_SIGNALS:
    void changed();
    void dismissIntervalChanged();
    /// Spoken once per shown event.
    void announcement(const QString &message);
    void undoRequested();

private:
    void hide();

    QTimer m_timer;
    QVariantMap m_lastEvent;
    bool m_shown = false;
    QString m_message;
    QString m_undoLabel;
};

} // namespace halvic
