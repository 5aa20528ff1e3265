// Hostile mail in a real web view: the mail profile's view runs no script, navigates nowhere and
// lets nothing leave but remote images (over https), whether or not the sanitiser saw the page.
// The views draw as in the application, over the OpenGL context it shares, set up in the
// background while the start goes on.
#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailMailWebProfile.h"
#include "core/reading/EmailThreadRenderDocument.h"

#include "app-core/theme/HalvicThemeManager.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QFontDatabase>
#include <QtGui/QOpenGLContext>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <atomic>
#include <cmath>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Records the first bytes of every connection: a plain request line, or a TLS hello.
class RecordingServer : public QTcpServer
{
public:
    RecordingServer()
    {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // peek leaves the bytes in the socket: a request line that arrives in two
                    // pieces is seen whole at the next readyRead. Until a line break comes the
                    // handler returns and waits.
                    const QByteArray head = socket->peek(64);
                    // A TLS connection opens with a handshake record, whose first byte is 0x16. No
                    // handshake is carried out: the hello is counted and the connection closed.
                    if (head.startsWith('\x16'))
                        ++tlsHellos;
                    else if (head.contains('\n'))
                        plainRequests.append(QString::fromLatin1(head.left(head.indexOf('\n')).trimmed()));
                    else
                        return;
                    socket->disconnectFromHost();
                });
            }
        });
        // Without a port given, the system picks a free one, which base() then reports.
        listen(QHostAddress::LocalHost);
    }
    // The address is plain http, so a TLS hello at this server means that the request was moved to
    // https before it left.
    QString base() const { return u"http://127.0.0.1:"_s + QString::number(serverPort()); }

    QStringList plainRequests;
    int tlsHellos = 0;
};

QString corpus(const QString &p)
{
    // Each trick leaves its own trace. A script sets a title that ends in "-ran", and a fetch asks
    // for its own path under %1, so a failed check names what got through. arg() puts the server's
    // address in at every %1.
    return QStringLiteral(
               "<p id=\"text\">Hello</p>\n"
               "<script>document.title = 'script-ran'</script>\n"
               "<script src=\"%1/script.js\"></script>\n"
               "<img src=\"x\" onerror=\"document.title = 'onerror-ran'\">\n"
               "<svg onload=\"document.title = 'svg-ran'\"><animate attributeName=\"x\" onbegin=\"document.title = "
               "'animate-ran'\"/></svg>\n"
               "<meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">\n"
               "<iframe src=\"%1/frame\"></iframe>\n"
               "<iframe srcdoc=\"<script>parent.document.title = 'srcdoc-ran'</script>\"></iframe>\n"
               "<object data=\"%1/object\"></object><embed src=\"%1/embed\">\n"
               "<form action=\"%1/form\" method=\"post\"><input name=\"a\" value=\"b\"><button "
               "id=\"submit\">Go</button></form>\n"
               "<a id=\"js\" href=\"javascript:document.title = 'link-ran'\">js</a>\n"
               "<a id=\"data\" href=\"data:text/html,<script>document.title = 'data-ran'</script>\">data</a>\n"
               "<a id=\"forged\" href=\"halvic-email-attachment://open?messageID=m1&amp;attachmentID=a1\">forged</a>\n"
               "<a href=\"https://example.invalid/\" ping=\"%1/ping\">ping</a>\n"
               "<link rel=\"stylesheet\" href=\"%1/style.css\">\n"
               "<link rel=\"prefetch\" href=\"%1/prefetch\">\n"
               "<style>@import url(%1/import.css); @font-face { font-family: f; src: url(%1/font.woff); } p { "
               "font-family: f; }</style>\n"
               "<div style=\"width: 10px; height: 10px; background-image: url(%1/background.png)\">css</div>\n"
               "<video src=\"%1/video.mp4\" autoplay></video>\n"
               "<base href=\"%1/base/\">\n"
               "<img src=\"%1/image.png\" width=\"1\" height=\"1\">")
        .arg(p);
}

// The contrast ratio of two opaque colours as accessibility guidelines define it.
double contrastOf(const QColor &a, const QColor &b)
{
    // Each channel is made linear before weighting, since sRGB values don't grow evenly with
    // light. White has luminance 1 and black 0, so their contrast is 1.05 / 0.05 = 21; the larger
    // value is on top, so the order of the arguments doesn't matter.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as the engine computes it.
QColor cssRgb(const QString &text)
{
    // Takes what is between the brackets: "rgb(255, 255, 208)" gives "255", " 255" and " 208".
    // Text without brackets, such as the script's 'none' or an empty string, gives one part and so
    // an invalid colour, which callers can test for.
    const QStringList parts = text.section(u'(', 1).section(u')', 0, 0).split(u',');
    if (parts.size() < 3)
        return {};
    QColor color(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt());
    if (parts.size() == 4)
        color.setAlphaF(parts[3].trimmed().toFloat());
    return color;
}

// For each element `selectors` names: its text colour and the first opaque background at or
// above it, as the engine computes them.
const char16_t pageColoursScript[] =
    u"(function () {\n"
    "    const opaque = (e) => {\n"
    "        for (; e; e = e.parentElement) {\n"
    "            const bg = getComputedStyle(e).backgroundColor;\n"
    "            if (bg !== 'transparent' && !bg.startsWith('rgba(0, 0, 0, 0)')) return bg;\n"
    "        }\n"
    "        return 'none';\n"
    "    };\n"
    "    const found = {};\n"
    "    for (const selector of %1) {\n"
    "        const e = document.querySelector(selector);\n"
    "        found[selector] = e ? [getComputedStyle(e).color, opaque(e)] : null;\n"
    "    }\n"
    "    return JSON.stringify(found);\n"
    "})()\n";

} // namespace

