#pragma once

#include <QtCore/QObject>

#include <signal.h>

class QSocketNotifier;

namespace halvic {

/// Turns the process's termination requests (SIGTERM, as the desktop sends at the end of a
/// session or a service manager at stop, and SIGINT from a terminal) into the ordinary quit:
/// `received` is emitted on the GUI thread, where the application quits as it does from its menu,
/// so everything the way out records is recorded for these too.
///
/// The handler itself only writes one byte into a pipe, the one thing a signal handler may safely
/// do; a notifier on the pipe's other end emits the signal from the event loop. One instance at a
/// time; destroying it gives both signals their default handling back. GUI thread only.
class HalvicQuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit HalvicQuitSignals(QObject *parent = nullptr);
    ~HalvicQuitSignals() override;
    Q_DISABLE_COPY_MOVE(HalvicQuitSignals)

    /// Whether the handler is in place (false when the pipe could not be made).
    bool isInstalled() const { return m_installed; }

Q_SIGNALS:
    /// One of the signals arrived; `number` is SIGTERM or SIGINT.
    void received(int number);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousInt = {};
};

} // namespace halvic
