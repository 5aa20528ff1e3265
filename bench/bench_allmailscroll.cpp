// Scrolling the All Mail list through the whole performance fixture of 100,000 messages, as a
// window shows it. On a display (tests/support/on-private-display build/release/bin/bench_allmailscroll)
// Qt Quick's own render loop is used, threaded where the driver allows it, as a user's desktop
// runs it; offscreen the basic loop renders on the GUI thread.
//
// The list is driven one step per frame: each swapped frame moves the list by ten rows, until
// the end; the frame time is the time between two swaps. It holds the step's own work (the rows
// reused on the GUI thread, then the frame rendered and swapped) and the wait for the next frame.
// On X without a frame signal from the window manager, Qt grants a window its next frame up to
// 5 ms after it asks unless the application says otherwise: the benchmark prepares its windows as
// the application's main does (QT_QPA_UPDATE_IDLE_TIME=5 in the environment measures Qt's own
// wait). Printed: the median, 99th percentile and longest frame, which frame was
// the longest, how many took over 16 ms, and the memory of the process with the list shown
// (resident, after the list's first frame) and at its peak after the scroll. With
// HALVIC_SCROLL_FRAMES=<path> set, every frame time is also written to <path>.floor and
// <path>.app, one a line, to see where the long frames fall. The floor is the same rows
// scrolled the same way in a bare list whose rows are one line of text, measured in the same
// process: the cost Qt Quick itself puts on a frame of this list, so the ratio does not depend
// on the machine.
// With HALVIC_SCROLL_STAGES=<path> set, each scroll also writes <path>.floor.stages and
// <path>.app.stages: one line per event with its time (nanoseconds of the monotonic clock, the one
// `perf record -k CLOCK_MONOTONIC` stamps its samples with), the thread (gui or render) and what
// happened: the step (the list moved, its rows reused), the window's animating, sync, render and
// swap signals, every 250 steps the number of items in the window and rows in the list, and every
// line Qt logs meanwhile (e.g. with QSG_RENDER_TIMING=1). bench/scroll_stages.py splits each frame
// into those stages and lists the frames over 16 ms.
// Two counts per frame, when asked for: with build/release/bin/libhalvic_count_text_layouts.so
// in LD_PRELOAD, the text layouts (bench/scroll/count_text_layouts.cpp); with HALVIC_SCROLL_GC=1,
// the QML engine's garbage collections, as a total over the scroll.
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "FakeAllMailModel.h"
#include "app-core/desktop/HalvicWindowUpdates.h"
#include "core/model/EmailFixtureData.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

using namespace halvic;
using namespace Qt::StringLiterals;

/// Defined by the layout counting module when it is preloaded.
extern "C" long long halvicTextLayouts() __attribute__((weak));

namespace {

constexpr qint64 fixtureThreads = 75000;

std::atomic<qint64> collections = 0;

qint64 textLayouts()
{
    return halvicTextLayouts ? halvicTextLayouts() : -1;
}

struct ScrollFigures
{
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    /// Which frame was the longest (0 is the first after the list's first frame).
    qsizetype maxAt = 0;
    qsizetype over16Ms = 0;
    qsizetype frames = 0;
    double shownRssMb = 0;
    double peakRssMb = 0;
    /// Over the scroll; -1 when not counted.
    qint64 textLayouts = -1;
    qint64 collections = -1;
};

double statusMb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(status.readAll());
    const auto match = QRegularExpression(QString::fromLatin1(field) + u":\\s+(\\d+) kB"_s).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : 0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The events of one scroll, for HALVIC_SCROLL_STAGES: timed on one clock from any thread.
class StageTrace
{
public:
    static std::atomic<StageTrace *> active;

    void note(const QString &what)
    {
        // The monotonic clock, which `perf record -k CLOCK_MONOTONIC` also uses.
        const qint64 now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        const char *thread = QThread::currentThread() == qApp->thread() ? "gui" : "render";
        std::lock_guard guard(m_lock);
        m_lines.push_back(QByteArray::number(now) + ' ' + thread + ' ' + what.toUtf8().replace('\n', ' ') + '\n');
    }

    void write(const QString &path)
    {
        std::lock_guard guard(m_lock);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            for (const QByteArray &line : m_lines)
                out.write(line);
    }

