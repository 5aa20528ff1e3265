#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>

namespace halvic {

/// Runs the latest scheduled action once the calls have paused for `delay`.
class Debouncer : public QObject
{
    Q_OBJECT
public:
    explicit Debouncer(std::chrono::milliseconds delay, QObject *parent = nullptr);

    /// Replaces any pending action and restarts the wait.
    void schedule(std::function<void()> action);
    void cancel();
    /// Runs the pending action now, if there is one.
    void flush();
    bool isPending() const;

private:
    QTimer m_timer;
    std::function<void()> m_action;
};

} // namespace halvic
