#include "app-core/desktop/HalvicSceneBatches.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>
#include <QtTest/QTest>

#include <memory>
#include <mutex>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The renderer's account of each frame's batches (QSG_RENDERER_DEBUG=render), one line a batch:
// " - 0x… [  upload] [  clip] [ alpha] [unmerged]  Nodes:   22  Vertices: …".
std::mutex batchLock;
QStringList batchLines;
bool recording = false;
QtMessageHandler previousHandler = nullptr;

void keepBatchLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(u"merged]"_s)) {
        std::lock_guard guard(batchLock);
        if (recording)
            batchLines.append(message);
        return;
    }
    if (message.startsWith(u"Renderer::render()"_s) || message.startsWith(u"Rendering:"_s)
        || message.startsWith(u" -> "_s) || message.startsWith(u"Batch thresholds"_s))
        return;
    previousHandler(type, context, message);
}

// A list of rows as the mail list draws them: a few texts and marks each, so that the rows in
// view hold more drawn items than Qt makes a part of its own by default.
const char *listQml = R"(
import QtQuick
Window {
    width: 400; height: 600
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: 30000
        reuseItems: true
        delegate: Item {
            required property int index
            width: 400; height: 72
            Rectangle { x: 4; y: 6; width: 7; height: 7; radius: 3.5; color: "steelblue" }
            Text { x: 20; y: 4; text: "Sender " + index; renderType: Text.NativeRendering }
            Text { x: 330; y: 4; text: "12:0" + (index % 10); renderType: Text.NativeRendering }
            Text { x: 20; y: 24; text: "Subject of thread " + index; renderType: Text.NativeRendering }
            Text { x: 20; y: 44; text: "The first words of thread " + index; color: "gray"; renderType: Text.NativeRendering }
            Rectangle { x: 20; y: 71; width: 380; height: 1; color: "lightgray" }
        }
    }
}
)";

} // namespace

class TstHalvicSceneBatches : public QObject
{
    Q_OBJECT
public:
    // As the application's main does, before the application object exists.
    static void initMain()
    {
        HalvicSceneBatches::prepareApplication();
        qputenv("QSG_RENDERER_DEBUG", "render");
    }

private Q_SLOTS:
    void initTestCase() { previousHandler = qInstallMessageHandler(keepBatchLines); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void rowsFarDownAListAreDrawnInMergedBatches();
    void boundsFromTheEnvironmentAreKept();
};

void TstHalvicSceneBatches::rowsFarDownAListAreDrawnInMergedBatches()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(listQml, QUrl(u"qrc:/tst_HalvicSceneBatches.qml"_s));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    auto *list = window->findChild<QQuickItem *>(u"list"_s);
    QVERIFY(list);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
        QSKIP("Qt Quick's software renderer draws without batches");

    // Scrolled some way past a million pixels (row 13,889), the list's content moving frame
    // after frame as it does while the user scrolls.
    // Swapped on the render thread, counted on this one.
    int swapped = 0;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&swapped] { ++swapped; }, Qt::QueuedConnection);
    const auto scrollTo = [&](double y) {
        const int before = swapped;
        list->setProperty("contentY", y);
        return QTest::qWaitFor([&] { return swapped > before; });
    };
    for (double y = 1'500'000; y < 1'500'000 + 10 * 720; y += 720)
        QVERIFY(scrollTo(y));
    {
        std::lock_guard guard(batchLock);
        batchLines.clear();
        recording = true;
    }
    QVERIFY(scrollTo(1'500'000 + 10 * 720));
    QStringList lines;
    {
        std::lock_guard guard(batchLock);
        recording = false;
        lines = batchLines;
    }

    // Qt draws the items of an unmerged batch one draw call each; on a processor's rasteriser
    // each call costs a copy of its whole state.
    QVERIFY2(!lines.isEmpty(), "the renderer told nothing of its batches");
    static const QRegularExpression nodes(u"Nodes:\\s+(\\d+)"_s);
    for (const QString &line : std::as_const(lines)) {
        const auto match = nodes.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY2(!line.contains(u"[unmerged]"_s) || match.captured(1).toInt() <= 1, qPrintable(line));
    }
}

void TstHalvicSceneBatches::boundsFromTheEnvironmentAreKept()
{
    const QByteArray nodesBefore = qgetenv("QSG_RENDERER_BATCH_NODE_THRESHOLD");
    const QByteArray verticesBefore = qgetenv("QSG_RENDERER_BATCH_VERTEX_THRESHOLD");
    qputenv("QSG_RENDERER_BATCH_NODE_THRESHOLD", "64");
    qputenv("QSG_RENDERER_BATCH_VERTEX_THRESHOLD", "1024");
    HalvicSceneBatches::prepareApplication();
    QCOMPARE(qgetenv("QSG_RENDERER_BATCH_NODE_THRESHOLD"), QByteArray("64"));
    QCOMPARE(qgetenv("QSG_RENDERER_BATCH_VERTEX_THRESHOLD"), QByteArray("1024"));
    qputenv("QSG_RENDERER_BATCH_NODE_THRESHOLD", nodesBefore);
    qputenv("QSG_RENDERER_BATCH_VERTEX_THRESHOLD", verticesBefore);
}

QTEST_MAIN(TstHalvicSceneBatches)
#include "tst_HalvicSceneBatches.moc"