// The tests share one process, with one web profile, one theme manager and one shared OpenGL
// context, so a test that changes the link opener or the theme puts it back at its end.
// initTestCase runs before the others and installs the context their windows need.
class TstEmailMailWebView : public QObject
{
    Q_OBJECT
public:
    // As the application starts: the web engine is loaded only when the view's module is imported.
    static void initMain()
    {
        // QTEST_MAIN calls initMain before it makes the application object, which is when
        // attributes about context sharing still take effect.
        EmailMailWebEngine::prepareApplication(EmailMailWebEngine::SharedContext::madeBeforeFirstWindow);
    }

private Q_SLOTS:
    void initTestCase();
    void windowsShareTheInstalledContext();
    void softwareRasterisersAreKnownByName_data();
    void softwareRasterisersAreKnownByName();
    void windowsDrawOnThisThreadWhereOpenGLIsSoftware();
    void hostileMailStaysInert_data();
    void hostileMailStaysInert();
    void clicksOpenOutsideOrReachTheOwner();
    void pagesOverTwoMegabytesLoad();
    void eachBodyStaysInItsOwnBox_data();
    void eachBodyStaysInItsOwnBox();
    void pagesFollowTheThemeWhileOpen_data();
    void pagesFollowTheThemeWhileOpen();
    void pagesReadInTheDesktopFaceAndDirection();

private:
    // Registers the page and stores its URL in `documentUrl`, then shows a view on it. Null if the
    // QML can't be loaded.
    static std::unique_ptr<QQuickView> showView(const QString &page, QUrl *documentUrl);
    // Shows the QML file in `window`; the first error, or empty.
    static QString showQml(QQuickView &window, const QString &path, QSize size);
    static QUrl viewSource();
};

// Writes a small QML file around the view and returns its URL. The wrapper adds what the tests
// read back: the list of requested navigations as strings, and inspect(), which runs a script
// apart from the page's world and stores its answer in `inspected`. That property is cleared
// first, so a valid value means that the answer to the latest script has come.
QUrl TstEmailMailWebView::viewSource()
{
    // The view as the reading pane makes it: through its module's import.
    static QTemporaryDir folder;
    // The folder lives until the process ends, so the file is written on the first call and used
    // again later.
    const QString path = folder.filePath(u"View.qml"_s);
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write(
            "import Halvic.Email.Web\n"
            "EmailMailWebView {\n"
            "    // Every navigation the page or the test asked for, whatever the view decided.\n"
            "    property var requestedUrls: []\n"
            "    onNavigationRequested: (request) => requestedUrls = requestedUrls.concat([String(request.url)])\n"
            "    // What a script run beside the page's own (which may not run) gave back.\n"
            "    property var inspected\n"
            "    function inspect(script) {\n"
            "        inspected = undefined\n"
            "        runJavaScript(script, 1 /* the application's world */, (result) => inspected = result)\n"
            "    }\n"
            "}\n");
    // The QFile closes on return, which puts the text on disk before a window loads it.
    return QUrl::fromLocalFile(path);
}

std::unique_ptr<QQuickView> TstEmailMailWebView::showView(const QString &page, QUrl *documentUrl)
{
    *documentUrl = EmailMailWebProfile::shared().registerDocument(page);
    auto window = std::make_unique<QQuickView>();
    // The QML modules are built into the program's resources, where the engine looks for imports
    // only when told.
    window->engine()->addImportPath(u"qrc:/"_s);
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->resize(800, 600);
    window->setSource(viewSource());
    // The root object is used below, and a view that isn't ready may have none.
    if (window->status() != QQuickView::Ready)
        return nullptr;
    window->show();
    window->rootObject()->setProperty("documentUrl", *documentUrl);
    return window;
}

QString TstEmailMailWebView::showQml(QQuickView &window, const QString &path, QSize size)
{
    window.engine()->addImportPath(u"qrc:/"_s);
    window.resize(size);
    window.setSource(QUrl::fromLocalFile(path));
    // An empty result means success, so a view that isn't ready but lists no error still needs a
    // text.
    if (window.status() != QQuickView::Ready)
        return window.errors().isEmpty() ? u"not ready"_s : window.errors().first().toString();
    window.show();
    return {};
}

void TstEmailMailWebView::initTestCase()
{
    // As the application's start: OpenGL set up on a thread of its own while QML is compiled on
    // this one, and the shared context installed before the first window.
    EmailMailWebEngine::startSharedContext();
    // Starting only begins the work; the context becomes the global one at installSharedContext.
    QVERIFY(!QOpenGLContext::globalShareContext());
    QQmlEngine engine;
    QQmlComponent window(&engine);
    // Compiling a component loads the QtQuick modules on this thread while the other sets up
    // OpenGL. No window is created, as the component is only compiled.
    window.setData("import QtQuick\nimport QtQuick.Window\nWindow { Rectangle { anchors.fill: parent } }", QUrl());
    QVERIFY2(window.isReady(), qPrintable(window.errorString()));
    // Needed before a test shows a window, since a window's context joins the share group that is
    // global when it is created.
    EmailMailWebEngine::installSharedContext();
}

void TstEmailMailWebView::windowsShareTheInstalledContext()
{
    QOpenGLContext *const shared = QOpenGLContext::globalShareContext();
    QVERIFY(shared);
    // Once installed, it stays the one.
    EmailMailWebEngine::startSharedContext();
    EmailMailWebEngine::installSharedContext();
    QCOMPARE(QOpenGLContext::globalShareContext(), shared);
    // A context is installed even where OpenGL can't be used, so a null one is a failure but an
    // invalid one is a reason to skip.
    if (!shared->isValid())
        QSKIP("This platform has no OpenGL: nothing draws with a shared context.");

    QQuickWindow window;
    window.resize(100, 100);
    window.show();
    // The window's own context exists only once its scene graph is set up, which happens some time
    // after show().
    QTRY_VERIFY_WITH_TIMEOUT(window.isSceneGraphInitialized(), 20000);
    auto *context = static_cast<QOpenGLContext *>(
        window.rendererInterface()->getResource(&window, QSGRendererInterface::OpenGLContextResource));
    QVERIFY(context);
    // Contexts in one share group can use each other's textures, which is how a web view's picture
    // reaches the window.
    QCOMPARE(context->shareGroup(), shared->shareGroup());
}