    void watch(QQuickWindow *window)
    {
        const auto on = [this, window](auto signal, const char *name) {
            QObject::connect(
                window, signal, window, [this, name] { note(QString::fromLatin1(name)); }, Qt::DirectConnection);
        };
        on(&QQuickWindow::afterAnimating, "animated");
        on(&QQuickWindow::beforeSynchronizing, "sync");
        on(&QQuickWindow::afterSynchronizing, "synced");
        on(&QQuickWindow::beforeRendering, "render");
        on(&QQuickWindow::afterRendering, "rendered");
        on(&QQuickWindow::frameSwapped, "swapped");
    }

private:
    std::mutex m_lock;
    std::vector<QByteArray> m_lines;
};

std::atomic<StageTrace *> StageTrace::active = nullptr;

void traceMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // The engine's statistics at each collection: counted, not kept.
    if (context.category && std::strcmp(context.category, "qt.qml.gc.allocatorStats") == 0) {
        if (message.contains(u"========== GC =========="_s))
            ++collections;
        return;
    }
    if (StageTrace *trace = StageTrace::active)
        trace->note(QString::fromLatin1(context.category ? context.category : "default") + u": "_s + message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

test::FakeAllMailModel &fixtureModel()
{
    static test::FakeAllMailModel *model = [] {
        auto *m = new test::FakeAllMailModel;
        // About as many threads on either shape (the realistic one holds about 2.2 messages a thread).
        const EmailWorkspaceSnapshot snapshot = bench::usesUniformMailbox()
            ? EmailFixtureData::largeMailboxSnapshot(fixtureThreads, Date(800000000.0))
            : bench::mailboxSnapshot(fixtureThreads * 22 / 10, Date(800000000.0));
        std::fprintf(stderr, "fixture (%s): %lld messages in %lld threads\n", bench::mailboxShapeName(),
                     qlonglong(snapshot.messages.size()), qlonglong(snapshot.threads.size()));
        m->setThreads(snapshot.threads);
        return m;
    }();
    return *model;
}

const char *screenQml = "import QtQuick\n"
                        "import Halvic.Email\n"
                        "Window {\n"
                        "    required property EmailAllMailModel mail\n"
                        "    width: 1100; height: 800; visible: true\n"
                        "    EmailAllMailView { anchors.fill: parent; model: mail }\n"
                        "}\n";

const char *bareQml =
    "import QtQuick\n"
    "Window {\n"
    "    required property var rows\n"
    "    width: 1100; height: 800; visible: true\n"
    "    ListView {\n"
    "        objectName: \"mail.list\"; width: 300; height: parent.height\n"
    "        reuseItems: true; model: rows\n"
    "        delegate: Text { required property string subject; width: 300; height: 72; text: subject }\n"
    "    }\n"
    "}\n";

ScrollFigures scrollThrough(const char *qml, const QVariantMap &properties)
{
    // Made before the window, so it outlives the render thread's last signal.
    const QByteArray stagesPath = qgetenv("HALVIC_SCROLL_STAGES");
    std::unique_ptr<StageTrace> trace;
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl::fromLocalFile(u"/bench/scroll.qml"_s));
    // Qt 6.4 crashes making a component that did not compile with initial properties.
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::abort();
    }
    std::unique_ptr<QObject> root(component.createWithInitialProperties(properties));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    auto *list = window ? window->findChild<QQuickItem *>(u"mail.list"_s) : nullptr;
    if (!list) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::abort();
    }
    if (!stagesPath.isEmpty()) {
        trace = std::make_unique<StageTrace>();
        trace->watch(window);
        StageTrace::active = trace.get();
    }
    ScrollFigures figures;
    std::vector<double> frameMs;
    QElapsedTimer clock;
    QEventLoop loop;
    bool shown = false;
    qint64 layoutsAtStart = -1;
    qint64 collectionsAtStart = 0;
    qint64 last = -1;
    int steps = 0;
    // The time of a swap is taken where it happens (the render thread of a threaded loop); the
    // next step is taken on the GUI thread once it has seen the frame.
    std::mutex swaps;
    const QMetaObject::Connection timing = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            std::lock_guard guard(swaps);
            if (!clock.isValid())
                clock.start();
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                frameMs.push_back(double(now - last) / 1e6);
            last = now;
        },
        Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (!shown) {
            shown = true;
            figures.shownRssMb = statusMb("VmRSS");
            layoutsAtStart = textLayouts();
            collectionsAtStart = collections;
        }
        const double contentHeight = list->property("contentHeight").toDouble();
        const double y = list->property("contentY").toDouble();
        if (y + list->height() >= contentHeight - 1) {
            loop.quit();
            return;
        }
        if (trace) {
            // Items that pile up over the scroll would show here.
            if (++steps % 250 == 0) {
                qsizetype items = 0;
                const std::function<void(QQuickItem *)> count = [&](QQuickItem *item) {
                    ++items;
                    for (QQuickItem *child : item->childItems())
                        count(child);
                };
                count(window->contentItem());
                const auto *rows = list->property("contentItem").value<QQuickItem *>();
                trace->note(u"items %1 rows %2"_s.arg(items).arg(rows ? rows->childItems().size() : -1));
            }
            trace->note(u"step"_s);
        }
        list->setProperty("contentY", std::min(y + 720.0, contentHeight - list->height()));
        if (trace)
            trace->note(u"stepped"_s);
    });
    loop.exec();
    if (layoutsAtStart >= 0)
        figures.textLayouts = textLayouts() - layoutsAtStart;
    if (qEnvironmentVariableIsSet("HALVIC_SCROLL_GC"))
        figures.collections = collections - collectionsAtStart;
    // The window outlives what the timing writes to; a swap under way ends before the figures.
    QObject::disconnect(timing);
    std::lock_guard guard(swaps);
    figures.frames = qsizetype(frameMs.size());
    figures.medianMs = percentile(frameMs, 0.5);
    figures.p99Ms = percentile(frameMs, 0.99);
    if (!frameMs.empty()) {
        const auto longest = std::max_element(frameMs.begin(), frameMs.end());
        figures.maxMs = *longest;
        figures.maxAt = qsizetype(longest - frameMs.begin());
    }
    figures.over16Ms = qsizetype(std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 16.0; }));
    if (const QByteArray dump = qgetenv("HALVIC_SCROLL_FRAMES"); !dump.isEmpty()) {
        QFile out(QString::fromLocal8Bit(dump) + (qml == bareQml ? u".floor"_s : u".app"_s));
        if (out.open(QIODevice::WriteOnly))
            for (double ms : frameMs)
                out.write(QByteArray::number(ms, 'f', 3) + '\n');
    }
    figures.peakRssMb = statusMb("VmHWM");
    if (trace) {
        StageTrace::active = nullptr;
        trace->write(QString::fromLocal8Bit(stagesPath) + (qml == bareQml ? u".floor.stages"_s : u".app.stages"_s));
    }
    return figures;
}

