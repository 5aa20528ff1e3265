#pragma once

#include "core/compose/EmailDraftComposer.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

namespace halvic::test {

/// The application's compose window over `composer`, made in `engine`; null with `error` said when
/// it cannot be made. The caller owns it, shows it and lets the composer appear.
inline QQuickWindow *makeComposeWindow(QQmlEngine &engine, EmailDraftComposer *composer, QString *error)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Halvic/Email/EmailComposeWindow.qml")));
    QObject *made =
        component.createWithInitialProperties({{QStringLiteral("composer"), QVariant::fromValue(composer)}});
    if (!made)
        *error = component.errorString();
    return qobject_cast<QQuickWindow *>(made);
}

/// Makes the compose window into `window`, shows it and lets the composer appear, as the
/// application does when a draft opens.
inline void showComposeWindow(QQmlEngine &engine, EmailDraftComposer &composer, std::unique_ptr<QQuickWindow> &window)
{
    QString error;
    window.reset(makeComposeWindow(engine, &composer, &error));
    QVERIFY2(window, qPrintable(error));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    composer.appear();
}

} // namespace halvic::test