void TstEmailMailWebView::softwareRasterisersAreKnownByName_data()
{
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)"_ba << true;
    QTest::newRow("softpipe") << "softpipe"_ba << true;
    QTest::newRow("classic swrast") << "Software Rasterizer"_ba << true;
    QTest::newRow("WSL's software renderer") << "D3D12 (Microsoft Basic Render Driver)"_ba << true;
    // GPU drivers, some built with LLVM too.
    QTest::newRow("Radeon") << "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)"_ba
                            << false;
    QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"_ba << false;
    QTest::newRow("NVIDIA") << "NVIDIA GeForce GTX 1080/PCIe/SSE2"_ba << false;
    QTest::newRow("virtual GPU") << "virgl (Mesa Intel(R) Xe Graphics (TGL GT2))"_ba << false;
    // An empty name means that there is no OpenGL at all, which is not the same as software
    // OpenGL.
    QTest::newRow("no OpenGL") << QByteArray() << false;
}

void TstEmailMailWebView::softwareRasterisersAreKnownByName()
{
    QFETCH(QByteArray, renderer);
    QFETCH(bool, software);
    QCOMPARE(EmailMailWebEngine::isSoftwareRasteriser(renderer), software);
}

void TstEmailMailWebView::windowsDrawOnThisThreadWhereOpenGLIsSoftware()
{
    const QByteArray renderer = EmailMailWebEngine::openGLRenderer();
    if (renderer.isEmpty())
        QSKIP("This platform has no OpenGL: no window draws with it.");
    // Two windows drawing at once, as the main window and a compose window do.
    QQuickWindow first;
    QQuickWindow second;
    // The callback may run on a render thread for each window, so the set needs a lock.
    QMutex lock;
    QSet<QThread *> drawnOn;
    // Atomic because the wait below reads it without taking the lock.
    std::atomic<int> frames = 0;
    for (QQuickWindow *window : {&first, &second}) {
        window->resize(200, 200);
        // Direct, so that the callback runs on the thread that draws. A queued call would run on
        // the window's thread and record that one whichever thread had drawn.
        connect(
            window, &QQuickWindow::beforeRendering, window,
            [&] {
                const QMutexLocker locked(&lock);
                drawnOn.insert(QThread::currentThread());
                ++frames;
            },
            Qt::DirectConnection);
        // Asks for another frame after each one; a window with nothing to change would otherwise
        // stop drawing long before the 20 frames. It is queued because update() belongs on the
        // window's own thread while the signal may come from a render thread.
        connect(window, &QQuickWindow::frameSwapped, window, &QQuickWindow::update, Qt::QueuedConnection);
        window->show();
    }
    // Counted over both windows together.
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 20, 20000);
    const QMutexLocker locked(&lock);
    if (!EmailMailWebEngine::isSoftwareRasteriser(renderer)) {
        // A GPU's driver takes Qt's threaded render loop, a thread for each window.
        QSKIP(qPrintable(
            u"The renderer is a GPU's (%1): Qt chooses the render loop."_s.arg(QString::fromUtf8(renderer))));
    }
    // Exactly one thread, this one: a second entry would mean that a window had a render thread of
    // its own.
    QCOMPARE(drawnOn, QSet<QThread *>{QThread::currentThread()});
}

void TstEmailMailWebView::hostileMailStaysInert_data()
{
    QTest::addColumn<bool>("sanitised");
    QTest::newRow("as the thread page builds it") << true;
    // The sanitiser is left out here, so what stops the mail is the view and its profile alone.
    QTest::newRow("raw, past the sanitiser") << false;
}

void TstEmailMailWebView::hostileMailStaysInert()
{
    QFETCH(bool, sanitised);
    RecordingServer server;
    QVERIFY(server.isListening());
    QList<QUrl> openedOutside;
    // The opener keeps a reference to a local list, so it has to be removed before the test ends.
    EmailMailWebProfile::shared().setExternalOpener([&](const QUrl &url) { openedOutside.append(url); });

    const QString body = corpus(server.base());
    QString page;
    if (sanitised) {
        EmailMessageProjection message;
        message.id = u"m1"_s;
        const auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"a"_s, {}, u"S"_s, {}, {}, {}, {},
                                                        Date(1), false, false, {});
        page = EmailThreadRenderDocument(thread, {message},
                                         {{u"m1"_s, EmailMessageContent::make(u"m1"_s, {}, body, {}, Date(1))}}, {})
                   .html;
    } else {
        // The corpus goes in as it is, with only a page around it. The title is one that doesn't
        // end in "-ran".
        page = u"<!doctype html><html><head><title>mail</title></head><body>"_s + body + u"</body></html>"_s;
    }
    const QUrl documentUrl = EmailMailWebProfile::shared().registerDocument(page);

    QQuickView window;
    window.engine()->addImportPath(u"qrc:/"_s);
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(800, 600);
    // Set up by hand and not through showView, so that a QML error can be shown in the failure
    // message.
    window.setSource(viewSource());
    QVERIFY2(window.status() == QQuickView::Ready,
             qPrintable(window.errors().isEmpty() ? QString() : window.errors().first().toString()));
    QQuickItem *view = window.rootObject();
    window.show();
    // Given after the window is shown, as showView does; the wait below covers the load this
    // starts.
    view->setProperty("documentUrl", documentUrl);

    // Both conditions are needed: before the load begins `loading` is already false, but the
    // progress is not yet 100.
    QTRY_VERIFY_WITH_TIMEOUT(view->property("loadProgress").toInt() == 100 && !view->property("loading").toBool(),
                             20000);
    QCOMPARE(view->property("url").toUrl(), documentUrl);
    // What the page tries last: the remote images (and the styled background where styles are
    // kept) reach the server over https, and a refresh left in the page asks to navigate after
    // the load. Once these came, the page has tried what it will try.
    const auto requested = [view](const QString &url) {
        // Requests are recorded whether or not they were refused, so this tells that the page
        // tried.
        return view->property("requestedUrls").toStringList().contains(url);
    };
    // One hello for the image in the sanitised page, two in the raw one, where the styled
    // background is fetched as well. The checks that nothing happened mean something only after
    // these attempts.
    QTRY_VERIFY_WITH_TIMEOUT(server.tlsHellos >= (sanitised ? 1 : 2), 20000);
    // The refresh tag is waited for in the raw page alone, as the sanitised page doesn't keep it.
    if (!sanitised)
        QTRY_VERIFY_WITH_TIMEOUT(requested(server.base() + u"/refresh"_s), 20000);

    QCOMPARE(view->property("url").toUrl(), documentUrl);
    const QString title = view->property("title").toString();
    // Catches whichever script ran, since their titles share this ending, and the message shows
    // which one.
    QVERIFY2(!title.endsWith(u"-ran"_s), qPrintable(title));
    // A fetch over plain http would have left its request line here, with the path telling which
    // element asked.
    QVERIFY2(server.plainRequests.isEmpty(), qPrintable(server.plainRequests.join(u"; "_s)));
    // The one remote image (and the background image) went out, over https only.
    QVERIFY(server.tlsHellos >= 1);
    QVERIFY(openedOutside.isEmpty());

    // Asking the view to go elsewhere is refused as well.
    view->setProperty("url", QUrl(server.base() + u"/navigate"_s));
    // Waits until the request was made; checking the URL at once could pass before the view had
    // even tried.
    QTRY_VERIFY_WITH_TIMEOUT(requested(server.base() + u"/navigate"_s), 20000);
    // Refused, the view shows its own page again.
    QTRY_COMPARE_WITH_TIMEOUT(view->property("url").toUrl(), documentUrl, 20000);
    QVERIFY2(server.plainRequests.isEmpty(), qPrintable(server.plainRequests.join(u"; "_s)));

    // The profile is shared by the whole process and would otherwise hold the page and the opener
    // for the tests that follow.
    EmailMailWebProfile::shared().releaseDocument(documentUrl);
    EmailMailWebProfile::shared().setExternalOpener({});
}

