#pragma once

#include "core/compose/EmailDraftComposer.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>

namespace halvic::test {

/// The application's compose window over `composer`, made in `engine`; null with `error` said when
/// it cannot be made. The caller owns it, shows it and lets the composer appear.
inline QQuickWindow *makeComposeWindow(QQmlEngine &engine, EmailDraftComposer *composer, QString *error)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Halvic/Email/EmailComposeWindow.qml")));
    QObject *made = component.createWithInitialProperties({{QStringLiteral("composer"), QVariant::fromValue(composer)}});
    if (!made)
        *error = component.errorString();
    return qobject_cast<QQuickWindow *>(made);
}

} // namespace halvic::test
