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
// wait, QSG_RENDERER_BATCH_NODE_THRESHOLD=64 Qt's own batching). Printed: the median, 99th
// percentile and longest frame, which frame was the longest, how many took over 16 ms, and the
// memory of the process (resident after the list's first frame, with the other list made, and
// at its peak after both scrolls). With HALVIC_SCROLL_FRAMES=<path> set, every frame time is
// also written to <path>.floor and <path>.app, one a line, to see where the long frames fall.
// The floor is the same rows scrolled the same way in a bare list whose rows are one line of
// text, measured in the same process: the cost Qt Quick itself puts on a frame of this list, so
// the ratio does not depend on the machine. The two lists are scrolled in turns, a tenth of the
// way each time (HALVIC_SCROLL_PARTS=<n> cuts the way in n parts; 1 scrolls the floor's whole
// list and then the app's), each window shown only while its list scrolls; the first frame
// after a window is shown again is not counted.
// With HALVIC_SCROLL_STAGES=<path> set, each scroll also writes <path>.floor.stages and
// <path>.app.stages: one line per event with its time (nanoseconds of the monotonic clock, the one
// `perf record -k CLOCK_MONOTONIC` stamps its samples with), the thread (gui or render) and what
// happened: the start of a part, the step (the list moved, its rows reused), the window's
// animating, sync, render and swap signals, every 250 steps the number of items in the window and
// rows in the list, and every line Qt logs meanwhile (e.g. with QSG_RENDER_TIMING=1).
// bench/scroll_stages.py splits each frame into those stages and lists the frames over 16 ms.
// Two counts per frame, when asked for: with build/release/bin/libhalvic_count_text_layouts.so
// in LD_PRELOAD, the text layouts (bench/scroll/count_text_layouts.cpp); with HALVIC_SCROLL_GC=1,
// the QML engine's garbage collections, as a total over the scroll.
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "FakeAllMailModel.h"
#include "app-core/desktop/HalvicSceneBatches.h"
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
#include <cmath>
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

// Neither window is shown until its list is scrolled: an idle window over the other would hide
// part of it, and the other's frames would cost less.
const char *screenQml = "import QtQuick\n"
                        "import Halvic.Email\n"
                        "Window {\n"
                        "    required property EmailAllMailModel mail\n"
                        "    width: 1100; height: 800\n"
                        "    EmailAllMailView { anchors.fill: parent; model: mail }\n"
                        "}\n";

const char *bareQml =
    "import QtQuick\n"
    "Window {\n"
    "    required property var rows\n"
    "    width: 1100; height: 800\n"
    "    ListView {\n"
    "        objectName: \"mail.list\"; width: 300; height: parent.height\n"
    "        reuseItems: true; model: rows\n"
    "        delegate: Text { required property string subject; width: 300; height: 72; text: subject }\n"
    "    }\n"
    "}\n";

// Ten rows of 72 pixels.
constexpr double stepPixels = 720;

// One window's list, scrolled a part at a time.
class Scroll
{
public:
    Scroll(const char *qml, const QVariantMap &properties, const char *name)
        : m_name(name)
    {
        if (const QByteArray stagesPath = qgetenv("HALVIC_SCROLL_STAGES"); !stagesPath.isEmpty()) {
            m_tracePath = QString::fromLocal8Bit(stagesPath) + u'.' + QString::fromLatin1(name) + u".stages"_s;
            m_trace = std::make_unique<StageTrace>();
        }
        m_engine.addImportPath(u"qrc:/"_s);
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl::fromLocalFile(u"/bench/scroll.qml"_s));
        // Qt 6.4 crashes making a component that did not compile with initial properties.
        if (component.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        m_root.reset(component.createWithInitialProperties(properties));
        m_window = qobject_cast<QQuickWindow *>(m_root.get());
        m_list = m_window ? m_window->findChild<QQuickItem *>(u"mail.list"_s) : nullptr;
        if (!m_list) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        if (m_trace)
            m_trace->watch(m_window);
        // The time of a swap is taken where it happens (the render thread of a threaded loop);
        // the next step is taken on the GUI thread once it has seen the frame.
        m_timing = QObject::connect(
            m_window, &QQuickWindow::frameSwapped, m_window,
            [this] {
                std::lock_guard guard(m_swaps);
                if (!m_clock.isValid())
                    m_clock.start();
                const qint64 now = m_clock.nsecsElapsed();
                if (m_last >= 0)
                    m_frameMs.push_back(double(now - m_last) / 1e6);
                m_last = now;
            },
            Qt::DirectConnection);
    }

    ~Scroll()
    {
        // The window outlives what the timing writes to; a swap under way ends before it goes.
        QObject::disconnect(m_timing);
        std::lock_guard guard(m_swaps);
    }