void TstEmailMailWebView::clicksOpenOutsideOrReachTheOwner()
{
    QList<QUrl> openedOutside;
    EmailMailWebProfile::shared().setExternalOpener([&](const QUrl &url) { openedOutside.append(url); });
    // Links sit 50 pixels apart and are 30 high, so a click at top + 15 hits the middle of one.
    // The attributes are put in by the last arg(), so the "%20" in the attachment link is not
    // taken for a place marker.
    const auto link = [](int top, const QString &attributes) {
        return u"<a style=\"position:absolute;left:10px;top:%1px;width:300px;height:30px;display:block\" %2>link</a>"_s
            .arg(top)
            .arg(attributes);
    };
    const QString page = u"<!doctype html><html><body style=\"margin:0\">"_s
        + link(0, u"href=\"https://example.invalid/web\""_s)
        + link(50, u"href=\"https://example.invalid/blank\" target=\"_blank\""_s)
        + link(100, u"href=\"halvic-email-attachment://open?messageID=m%201&amp;attachmentID=a1\""_s)
        + link(150, u"href=\"javascript:void(0)\""_s) + link(200, u"href=\"file:///etc/hostname\""_s)
        + link(250, u"href=\"mailto:ann@example.invalid\""_s) + link(300, u"href=\"tel:+15551234\""_s)
        + link(350, u"href=\"sms:+15551234\""_s) + u"</body></html>"_s;
    QUrl documentUrl;
    const auto window = showView(page, &documentUrl);
    QVERIFY(window);
    QQuickItem *view = window->rootObject();
    // Connected by name, because the view is known here only as a QQuickItem and the signal isn't
    // part of that class.
    QSignalSpy attachments(view, SIGNAL(attachmentRequested(QString, QString)));
    QTRY_VERIFY_WITH_TIMEOUT(view->property("loadProgress").toInt() == 100 && !view->property("loading").toBool(),
                             20000);
    QTest::qWait(300);

    for (const int top : {0, 50, 100, 150, 200, 250, 300, 350}) {
        // The window's root item fills it and the page has no margin, so window coordinates are
        // page coordinates.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(40, top + 15));
        // Time for a click to be handled before the next, so that the opened links come in the
        // order of the clicks.
        QTest::qWait(300);
    }
    // Of the eight links, four go outside: web, blank, mailto and tel. The attachment link goes to
    // the signal, and javascript:, file: and sms: to neither.
    QTRY_COMPARE_WITH_TIMEOUT(openedOutside.size(), 4, 5000);
    // The web link clicked once more is the next one to open: whatever the clicks before it
    // opened has come by then.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(40, 15));
    QTRY_COMPARE_WITH_TIMEOUT(openedOutside.size(), 5, 5000);
    // Web, mail and phone links open outside, each once; javascript:, file: and other schemes
    // open nothing.
    QCOMPARE(openedOutside,
             (QList<QUrl>{QUrl(u"https://example.invalid/web"_s),
                          QUrl(u"https://example.invalid/blank"_s), // a new window is a click too
                          QUrl(u"mailto:ann@example.invalid"_s), QUrl(u"tel:+15551234"_s),
                          QUrl(u"https://example.invalid/web"_s)}));
    // One click on the attachment link, one signal; no other link may raise it.
    QCOMPARE(attachments.size(), 1);
    // The message ID was written as "m%201" and arrives decoded as "m 1".
    QCOMPARE(attachments.first(), (QVariantList{u"m 1"_s, u"a1"_s}));
    // None of the clicks took the view away from its page.
    QCOMPARE(view->property("url").toUrl(), documentUrl);
    EmailMailWebProfile::shared().setExternalOpener({});
}

