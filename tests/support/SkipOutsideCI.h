#pragma once

#include <QtCore/QtGlobal>
#include <QtTest/QTest>

/// A test that cannot run here is skipped on a developer's machine, but fails where CI runs it
/// (CI=true): CI sets up everything these tests need, so a skip there hides a fault.
#define HALVIC_SKIP_OUTSIDE_CI(message)                                                                                \
    do {                                                                                                               \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                       \
            QFAIL(message);                                                                                            \
        QSKIP(message);                                                                                                \
    } while (false)
