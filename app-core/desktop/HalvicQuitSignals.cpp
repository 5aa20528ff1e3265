#include "HalvicQuitSignals.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvic {

namespace {

// Written by the handler, read by the notifier; -1 while no instance is installed.
volatile sig_atomic_t quitSignalWriteEnd = -1;
int quitSignalReadEnd = -1;

void writeQuitSignalNumber(int number)
{
    // Nothing but async-signal-safe calls here, and errno as the interrupted code left it.
    const int savedErrno = errno;
    const int fd = quitSignalWriteEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a request to quit: one more changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

HalvicQuitSignals::HalvicQuitSignals(QObject *parent)
    : QObject(parent)
{
    if (quitSignalReadEnd >= 0)
        return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return;
    quitSignalReadEnd = ends[0];
    quitSignalWriteEnd = ends[1];
    m_notifier = new QSocketNotifier(quitSignalReadEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HalvicQuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = writeQuitSignalNumber;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the quit happens on the event loop, not inside them.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    ::sigaction(SIGINT, &action, &m_previousInt);
    m_installed = true;
}

HalvicQuitSignals::~HalvicQuitSignals()
{
    if (!m_installed)
        return;
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    const int fd = quitSignalWriteEnd;
    quitSignalWriteEnd = -1;
    ::close(fd);
    delete m_notifier;
    ::close(quitSignalReadEnd);
    quitSignalReadEnd = -1;
}

void HalvicQuitSignals::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(quitSignalReadEnd, bytes, sizeof bytes);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace halvic