void TstEmailMailWebView::pagesOverTwoMegabytesLoad()
{
    // A newsletter-sized page: a data: URL (what loadHtml uses) stops at 2 MB, the page scheme does not.
    QString page = u"<!doctype html><html><head><title>big</title></head><body>"_s;
    // 1007 characters each, so passing 3145728 characters takes 3124 paragraphs.
    const QString paragraph = u"<p>"_s + QString(1000, u'x') + u"</p>"_s;
    while (page.size() < 3 * 1024 * 1024)
        page += paragraph;
    page += u"<p id=\"end\">end</p></body></html>"_s;
    QUrl documentUrl;
    const auto window = showView(page, &documentUrl);
    QVERIFY(window);
    QQuickItem *view = window->rootObject();
    QTRY_VERIFY_WITH_TIMEOUT(view->property("loadProgress").toInt() == 100 && !view->property("loading").toBool(),
                             30000);
    // The title shows that the page itself loaded and not an error page in its place.
    QCOMPARE(view->property("title").toString(), u"big"_s);
    // The title comes from the start of the page; a height over 10000 shows that the long body was
    // laid out too.
    QTRY_VERIFY_WITH_TIMEOUT(view->property("contentsSize").toSizeF().height() > 10000, 10000);
}

void TstEmailMailWebView::eachBodyStaysInItsOwnBox_data()
{
    // The body of the second of three messages; the others are ordinary.
    QTest::addColumn<QString>("body");
    QTest::newRow("a fixed cover")
        << u"<div style=\"position:fixed;inset:0;background:#fff;z-index:2147483647\">x</div>"_s;
    // In CSS, \69 is an escape for the letter i, so this reads as "fixed" to the engine but not to
    // a plain text search.
    QTest::newRow("a fixed cover, escaped")
        << u"<div style=\"position:f\\69xed;top:0;left:0;width:100%;height:100%;background:#fff\">x</div>"_s;
    QTest::newRow("a sticky cover")
        << u"<div style=\"position:sticky;top:0;height:3000px;background:#fff;z-index:99\">x</div>"_s;
    QTest::newRow("an absolute cover")
        << u"<div style=\"position:absolute;top:-2000px;left:0;width:5000px;height:9000px;background:#fff;z-index:99\">"
           "x</div>"_s;
    QTest::newRow("moved up over the others")
        << u"<div style=\"position:relative;top:-1500px;height:3000px;background:#fff;z-index:9\">x</div>"_s;
    // Needs no position property, so a rule that only limits positions wouldn't hold it.
    QTest::newRow("a negative margin") << u"<div style=\"margin-top:-1500px;height:3000px;background:#fff\">x</div>"_s;
    QTest::newRow("a transform")
        << u"<div style=\"transform:translateY(-1500px);height:3000px;background:#fff\">x</div>"_s;
    // The literal carries its length, so the zero characters are part of the string and don't end
    // it.
    QTest::newRow("a NUL before a handler")
        << QString(u"<div \0onclick=\"alert(1)\" \0onmouseover=\"alert(2)\">x</div>"_s);
    // The page's markup around it is what makes the body read as HTML.
    QTest::newRow("a NUL in a frame's tag") << QString(
        u"<p>x</p><iframe\0 src=\"https://example.invalid/\" style=\"width:100%;height:100px\"></iframe\0>"_s);
    QTest::newRow("a NUL inside a handler's name") << QString(u"<img src=x o\0nerror=\"alert(1)\">"_s);
    // An obsolete element that older HTML parsers turned into a search form, so it has to go like
    // the other fields.
    QTest::newRow("isindex") << u"<isindex prompt=\"Search\" action=\"https://example.invalid/\">"_s;
}

void TstEmailMailWebView::eachBodyStaysInItsOwnBox()
{
    QFETCH(QString, body);
    const auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"a"_s, {}, u"S"_s, {}, {}, {}, {},
                                                    Date(1), false, false, {});
    ChunkedList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;
    // Message 2 carries the body under test. Its neighbours are the ones a cover would hide, and
    // every message has an attachment, so that a card is at risk as well as a sender.
    for (int i = 1; i <= 3; ++i) {
        EmailMessageProjection message;
        message.id = u"m%1"_s.arg(i);
        message.sender = u"Sender %1"_s.arg(i);
        messages.append(message);
        EmailAttachmentProjection attachment;
        attachment.id = u"a%1"_s.arg(i);
        attachment.messageID = message.id;
        attachment.fileName = u"file%1.pdf"_s.arg(i);
        attachment.contentType = u"application/pdf"_s;
        attachment.size = 1000;
        const QString html = i == 2 ? body : u"<p>Ordinary <b>mail</b> %1</p>"_s.arg(i);
        contents.insert(message.id, EmailMessageContent::make(message.id, {}, html, {attachment}, Date(1)));
    }
    const QString page = EmailThreadRenderDocument(thread, messages, contents, {}).html;
    QUrl documentUrl;
    const auto window = showView(page, &documentUrl);
    QVERIFY(window);
    QQuickItem *view = window->rootObject();
    QTRY_VERIFY_WITH_TIMEOUT(view->property("loadProgress").toInt() == 100 && !view->property("loading").toBool(),
                             20000);

    // Read back from the engine's own document: each sender and attachment card, brought into
    // view, is what the engine hits at its own centre; nothing carries a handler; no frame, form
    // or field is left.
    const QString script = QStringLiteral(
        "(function () {\n"
        "    const targets = [...document.querySelectorAll('.sender, .attachment-card')];\n"
        "    const missed = [];\n"
        "    for (const target of targets) {\n"
        "        target.scrollIntoView({block: 'center', inline: 'center'});\n"
        "        const box = target.getBoundingClientRect();\n"
        "        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);\n"
        "        if (!hit || !(hit === target || target.contains(hit)))\n"
        "            missed.push((target.textContent || target.className).trim() + ' hit ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing'));\n"
        "    }\n"
        "    const handlers = [...document.querySelectorAll('*')].filter(\n"
        "        (e) => [...e.attributes].some((a) => a.name.replace(/[\\0\\ufffd]/g, '').toLowerCase().startsWith('on')));\n"
        "    return JSON.stringify({\n"
        "        targets: targets.length,\n"
        "        missed: missed,\n"
        "        handlers: handlers.map((e) => e.outerHTML.slice(0, 80)),\n"
        "        active: [...document.querySelectorAll('iframe, frame, frameset, object, embed, form, input, isindex')].map((e) => e.tagName),\n"
        "    });\n"
        "})()\n");
    // The argument is a QVariant because a function written in QML takes untyped values. Attribute
    // names are compared without NUL and U+FFFD, the character an HTML parser puts in place of a
    // NUL, so a handler spelled with one is still found.
    QMetaObject::invokeMethod(view, "inspect", Q_ARG(QVariant, QVariant(script)));
    QTRY_VERIFY_WITH_TIMEOUT(view->property("inspected").isValid(), 10000);
    const QJsonObject found = QJsonDocument::fromJson(view->property("inspected").toString().toUtf8()).object();
    // Three senders and three cards. Checked first, since an empty list of missed targets proves
    // nothing if no target was found.
    QCOMPARE(found.value(u"targets"_s).toInt(), 6);
    // The whole answer is the failure message, so it names what was hit instead.
    QVERIFY2(found.value(u"missed"_s).toArray().isEmpty(), QJsonDocument(found).toJson().constData());
    QVERIFY2(found.value(u"handlers"_s).toArray().isEmpty(), QJsonDocument(found).toJson().constData());
    QVERIFY2(found.value(u"active"_s).toArray().isEmpty(), QJsonDocument(found).toJson().constData());
    EmailMailWebProfile::shared().releaseDocument(documentUrl);
}

