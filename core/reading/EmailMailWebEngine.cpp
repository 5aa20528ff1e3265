#include "core/reading/EmailMailWebEngine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <thread>

// Qt's own setter of the context every other shares with; QtGui exports it for the web engine,
// which sets it the same way when it is set up after the application object.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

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

// The thread that sets the platform's OpenGL up, and the shared context once installed.
struct SharedContextStart
{
    std::thread openGLSetUp;
    QOpenGLContext *context = nullptr;
    // Written by the set-up thread, read once it is joined.
    QByteArray renderer;
    // Whether QSG_RENDER_LOOP was named, empty, by `prepareApplication` (not by the user).
    bool renderLoopReserved = false;
};

SharedContextStart &sharedContextStart()
{
    static SharedContextStart start;
    return start;
}

// As the application object deletes the shared context it made itself: while the platform's
// windowing is still there.
void deleteSharedContext()
{
    SharedContextStart &start = sharedContextStart();
    if (start.openGLSetUp.joinable())
        start.openGLSetUp.join();
    if (start.context && QOpenGLContext::globalShareContext() == start.context)
        qt_gl_set_global_share_context(nullptr);
    delete start.context;
    start.context = nullptr;
}

// The platform's renderer, asked as Qt asks it when it decides whether OpenGL may be used from
// other threads: a context of its own on an offscreen surface, on this same thread.
QByteArray queryOpenGLRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return {};
    const GLubyte *name = context.functions()->glGetString(GL_RENDERER);
    QByteArray renderer = name ? QByteArray(reinterpret_cast<const char *>(name)) : QByteArray();
    context.doneCurrent();
    return renderer;
}

} // namespace

void EmailMailWebEngine::prepareApplication(SharedContext shared)
{
    // Named now, while this is the only thread: once threads run, the variable may only be
    // changed in place (a new name can move the environment under another thread's getenv).
    if (shared == SharedContext::madeBeforeFirstWindow && !qEnvironmentVariableIsSet("QSG_RENDER_LOOP")) {
        qputenv("QSG_RENDER_LOOP", QByteArray());
        sharedContextStart().renderLoopReserved = true;
    }
    // Once per process: a second filter would pass its messages to itself.
    static const bool filtered = [] {
        previousHandler = qInstallMessageHandler(&dropWebEngineTypeNotices);
        return true;
    }();
    Q_UNUSED(filtered)
    // What the engine's own set-up would do if it were loaded now; loaded later, it finds both
    // (the shared context, made later, is installed by `installSharedContext`).
    if (shared == SharedContext::madeWithApplication)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const auto api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void EmailMailWebEngine::startSharedContext()
{
    SharedContextStart &start = sharedContextStart();
    if (start.openGLSetUp.joinable() || start.context || QOpenGLContext::globalShareContext())
        return;
    qAddPostRoutine(&deleteSharedContext);
    // The platform sets its OpenGL up (loads the driver, opens its screen) on the first question
    // about it: asked here, the question takes that time off the thread that makes the window.
    // The context itself is made later, in a few milliseconds, on the application's thread.
    start.openGLSetUp = std::thread([&start] {
        QOpenGLContext::supportsThreadedOpenGL();
        start.renderer = queryOpenGLRenderer();
    });
}

void EmailMailWebEngine::installSharedContext()
{
    SharedContextStart &start = sharedContextStart();
    if (!start.openGLSetUp.joinable())
        return;
    start.openGLSetUp.join();
    // Mesa's software rasterisers crash now and then when two windows' render threads draw at
    // once (a segmentation fault inside the driver, a draw of one window against a clear of the
    // other; at the end of a frame, under QRhi::endFrame). It is rarer with each thread's own heap
    // than with one heap for all, but not gone: where OpenGL is drawn on the CPU anyway, the
    // windows draw on this thread, in turn.
    // Qt reads the variable when the first window is made, which is after this.
    const bool loopChosenOutside = qEnvironmentVariableIsSet("QSG_RENDER_LOOP") && !start.renderLoopReserved;
    if (isSoftwareRasteriser(start.renderer) && !loopChosenOutside)
        qputenv("QSG_RENDER_LOOP", QByteArrayLiteral("basic"));
    // As the application object makes it: the default format, installed even where OpenGL is
    // missing (it is then not valid, and the web engine draws without it).
    start.context = new QOpenGLContext;
    start.context->setFormat(QSurfaceFormat::defaultFormat());
    start.context->create();
    // The web engine and every window's context find it there. (Qt's attribute for it is read
    // only as the application object is made: the engine needs the context, not the attribute.)
    qt_gl_set_global_share_context(start.context);
}

bool EmailMailWebEngine::isSoftwareRasteriser(QByteArrayView renderer)
{
    // Mesa's (llvmpipe, softpipe and the old swrast), and the one of Windows' WSL
    // passthrough; a GPU driver built with LLVM names it too, so "llvmpipe" is matched whole.
    static constexpr QByteArrayView software[] = {"llvmpipe", "softpipe", "Software Rasterizer", "swrast",
                                                  "Microsoft Basic Render Driver"};
    return std::any_of(std::begin(software), std::end(software),
                       [renderer](QByteArrayView name) { return renderer.contains(name); });
}

QByteArray EmailMailWebEngine::openGLRenderer()
{
    const SharedContextStart &start = sharedContextStart();
    return start.openGLSetUp.joinable() ? QByteArray() : start.renderer;
}

EmailMailWebEngine &EmailMailWebEngine::shared()
{
    installSharedContext();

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