void report(benchmark::State &state, const ScrollFigures &f)
{
    state.counters["frames"] = double(f.frames);
    state.counters["median_ms"] = f.medianMs;
    state.counters["p99_ms"] = f.p99Ms;
    state.counters["max_ms"] = f.maxMs;
    state.counters["max_at_frame"] = double(f.maxAt);
    state.counters["over_16ms"] = double(f.over16Ms);
    state.counters["shown_rss_mb"] = f.shownRssMb;
    state.counters["peak_rss_mb"] = f.peakRssMb;
    if (f.textLayouts >= 0 && f.frames > 0)
        state.counters["layouts_per_frame"] = double(f.textLayouts) / double(f.frames);
    if (f.collections >= 0)
        state.counters["collections"] = double(f.collections);
}

ScrollFigures &floorFigures()
{
    static ScrollFigures figures =
        scrollThrough(bareQml, {{u"rows"_s, QVariant::fromValue(fixtureModel().threadRows())}});
    return figures;
}

void BM_ScrollBareList(benchmark::State &state)
{
    for (auto _ : state)
        report(state, floorFigures());
}

void BM_ScrollAllMailScreen(benchmark::State &state)
{
    const ScrollFigures &floor = floorFigures();
    for (auto _ : state) {
        const ScrollFigures figures =
            scrollThrough(screenQml, {{u"mail"_s, QVariant::fromValue<QObject *>(&fixtureModel())}});
        report(state, figures);
        state.counters["floor_p99_ms"] = floor.p99Ms;
        state.counters["ratio_p99"] = floor.p99Ms > 0 ? figures.p99Ms / floor.p99Ms : 0;
    }
}

} // namespace

BENCHMARK(BM_ScrollBareList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollAllMailScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Offscreen nothing is shown: frames are rendered on the GUI thread, one per step.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QSG_RENDER_LOOP", "basic");
    HalvicWindowUpdates::prepareApplication();
    if (qEnvironmentVariableIsSet("HALVIC_SCROLL_GC"))
        QLoggingCategory::setFilterRules(u"qt.qml.gc.allocatorStats.debug=true"_s);
    if (qEnvironmentVariableIsSet("HALVIC_SCROLL_STAGES") || qEnvironmentVariableIsSet("HALVIC_SCROLL_GC"))
        qInstallMessageHandler(traceMessage);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