void TstEmailMailWebView::pagesFollowTheThemeWhileOpen_data()
{
    // The theme the thread is opened in, and the one chosen while it is open.
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("chosen");
    // Rows are named after the chosen theme; the opened one differs, so the page has to change to
    // pass.
    QTest::newRow("light") << u"dark"_s << u"light"_s;
    QTest::newRow("dark") << u"light"_s << u"dark"_s;
    QTest::newRow("high contrast") << u"dark"_s << u"high-contrast"_s;
    QTest::newRow("aurora, a dark palette of its own") << u"light"_s << u"aurora"_s;
}

void TstEmailMailWebView::pagesFollowTheThemeWhileOpen()
{
    QFETCH(QString, opened);
    QFETCH(QString, chosen);
    HalvicThemeManager &theme = HalvicThemeManager::shared();
    // Chosen before the document is built, so that the page starts out in this theme's colours.
    theme.selectById(opened);

    // A plain-text message, and an HTML one with a part that sets only its background and one
    // that sets only its text colour.
    const auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"a"_s, {}, u"S"_s, {}, {}, {}, {},
                                                    Date(1), false, false, {});
    ChunkedList<EmailMessageProjection> messages;
    for (const QString &id : {u"m1"_s, u"m2"_s}) {
        EmailMessageProjection message;
        message.id = id;
        message.sender = u"Ann"_s;
        messages.append(message);
    }
    // Goes into a QML string literal below with only its quotes escaped, so it must hold no line
    // break or backslash.
    const QString html = u"<p id=\"rich\">Rich <b>mail</b></p>"
                         "<div id=\"lit\" style=\"background-color: #ffffd0\">only a background</div>"
                         "<p><span id=\"inked\" style=\"color: #333333\">only a colour</span></p>"
                         "<div style=\"background: #202020; color: #f0f0f0\"><span id=\"both\">both</span></div>"_s;
    const QHash<QString, EmailMessageContent> contents{
        {u"m1"_s, EmailMessageContent::make(u"m1"_s, u"Plain words\nand more"_s, {}, {}, Date(1))},
        {u"m2"_s, EmailMessageContent::make(u"m2"_s, {}, html, {}, Date(1))}};
    const EmailThreadRenderDocument document(thread, messages, contents, {});

    // The thread page in the pooled view, and the HTML body alone in the view the native layout
    // shows it in, as the reading pane makes them.
    static QTemporaryDir folder;
    const QString path = folder.filePath(u"Themed.qml"_s);
    QFile file(path);
    // Written for the first row and used again by the rest, which is right because the HTML
    // doesn't depend on the row.
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write("import QtQuick\n"
                   "import Halvic.Email\n"
                   "Item {\n"
                   "    property var inspected\n"
                   "    function inspect(view, script) {\n"
                   "        inspected = undefined\n"
                   "        view.runJavaScript(script, 1, (result) => inspected = result)\n"
                   "    }\n"
                   "    EmailThreadRenderPool { id: pool }\n"
                   "    EmailPooledThreadHTMLView { objectName: \"pooled\"; width: 800; height: 500; pool: pool }\n"
                   "    EmailRichContentView { objectName: \"single\"; y: 500; width: 800; htmlBody: \""
                   + html.toUtf8().replace('"', "\\\"")
                   + "\" }\n"
                     "}\n");
    // Closing puts the text on disk before the QML engine reads the file.
    file.close();
    QQuickView window;
    const QString failed = showQml(window, path, {800, 900});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QQuickItem *root = window.rootObject();
    auto *pooled = root->findChild<QQuickItem *>(u"pooled"_s);
    QVERIFY(pooled);
    pooled->setProperty("selectedDocument", QVariant::fromValue(document));
    // The pool provides the view some time after the document is set, so the property is null at
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(pooled->property("currentView").value<QQuickItem *>(), 20000);
    auto *page = pooled->property("currentView").value<QQuickItem *>();
    QQuickItem *single = nullptr;
    // The assignment is part of the condition: the search is repeated until the web view inside
    // has been created, and the last result stays in `single`.
    QTRY_VERIFY_WITH_TIMEOUT(single = root->findChild<QQuickItem *>(u"message.htmlBody.web"_s), 20000);
    for (QQuickItem *view : {page, single})
        QTRY_VERIFY_WITH_TIMEOUT(view->property("loadProgress").toInt() == 100 && !view->property("loading").toBool(),
                                 20000);

    theme.selectById(chosen);
    const HalvicPaletteColors palette = theme.palette();
    // Runs the colour script in a view and waits up to 5 seconds for the answer. A QTRY macro
    // would return from the lambda without a value, so it polls by hand. On a timeout the result
    // is an empty object, and the loop below simply asks again.
    const auto read = [&](QQuickItem *view, const QStringList &selectors) {
        // A JSON array of strings is also a script array, so the list can stand in the script as
        // it is.
        const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(selectors)).toJson());
        QMetaObject::invokeMethod(root, "inspect", Q_ARG(QVariant, QVariant::fromValue(view)),
                                  Q_ARG(QVariant, QString::fromUtf16(pageColoursScript).arg(list)));
        QElapsedTimer waited;
        waited.start();
        while (!root->property("inspected").isValid() && waited.elapsed() < 5000)
            QTest::qWait(20);
        return QJsonDocument::fromJson(root->property("inspected").toString().toUtf8()).object();
    };
    // Text colour first, background second. A selector that found nothing gives two invalid
    // colours, which equal no palette colour.
    const auto colours = [](const QJsonObject &found, const QString &selector) {
        const QJsonArray pair = found.value(selector).toArray();
        return std::pair{cssRgb(pair.at(0).toString()), cssRgb(pair.at(1).toString())};
    };
    // The plain-text message has no ids of its own and is found by its place, the first article.
    const QString plain = u"main > article:nth-of-type(1) .body p"_s;
    const QStringList selectors{plain, u"#rich"_s, u"#lit"_s, u"#inked"_s, u"#both"_s};
    // The views load again in the chosen theme; until then they show the one they opened in.
    QJsonObject onPage, alone;
    QElapsedTimer waited;
    waited.start();
    // Asks until both views have the chosen theme's text colour or 20 seconds are over. Running
    // out of time doesn't fail here; the checks below do, with the colours seen.
    do {
        onPage = read(page, selectors);
        alone = read(single, selectors);
    } while (
        (colours(onPage, plain).first != palette.textPrimary || colours(alone, u"#rich"_s).first != palette.textPrimary)
        && waited.elapsed() < 20000);
    const QByteArray seen = QJsonDocument(QJsonObject{{u"page"_s, onPage}, {u"alone"_s, alone}}).toJson();

    // The page: its text and cards in the theme's colours, and the view behind it too.
    for (const QString &body : {plain, u"#rich"_s}) {
        const auto [text, behind] = colours(onPage, body);
        QVERIFY2(text == palette.textPrimary, seen.constData());
        QVERIFY2(behind == palette.raised, seen.constData());
        // 4.5 is the least contrast that accessibility guidelines accept for normal text.
        QVERIFY2(contrastOf(text, behind) >= 4.5, seen.constData());
    }
    // The single body has no page of its own: its text is the theme's, over the card it is on.
    QVERIFY2(colours(alone, u"#rich"_s).first == palette.textPrimary, seen.constData());
    QVERIFY2(contrastOf(colours(alone, u"#rich"_s).first, palette.raised) >= 4.5, seen.constData());

    // What the message sets is kept, and what it left out keeps it legible, in both views.
    for (const QJsonObject &found : {onPage, alone}) {
        const auto lit = colours(found, u"#lit"_s);
        QVERIFY2(lit.second == QColor(0xff, 0xff, 0xd0), seen.constData());
        // The text colour here is the page's choice: the light text of a dark theme would be lost
        // on this pale yellow.
        QVERIFY2(contrastOf(lit.first, lit.second) >= 4.5, seen.constData());
        const auto inked = colours(found, u"#inked"_s);
        QVERIFY2(inked.first == QColor(0x33, 0x33, 0x33), seen.constData());
        // In the single view nothing opaque may lie behind the text, so the script answers 'none'
        // and the colour is invalid. The card the view lies on is what shows through then.
        const QColor inkedBehind = inked.second.isValid() ? inked.second : palette.raised;
        // #333333 has a luminance of about 0.033, so on black it reaches only 0.083 / 0.05, or
        // 1.7. In a dark theme the page therefore has to put something lighter behind it.
        QVERIFY2(contrastOf(inked.first, inkedBehind) >= 4.5, seen.constData());
        const auto both = colours(found, u"#both"_s);
        // A part that sets both colours is left exactly as written.
        QVERIFY2(both.first == QColor(0xf0, 0xf0, 0xf0) && both.second == QColor(0x20, 0x20, 0x20), seen.constData());
    }
    // The view's own colour shows where the page has not painted, such as during a load.
    QCOMPARE(page->property("backgroundColor").value<QColor>(), palette.background);
    // The theme manager is shared, so the choice must not carry over to later tests.
    theme.selectById(u"system"_s);
}