    /// Shows the window and scrolls its list on, one step a frame, until `part` of the way
    /// through (1 for the end); then hides it again.
    void scrollUntil(double part)
    {
        QEventLoop loop;
        {
            // The time the window was hidden is no frame of its own.
            std::lock_guard guard(m_swaps);
            m_last = -1;
        }
        const qint64 layoutsBefore = textLayouts();
        const qint64 collectionsBefore = collections;
        StageTrace::active = m_trace.get();
        if (m_trace)
            m_trace->note(u"part"_s);
        qint64 lastStep = -1;
        const QMetaObject::Connection stepping = QObject::connect(m_window, &QQuickWindow::frameSwapped, &loop, [&] {
            if (m_figures.shownRssMb == 0)
                m_figures.shownRssMb = statusMb("VmRSS");
            const double y = m_list->property("contentY").toDouble();
            const double maxY = std::max(0.0, m_list->property("contentHeight").toDouble() - m_list->height());
            if (lastStep < 0)
                lastStep = qint64(std::ceil(maxY / stepPixels * part));
            // The end is where the list's content ends, as it knows it then.
            if (y >= maxY - 1 || (part < 1 && m_steps >= lastStep)) {
                loop.quit();
                return;
            }
            if (m_trace) {
                // Items that pile up over the scroll would show here.
                if ((m_steps + 1) % 250 == 0) {
                    qsizetype items = 0;
                    const std::function<void(QQuickItem *)> count = [&](QQuickItem *item) {
                        ++items;
                        for (QQuickItem *child : item->childItems())
                            count(child);
                    };
                    count(m_window->contentItem());
                    const auto *rows = m_list->property("contentItem").value<QQuickItem *>();
                    m_trace->note(u"items %1 rows %2"_s.arg(items).arg(rows ? rows->childItems().size() : -1));
                }
                m_trace->note(u"step"_s);
            }
            ++m_steps;
            m_list->setProperty("contentY", std::min(y + stepPixels, maxY));
            if (m_trace)
                m_trace->note(u"stepped"_s);
        });
        m_window->show();
        loop.exec();
        QObject::disconnect(stepping);
        m_window->hide();
        StageTrace::active = nullptr;
        if (layoutsBefore >= 0)
            m_figures.textLayouts = std::max<qint64>(m_figures.textLayouts, 0) + textLayouts() - layoutsBefore;
        if (qEnvironmentVariableIsSet("HALVIC_SCROLL_GC"))
            m_figures.collections = std::max<qint64>(m_figures.collections, 0) + collections - collectionsBefore;
    }

    /// The figures over every part scrolled so far.
    ScrollFigures figures()
    {
        std::lock_guard guard(m_swaps);
        ScrollFigures figures = m_figures;
        figures.frames = qsizetype(m_frameMs.size());
        figures.medianMs = percentile(m_frameMs, 0.5);
        figures.p99Ms = percentile(m_frameMs, 0.99);
        if (!m_frameMs.empty()) {
            const auto longest = std::max_element(m_frameMs.begin(), m_frameMs.end());
            figures.maxMs = *longest;
            figures.maxAt = qsizetype(longest - m_frameMs.begin());
        }
        figures.over16Ms =
            qsizetype(std::count_if(m_frameMs.begin(), m_frameMs.end(), [](double ms) { return ms > 16.0; }));
        figures.peakRssMb = statusMb("VmHWM");
        return figures;
    }

    void writeFiles()
    {
        if (const QByteArray dump = qgetenv("HALVIC_SCROLL_FRAMES"); !dump.isEmpty()) {
            QFile out(QString::fromLocal8Bit(dump) + u'.' + QString::fromLatin1(m_name));
            std::lock_guard guard(m_swaps);
            if (out.open(QIODevice::WriteOnly))
                for (double ms : m_frameMs)
                    out.write(QByteArray::number(ms, 'f', 3) + '\n');
        }
        if (m_trace)
            m_trace->write(m_tracePath);
    }

private:
    const char *m_name;
    QString m_tracePath;
    // Made before the window, so it outlives the render thread's last signal.
    std::unique_ptr<StageTrace> m_trace;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_list = nullptr;
    QMetaObject::Connection m_timing;
    std::mutex m_swaps;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_frameMs;
    qint64 m_steps = 0;
    ScrollFigures m_figures;
};

struct BothScrolls
{
    ScrollFigures floor;
    ScrollFigures app;
};

// Both lists scrolled through the whole mailbox, in turns: the list is cut in parts
// (HALVIC_SCROLL_PARTS, 10 unless set), each scrolled by the floor and the app one after the
// other, first one then the other, so that a machine that slows down or speeds up meanwhile
// weighs on both alike.
const BothScrolls &bothScrolls()
{
    static const BothScrolls figures = [] {
        const int partCount = qEnvironmentVariableIsSet("HALVIC_SCROLL_PARTS")
            ? std::max(1, qEnvironmentVariableIntValue("HALVIC_SCROLL_PARTS"))
            : 10;
        Scroll floor(bareQml, {{u"rows"_s, QVariant::fromValue(fixtureModel().threadRows())}}, "floor");
        Scroll app(screenQml, {{u"mail"_s, QVariant::fromValue<QObject *>(&fixtureModel())}}, "app");
        for (int part = 1; part <= partCount; ++part) {
            const double until = double(part) / partCount;
            Scroll &first = part % 2 ? floor : app;
            Scroll &second = part % 2 ? app : floor;
            first.scrollUntil(until);
            second.scrollUntil(until);
        }
        floor.writeFiles();
        app.writeFiles();
        return BothScrolls{floor.figures(), app.figures()};
    }();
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

void BM_ScrollBareList(benchmark::State &state)
{
    for (auto _ : state)
        report(state, bothScrolls().floor);
}

void BM_ScrollAllMailScreen(benchmark::State &state)
{
    for (auto _ : state) {
        const BothScrolls &both = bothScrolls();
        report(state, both.app);
        state.counters["floor_median_ms"] = both.floor.medianMs;
        state.counters["floor_p99_ms"] = both.floor.p99Ms;
        state.counters["ratio_median"] = both.floor.medianMs > 0 ? both.app.medianMs / both.floor.medianMs : 0;
        state.counters["ratio_p99"] = both.floor.p99Ms > 0 ? both.app.p99Ms / both.floor.p99Ms : 0;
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
    HalvicSceneBatches::prepareApplication();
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
