// The Overview screen with a page of 500 cards (all five sections), in a window, on Qt Quick's
// default render loop (threaded where the GL driver allows it: run it on a display, e.g.
// tests/support/on-private-display build/release/bin/bench_overview_screen).
//
// firstCards: from the moment the Overview model holds the page to the first frame swapped that
// shows a card. Its floor is a bare ListView given as many plain rows of one line of text, from the
// moment its model is set to its first frame with a row.
// cardAction: from a card's Mark done to the swap of the first frame that shows the card saving
// (its button disabled and saying so), while the cloud has not answered. `frames` counts the frames
// the scene graph synchronised after the press up to that one: the press must reach the very next
// frame, so it is 1. Its floor is one row of the bare list changing its text, to the first frame
// that shows it: Qt Quick's own cost of a change reaching the screen. The press's own time
// (`press_ms`), the wait for the frame to start (`wait_ms`), its synchronisation and rendering
// (`render_ms`) and its presentation (`swap_ms`) are printed apart, as medians.
// A frame shows what it shows when the scene graph synchronises it, while the GUI thread waits:
// that is when the screen is looked at; the times are taken on the thread that renders.
// Every iteration is a new window over a new model, shown and drawn before the cloud's page
// arrives; the first iteration pays for making the card types, and `first_ms` prints it apart.
#include "BenchSupport.h"
#include "OverviewPageFixture.h"

#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/overview/EmailOverviewRowsModel.h"
#include "core/overview/EmailOverviewScreenController.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"
#include "json/JsonWriter.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtQuick/QQuickWindow>

#include <atomic>
#include <memory>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const bench::OverviewCloudReplies &replies()
{
    return bench::overviewCloudReplies();
}

/// Holds every change sent to the cloud until it fires: the card's action stays under way while
/// the frames are timed.
QTimer &changeGate()
{
    static QTimer gate;
    gate.setSingleShot(true);
    gate.setInterval(0);
    return gate;
}

/// Holds the Overview page until it fires: the window is up and drawn before the model has the
/// page, as when the cloud answers an open screen.
QTimer &pageGate()
{
    static QTimer gate;
    gate.setSingleShot(true);
    gate.setInterval(0);
    return gate;
}

QCoro::Task<MailHttpResponse> answerFromMemory(MailHttpRequest request)
{
    const QString path = request.url.path();
    MailHttpResponse response;
    response.statusCode = 200;
    if (path.endsWith(u"/overview"))
        co_await qCoro(&pageGate(), &QTimer::timeout);
    if (request.method != "GET" && !path.endsWith(u"/checkpoints")) {
        co_await qCoro(&changeGate(), &QTimer::timeout);
        response.statusCode = 503;
        response.body = "{}";
        co_return response;
    }
    if (path.endsWith(u"/configuration"))
        response.body = replies().configuration;
    else if (path.endsWith(u"/checkpoints"))
        response.body = replies().checkpoint;
    else if (path.endsWith(u"/overview"))
        response.body = replies().overview;
    else
        response.body = replies().emptyList;
    co_return response;
}

QCoro::Task<std::optional<QString>> benchToken()
{
    co_return u"token"_s;
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *candidate = pending.takeFirst();
        if (candidate->objectName() == name && candidate->isVisible())
            return candidate;
        pending += candidate->childItems();
    }
    return nullptr;
}

/// The frame that first showed what was waited for, with the times of its steps since the clock
/// started, in milliseconds (negative, and `frames` 0, when no frame showed it).
struct Shown
{
    int frames = 0; ///< frames synchronised from the start of the wait up to that one
    double syncedMs = -1; ///< its synchronisation began
    double renderedMs = -1; ///< its rendering ended
    double swappedMs = -1; ///< it was swapped to the screen
};