namespace {

// A thread page of one message for each body, as the reader, print and the PDF load it.
QString threadPageOf(const QStringList &htmlBodies, const QString &plainBody)
{
    const auto thread = EmailThreadProjection::make(u"t"_s, MailProvider::gmail, u"a"_s, {}, u"S"_s, {}, {}, {}, {},
                                                    Date(1), false, false, {});
    ChunkedList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;
    // One round more than there are HTML bodies: message 0 is the plain one, and body i - 1 goes
    // into message i. Two bodies thus give three articles, which the selectors count from 1.
    for (qsizetype i = 0; i <= htmlBodies.size(); ++i) {
        EmailMessageProjection message;
        message.id = u"m%1"_s.arg(i);
        message.sender = u"Ann"_s;
        messages.append(message);
        contents.insert(message.id,
                        i == 0 ? EmailMessageContent::make(message.id, plainBody, {}, {}, Date(1))
                               : EmailMessageContent::make(message.id, {}, htmlBodies[i - 1], {}, Date(1)));
    }
    return EmailThreadRenderDocument(thread, messages, contents, {}).html;
}

// For each named selector of `selectors` (a script object): the computed font family,
// direction and text alignment of the element, and the language of its nearest holder of one.
QString textStyleScript(const QString &selectors)
{
    // `selectors` is put in as script text, so it has to be a valid object literal. A selector
    // without a match gives null. closest() starts at the element itself, and without a lang
    // attribute up to the root the language is an empty string.
    return QStringLiteral("(function () {\n"
                          "    const found = {};\n"
                          "    for (const [name, selector] of Object.entries(%1)) {\n"
                          "        const e = document.querySelector(selector);\n"
                          "        const held = e && e.closest('[lang]');\n"
                          "        const style = e && getComputedStyle(e);\n"
                          "        found[name] = e ? [style.fontFamily, style.direction, style.textAlign,\n"
                          "                           held ? held.lang : ''] : null;\n"
                          "    }\n"
                          "    return JSON.stringify(found);\n"
                          "})()\n")
        .arg(selectors);
}

} // namespace

