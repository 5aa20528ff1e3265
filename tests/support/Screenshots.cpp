#include "Screenshots.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

namespace halvic::test {

bool saveArtifact(const QImage &image, const QString &name)
{
    // Beside the test programs' bin/ folder, so each preset keeps its own.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../artifacts");
    return !image.isNull() && QDir().mkpath(folder) && image.save(folder + u'/' + name + QStringLiteral(".png"));
}

QImage saveWindowShot(QQuickWindow *window, const QString &name)
{
    if (!window)
        return {};
    QTest::qWait(50);
    const QImage image = window->grabWindow();
    saveArtifact(image, name);
    return image;
}

} // namespace halvic::test