/// Watches the frames of `window` from its making until one shows what `shows` tests, which runs
/// as each frame is synchronised: then the GUI thread waits, whichever thread renders.
class FrameWatch
{
public:
    FrameWatch(QQuickWindow *window, const QElapsedTimer &clock, std::function<bool()> shows)
        : m_window(window)
    {
        const auto state = m_state;
        const auto now = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
        m_connections = {
            QObject::connect(
                window, &QQuickWindow::beforeSynchronizing, window,
                [state, now] {
                    if (state->frames.load() == 0)
                        state->syncStart = now();
                },
                Qt::DirectConnection),
            QObject::connect(
                window, &QQuickWindow::afterSynchronizing, window,
                [state, shows = std::move(shows)] {
                    ++state->synced;
                    if (state->frames.load() == 0 && shows()) {
                        state->syncedAt = state->syncStart.load();
                        state->frames = state->synced.load();
                    }
                },
                Qt::DirectConnection),
            QObject::connect(
                window, &QQuickWindow::afterRendering, window,
                [state, now] {
                    if (state->frames.load() > 0 && state->rendered.load() < 0)
                        state->rendered = now();
                },
                Qt::DirectConnection),
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [state, now] {
                    if (state->frames.load() > 0 && state->swapped.load() < 0)
                        state->swapped = now();
                },
                Qt::DirectConnection),
        };
    }

    ~FrameWatch()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }

    /// Runs the event loop until the frame that shows it has been swapped.
    Shown wait()
    {
        QEventLoop loop;
        const auto state = m_state;
        const QMetaObject::Connection swapped = QObject::connect(
            m_window, &QQuickWindow::frameSwapped, &loop,
            [state, &loop] {
                if (state->swapped.load() >= 0)
                    loop.quit();
            },
            Qt::QueuedConnection);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        m_window->update();
        if (state->swapped.load() < 0)
            loop.exec();
        QObject::disconnect(swapped);
        if (state->swapped.load() < 0)
            return {};
        return {state->frames.load(), state->syncedAt.load(), state->rendered.load(), state->swapped.load()};
    }

private:
    struct State
    {
        std::atomic<int> synced = 0;
        std::atomic<int> frames = 0;
        std::atomic<double> syncStart = -1;
        std::atomic<double> syncedAt = -1;
        std::atomic<double> rendered = -1;
        std::atomic<double> swapped = -1;
    };
    QQuickWindow *m_window;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QList<QMetaObject::Connection> m_connections;
};

/// Runs the event loop until a frame shows what `shows` tests; that frame.
Shown untilFrameShows(QQuickWindow *window, const QElapsedTimer &clock, std::function<bool()> shows)
{
    FrameWatch watch(window, clock, std::move(shows));
    return watch.wait();
}

/// One window of the Overview screen over a model that answers from memory.
struct OverviewWindow
{
    OverviewWindow()
        : defaults(folder.filePath(u"workspace.json"_s))
        , workspace(EmailWorkspaceViewModel::performanceFixture(defaults, folder.path()))
        , model(std::make_shared<const HalvicInboxCloudClient>(
                    HalvicCloudConfiguration(QUrl(u"https://cloud.invalid/"_s), std::nullopt, 50), &answerFromMemory,
                    &benchToken),
                nullptr)
    {
        view.engine()->addImportPath(u"qrc:/"_s);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1100, 900);
        view.setInitialProperties({{u"workspace"_s, QVariant::fromValue(workspace.get())},
                                   {u"overviewModel"_s, QVariant::fromValue(&model)}});
    }

    /// Shows the screen; the model starts loading the page at once.
    void show()
    {
        view.setSource(QUrl(u"qrc:/Halvic/Email/EmailZoomableInboxView.qml"_s));
        if (view.status() != QQuickView::Ready) {
            std::fprintf(stderr, "%s\n", qPrintable(view.errors().value(0).toString()));
            std::abort();
        }
        view.show();
    }

    qsizetype cards() const
    {
        const InboxOverviewProjection &page = model.overview();
        return page.needsYou.size() + page.summaries.size() + page.handledByZovo.size() + page.routingConflicts.size()
            + page.security.size();
    }

    EmailOverviewScreenController *controller() const
    {
        return view.rootObject()->property("controller").value<EmailOverviewScreenController *>();
    }

    QTemporaryDir folder;
    UserDefaults defaults;
    std::unique_ptr<EmailWorkspaceViewModel> workspace;
    EmailZoomableInboxViewModel model;
    QQuickView view;
};

