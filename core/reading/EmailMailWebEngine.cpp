#include "core/reading/EmailMailWebEngine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtQuick/QQuickWindow>

#include <dlfcn.h>

namespace halvic {

namespace {

// The web library sits in the folder this library was loaded from.
QString webLibraryPath()
{
    Dl_info info{};
    QString folder;
    if (dladdr(reinterpret_cast<void *>(&webLibraryPath), &info) != 0 && info.dli_fname)
        folder = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QDir(folder).filePath(QStringLiteral("libHalvicEmailWeb.so"));
}

// Qt 6.4's web engine module registers some of its value types in a way its own QML engine
// warns about ("QWebEngineLoadingInfo is neither a QObject, nor default- and copy-constructible.
// You should not use it as a QML type."), once per type, whenever the module is first imported.
// The lines say nothing about this program and hid its real warnings: they alone are dropped.
QtMessageHandler previousHandler = nullptr;

void dropWebEngineTypeNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QWebEngine"))
        && message.endsWith(QLatin1String("You should not use it as a QML type.")))
        return;
    // Qt hands back its default handler when none was installed, so there always is one.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void EmailMailWebEngine::prepareApplication()
{
    // Once per process: a second filter would pass its messages to itself.
    static const bool filtered = [] {
        previousHandler = qInstallMessageHandler(&dropWebEngineTypeNotices);
        return true;
    }();
    Q_UNUSED(filtered)
    // What the engine's own set-up would do if it were loaded now; loaded later, it finds both.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const auto api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

EmailMailWebEngine &EmailMailWebEngine::shared()
{
    static EmailMailWebEngine *const engine = [] {
        QLibrary library(webLibraryPath());
        using Make = EmailMailWebEngine *(*)();
        const auto make = reinterpret_cast<Make>(library.resolve("halvicEmailMailWebEngine"));
        if (!make)
            qFatal("halvic email cannot show mail: its web library did not load (%s)",
                   qPrintable(library.errorString()));
        // The library stays loaded for the life of the process.
        return make();
    }();
    return *engine;
}

} // namespace halvic