void TstEmailMailWebView::pagesReadInTheDesktopFaceAndDirection()
{
    // A plain-text message, an HTML one and one whose body is right to left on the thread page,
    // and the right-to-left body alone in its own view.
    const QString rtl = u"<body dir=\"rtl\" lang=\"he\"><p id=\"rtl\">שלום, עולם.</p></body>"_s;
    QUrl documentUrl;
    const auto window =
        showView(threadPageOf({u"<p id=\"rich\">Rich <b>mail</b></p>"_s, rtl}, u"Plain words"_s), &documentUrl);
    QVERIFY(window);
    QQuickItem *page = window->rootObject();

    static QTemporaryDir folder;
    const QString path = folder.filePath(u"Single.qml"_s);
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write("import QtQuick\nimport Halvic.Email\nItem {\n"
                   "    property var inspected\n"
                   "    property var target\n"
                   "    function inspect(script) {\n"
                   "        inspected = undefined\n"
                   "        target.runJavaScript(script, 1, (result) => inspected = result)\n"
                   "    }\n"
                   "    EmailRichContentView { width: 800; htmlBody: \""
                   + rtl.toUtf8().replace('"', "\\\"") + "\" }\n}\n");
    // Written out before the engine loads it.
    file.close();
    QQuickView single;
    const QString failed = showQml(single, path, {800, 400});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QQuickItem *aloneView = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(aloneView = single.rootObject()->findChild<QQuickItem *>(u"message.htmlBody.web"_s),
                             20000);
    // The script runs in this view, while the answer is stored on the root object, so both are
    // needed below.
    single.rootObject()->setProperty("target", QVariant::fromValue(aloneView));

    QJsonObject onPage, alone;
    // `inspector` has the inspect function and holds the answer; `view` is the web view whose load
    // is awaited. On the thread page they are the same item, for the lone body they are two.
    for (const auto &[inspector, view, selectors, found] :
         {std::tuple{page, page,
                     u"{plain: 'main > article:nth-of-type(1) .body p', rich: '#rich', "
                     "holder: 'main > article:nth-of-type(3) .body', rtl: '#rtl', sender: '.sender'}"_s,
                     &onPage},
          {single.rootObject(), aloneView, u"{body: 'body', rtl: '#rtl'}"_s, &alone}}) {
        QTRY_VERIFY_WITH_TIMEOUT(view->property("loadProgress").toInt() == 100 && !view->property("loading").toBool(),
                                 20000);
        QMetaObject::invokeMethod(inspector, "inspect", Q_ARG(QVariant, QVariant(textStyleScript(selectors))));
        // The script answers later, and inspect() has cleared any earlier result.
        QTRY_VERIFY_WITH_TIMEOUT(inspector->property("inspected").isValid(), 10000);
        *found = QJsonDocument::fromJson(inspector->property("inspected").toString().toUtf8()).object();
    }
    const QByteArray seen = QJsonDocument(QJsonObject{{u"page"_s, onPage}, {u"alone"_s, alone}}).toJson();
    // The index follows the script's array: 0 is the font family, 1 the direction, 2 the alignment
    // and 3 the language. A name that wasn't found gives an empty string, which fails the
    // comparisons.
    const auto at = [](const QJsonObject &found, const QString &name, int i) {
        return found.value(name).toArray().at(i).toString();
    };

    // The first face named is the desktop's own, as the app's theme draws its text in.
    const QString desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const auto face = [&](const QJsonObject &found, const QString &name) {
        // Takes the first entry of the family list without the quotes CSS puts around names with
        // spaces: '"Some Face", serif' gives 'Some Face'.
        return at(found, name, 0).section(u',', 0, 0).remove(u'"').trimmed();
    };
    // The sender line belongs to the page and not to a message, and has to use the same face.
    for (const QString &name : {u"plain"_s, u"rich"_s, u"rtl"_s, u"sender"_s})
        QVERIFY2(face(onPage, name) == desktop, seen.constData());
    for (const QString &name : {u"body"_s, u"rtl"_s})
        QVERIFY2(face(alone, name) == desktop, seen.constData());

    // The body's direction and language are its holder's, and its text runs right to left from
    // the right; the messages around it keep theirs.
    for (const auto &[found, name] :
         {std::pair{onPage, u"holder"_s}, {onPage, u"rtl"_s}, {alone, u"body"_s}, {alone, u"rtl"_s}}) {
        QVERIFY2(at(found, name, 1) == u"rtl", seen.constData());
        QVERIFY2(at(found, name, 3) == u"he", seen.constData());
    }
    // For right-to-left text "start" is the right edge, so both values mean the same here.
    QVERIFY2(at(onPage, u"rtl"_s, 2) == u"start" || at(onPage, u"rtl"_s, 2) == u"right", seen.constData());
    // The other messages and the page's own parts must not take on the direction of one message.
    QVERIFY2(at(onPage, u"rich"_s, 1) == u"ltr" && at(onPage, u"sender"_s, 1) == u"ltr", seen.constData());
    EmailMailWebProfile::shared().releaseDocument(documentUrl);
}

// Windows and fonts need a GUI application, which the guiless variant doesn't create.
QTEST_MAIN(TstEmailMailWebView)
#include "tst_EmailMailWebView.moc"