bool showsACard(QQuickItem *root)
{
    return findItem(root, u"overview.obligation.ob-0"_s) || findItem(root, u"overview.analysis.an-0-0"_s)
        || findItem(root, u"overview.analysis.an-1-0"_s);
}

const char *bareQml =
    "import QtQuick\n"
    "Window {\n"
    "    width: 1100; height: 900; visible: true\n"
    "    ListView {\n"
    "        objectName: \"bare.list\"; anchors.fill: parent\n"
    "        delegate: Text { required property string display; width: 900; height: 120; text: display }\n"
    "    }\n"
    "}\n";

struct BareWindow
{
    BareWindow()
    {
        QStringList lines;
        for (int i = 0; i < 5 * bench::cardsPerSection; ++i)
            lines.append(u"Decide on the venue for the offsite in spring %1"_s.arg(i));
        rows.setStringList(lines);
        QQmlComponent component(&engine);
        component.setData(bareQml, QUrl::fromLocalFile(u"/bench/bare.qml"_s));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow *>(root.get());
        list = window ? window->findChild<QQuickItem *>(u"bare.list"_s) : nullptr;
        if (!list) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
    }

    QStringListModel rows;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    QQuickItem *list = nullptr;
};

/// The bare list's first frame with rows, from setting its model.
double bareFirstRows()
{
    BareWindow bare;
    QElapsedTimer clock;
    clock.start();
    untilFrameShows(bare.window, clock, [] { return true; });
    clock.restart();
    bare.list->setProperty("model", QVariant::fromValue<QObject *>(&bare.rows));
    return untilFrameShows(bare.window, clock,
                           [&] {
                               const auto *content = bare.list->property("contentItem").value<QQuickItem *>();
                               return content && !content->childItems().isEmpty();
                           })
        .swappedMs;
}

