// The Overview screen with a page of 500 cards (all five sections), in a window
// (run under Xvfb: xvfb-run -a build/release/bin/bench_overview_screen).
//
// firstCards: from the moment the Overview model holds the page to the first frame swapped that
// shows a card. Its floor is a bare ListView given as many plain rows of one line of text, from the
// moment its model is set to its first frame with a row.
// cardAction: from a card's Mark done to the first frame swapped that shows the card saving (its
// button disabled and saying so), while the cloud has not answered. Its floor is one row of the
// bare list changing its text, to the first frame that shows it: Qt Quick's own cost of a change
// reaching the screen.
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

#include <memory>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

QByteArray envelope(const QString &key, const QJsonValue &value)
{
    return json::encode(QJsonObject{{key, value}});
}

struct CloudReplies
{
    QByteArray configuration = envelope(u"configuration"_s, InboxConfigurationSnapshot().toJson());
    QByteArray checkpoint = envelope(u"checkpoint"_s,
                                     QJsonObject{{u"id"_s, u"cp-1"_s},
                                                 {u"tenantId"_s, u"tenant-1"_s},
                                                 {u"membershipCount"_s, 500},
                                                 {u"membershipVersion"_s, 1},
                                                 {u"accountIds"_s, QJsonArray{u"acct-1"_s}}});
    QByteArray overview = "{\"overview\":" + bench::overviewPageBytes() + "}";
    QByteArray empty = json::encode(QJsonObject{{u"items"_s, QJsonArray()}});
};

const CloudReplies &replies()
{
    static const CloudReplies answers;
    return answers;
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
        response.body = replies().empty;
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

/// Runs the event loop until `done` holds after a swapped frame; the time of that frame's swap
/// since `clock` started, in milliseconds (negative when it never came).
double untilFrameShows(QQuickWindow *window, const QElapsedTimer &clock, const std::function<bool()> &done)
{
    QEventLoop loop;
    double shownAt = -1;
    const QMetaObject::Connection swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (done()) {
            shownAt = now;
            loop.quit();
        }
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    QObject::disconnect(swapped);
    return shownAt;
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
        return page.needsYou.size() + page.summaries.size() + page.handledByZovo.size()
            + page.routingConflicts.size() + page.security.size();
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

const char *bareQml = "import QtQuick\n"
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
    untilFrameShows(bare.window, clock, [] { return true; });
    clock.start();
    bare.list->setProperty("model", QVariant::fromValue<QObject *>(&bare.rows));
    return untilFrameShows(bare.window, clock, [&] {
        const auto *content = bare.list->property("contentItem").value<QQuickItem *>();
        return content && !content->childItems().isEmpty();
    });
}

/// The bare list's first frame showing one row's new text, from the change.
double bareRowChange()
{
    BareWindow bare;
    bare.list->setProperty("model", QVariant::fromValue<QObject *>(&bare.rows));
    QElapsedTimer clock;
    clock.start();
    untilFrameShows(bare.window, clock, [&] { return bare.list->property("count").toInt() > 0; });
    clock.restart();
    bare.rows.setData(bare.rows.index(0), u"Saving…"_s);
    return untilFrameShows(bare.window, clock, [] { return true; });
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
        });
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

void cardAction(benchmark::State &state)
{
    std::vector<double> floors;
    for (int i = 0; i < 5; ++i)
        floors.push_back(bareRowChange());
    std::vector<double> times;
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
        untilFrameShows(&screen.view, clock, [&] { return findItem(screen.view.rootObject(), u"overview.obligation.ob-0"_s); });
        QQuickItem *button = findItem(screen.view.rootObject(), u"overview.obligation.resolve.ob-0"_s);
        if (!button || !button->isEnabled() || row < 0) {
            state.SkipWithError("the first request offers no Mark done");
            return;
        }
        state.ResumeTiming();
        clock.restart();
        controller->markDone(row);
        const double shown = untilFrameShows(&screen.view, clock, [&] {
            return !button->isEnabled() && button->property("text").toString() == u"Saving…"_s;
        });
        if (shown < 0) {
            state.SkipWithError("the press never reached the screen");
            return;
        }
        state.SetIterationTime(shown / 1000.0);
        times.push_back(shown);
        // The cloud answers, and the action ends before the window goes.
        changeGate().start();
        QElapsedTimer wait;
        wait.start();
        while (!screen.model.obligationActionsInFlightVariant().isEmpty() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    state.counters["median_ms"] = median(times);
    state.counters["floor_ms"] = median(floors);
    state.counters["ratio"] = median(floors) > 0 ? median(times) / median(floors) : 0;
}

} // namespace

BENCHMARK(firstCards)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cardAction)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Frames are swapped on the GUI thread, so the timestamps are those of the frames themselves.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
