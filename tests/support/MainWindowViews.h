#pragma once

#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

namespace halvic::test {

/// The main window makes its views once it has shown its first frame (which draws only its frame,
/// its menu bar and the list's rows): true once they are made, false if they are not within
/// `timeoutMs`.
inline bool awaitMainWindowViews(QQuickWindow *window, int timeoutMs = 10000)
{
    return window
        && QTest::qWaitFor([window] { return window->property("rootView").value<QObject *>() != nullptr; }, timeoutMs);
}

} // namespace halvic::test