/// The bare list's first frame showing one row's new text, from the change.
Shown bareRowChange()
{
    BareWindow bare;
    bare.list->setProperty("model", QVariant::fromValue<QObject *>(&bare.rows));
    QElapsedTimer clock;
    clock.start();
    untilFrameShows(bare.window, clock, [&] { return bare.list->property("count").toInt() > 0; });
    const auto *content = bare.list->property("contentItem").value<QQuickItem *>();
    QQuickItem *first = nullptr;
    for (QQuickItem *row : content->childItems()) {
        if (row->property("text").toString().endsWith(u" 0"_s))
            first = row;
    }
    if (!first) {
        std::fprintf(stderr, "the bare list shows no first row\n");
        std::abort();
    }
    FrameWatch watch(bare.window, clock, [first] { return first->property("text").toString() == u"Saving…"_s; });
    clock.restart();
    bare.rows.setData(bare.rows.index(0), u"Saving…"_s);
    return watch.wait();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void firstCards(benchmark::State &state)
{
    std::vector<double> floors;
    for (int i = 0; i < 5; ++i)
        floors.push_back(bareFirstRows());
    double first = -1;
    std::vector<double> times;
    for (auto _ : state) {
        OverviewWindow screen;
        QElapsedTimer clock;
        // The moment the model holds the whole page.
        QObject::connect(&screen.model, &EmailZoomableInboxViewModel::overviewChanged, &screen.model, [&] {
            if (!clock.isValid() && screen.cards() == 5 * bench::cardsPerSection)
                clock.start();
        });
        screen.show();
        untilFrameShows(&screen.view, clock, [] { return true; });
        pageGate().start();
        const double shown = untilFrameShows(&screen.view, clock, [&] {
                                 return clock.isValid() && showsACard(screen.view.rootObject());
                             }).swappedMs;
        if (shown < 0) {
            state.SkipWithError("no card was shown");
            return;
        }
        state.SetIterationTime(shown / 1000.0);
        times.push_back(shown);
        if (first < 0)
            first = shown;
    }
    state.counters["first_ms"] = first;
    state.counters["median_ms"] = median(times);
    state.counters["floor_ms"] = median(floors);
    state.counters["ratio"] = median(floors) > 0 ? median(times) / median(floors) : 0;
}

/// The medians of the steps of the frames that showed a change, and the most frames any change took.
struct FrameFigures
{
    void add(double pressMs, const Shown &shown)
    {
        press.push_back(pressMs);
        wait.push_back(shown.syncedMs - pressMs);
        render.push_back(shown.renderedMs - shown.syncedMs);
        swap.push_back(shown.swappedMs - shown.renderedMs);
        total.push_back(shown.swappedMs);
        frames = std::max(frames, shown.frames);
    }

    std::vector<double> press, wait, render, swap, total;
    int frames = 0;
};

void cardAction(benchmark::State &state)
{
    FrameFigures floor;
    for (int i = 0; i < 5; ++i) {
        const Shown shown = bareRowChange();
        if (shown.frames == 0) {
            state.SkipWithError("the bare list never showed its change");
            return;
        }
        floor.add(0, shown);
    }
    FrameFigures own;
    for (auto _ : state) {
        state.PauseTiming();
        OverviewWindow screen;
        QElapsedTimer clock;
        clock.start();
        screen.show();
        untilFrameShows(&screen.view, clock, [] { return true; });
        pageGate().start();
        untilFrameShows(&screen.view, clock, [&] { return showsACard(screen.view.rootObject()); });
        // The first request, below the security and routing sections, brought to the top.
        EmailOverviewScreenController *controller = screen.controller();
        const int row = controller->rows()->rowOf(u"needsYou.ob-0"_s);
        QQuickItem *column = findItem(screen.view.rootObject(), u"overview.column"_s);
        QMetaObject::invokeMethod(column, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        untilFrameShows(&screen.view, clock,
                        [&] { return findItem(screen.view.rootObject(), u"overview.obligation.ob-0"_s); });
        QQuickItem *button = findItem(screen.view.rootObject(), u"overview.obligation.resolve.ob-0"_s);
        if (!button || !button->isEnabled() || row < 0) {
            state.SkipWithError("the first request offers no Mark done");
            return;
        }
        FrameWatch watch(&screen.view, clock, [button] {
            return !button->isEnabled() && button->property("text").toString() == u"Saving…"_s;
        });
        state.ResumeTiming();
        clock.restart();
        controller->markDone(row);
        const double pressed = double(clock.nsecsElapsed()) / 1e6;
        const Shown shown = watch.wait();
        if (shown.frames == 0) {
            state.SkipWithError("the press never reached the screen");
            return;
        }
        state.SetIterationTime(shown.swappedMs / 1000.0);
        own.add(pressed, shown);
        // The cloud answers, and the action ends before the window goes.
        changeGate().start();
        QElapsedTimer wait;
        wait.start();
        while (!screen.model.obligationActionsInFlightVariant().isEmpty() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    state.counters["median_ms"] = median(own.total);
    state.counters["frames"] = own.frames;
    state.counters["press_ms"] = median(own.press);
    state.counters["wait_ms"] = median(own.wait);
    state.counters["render_ms"] = median(own.render);
    state.counters["swap_ms"] = median(own.swap);
    state.counters["floor_ms"] = median(floor.total);
    state.counters["floor_frames"] = floor.frames;
    state.counters["floor_wait_ms"] = median(floor.wait);
    state.counters["floor_render_ms"] = median(floor.render);
    state.counters["floor_swap_ms"] = median(floor.swap);
    state.counters["ratio"] = median(floor.total) > 0 ? median(own.total) / median(floor.total) : 0;
}

} // namespace

BENCHMARK(firstCards)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cardAction)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
