// The calendar destination with 5,000 events in the store (a year of them): switching the view
// mode, and moving a month in the month view, measured from the action until a frame that shows
// the new content is swapped (budget 100 ms each). The floor is the model's own refresh of the
// range the action shows, timed right after each action, so that both see the same load. Run it
// with QT_QPA_PLATFORM=offscreen, or on a private X server (tests/support/on-private-display) to
// render and swap on a render thread as a desktop does.
// "within_budget" is 1 when the mean time per action stays under the budget; "main_cpu_ms" is the
// GUI thread's own processor time per action. The view switch also prints the slowest of the
// first cycle's four switches, the first visit of each mode.
// The view makes the grids of the modes not shown while the window is idle after it first shows;
// the actions begin once it has made them all ("ahead_ms": how long after the first frame that
// was). With HALVIC_BENCH_AT_ONCE=1 they begin right after the first frame, and a first visit
// finishes its grid's making itself. HALVIC_BENCH_EACH=1 prints
// the time of every action with the mode it shows. The view switch also prints the slowest visit
// of each mode, since every visit of the year has to stay within the budget, not only the mean.

#include "BenchSupport.h"

#include "core/calendar-ui/EmailCalendarScreen.h"
#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/FakeSystemCalendarStore.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlIncubationController>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

constexpr double budgetSeconds = 0.100;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Date utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

/// The calendar model over 5,000 events of 2026 in three calendars, with the screen in a window.
struct Calendar
{
    Calendar()
        : defaults(dir.filePath(u"defaults.json"_s))
        , store(std::make_shared<FakeSystemCalendarStore>())
    {
        defaults.setValue(EmailCalendarViewModel::selectedTimeZoneKey, u"Europe/Paris"_s);
        for (const char *id : {"work", "home", "team"})
            store->storedCalendars.append(SystemCalendar{QString::fromLatin1(id), QString::fromLatin1(id), u"Office"_s,
                                                         u"#3B82F6"_s, true, SystemCalendarKind::local});
        for (int i = 0; i < 5000; ++i) {
            SystemCalendarEvent event;
            event.id = u"ev-%1"_s.arg(i);
            event.calendarId = store->storedCalendars.at(i % 3).id;
            event.title = u"Meeting %1"_s.arg(i);
            event.location = i % 4 == 0 ? std::optional(u"Room %1"_s.arg(i % 17)) : std::nullopt;
            const Date start = utc(2026, 1, 1, 7).addingSeconds(double(i % 365) * 86400 + double(i % 9) * 3600);
            event.startDate = start;
            event.endDate = start.addingSeconds(i % 25 == 0 ? 3 * 86400 : 2700);
            event.isAllDay = i % 50 == 0;
            store->storedEvents.append(event);
        }
        model = std::make_unique<EmailCalendarViewModel>(
            std::make_shared<EmailCalendarEventKitClient>(store), EmailCalendarInviteParser(),
            std::make_shared<EmailCalendarInviteStateStore>(defaults), defaults);
        model->setVisibleDate(utc(2026, 6, 15, 12));
        screen = std::make_unique<EmailCalendarScreen>(model.get(), defaults);
        view.engine()->addImportPath(u"qrc:/"_s);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 820);
        view.setInitialProperties({{u"screen"_s, QVariant::fromValue(screen.get())}});
        view.setSource(QUrl(u"qrc:/Halvic/Email/EmailCalendarView.qml"_s));
        view.show();
        untilShown([&] { screen->appear(); });
        if (qEnvironmentVariableIntValue("HALVIC_BENCH_AT_ONCE") == 1)
            return;
        const auto shown = std::chrono::steady_clock::now();
        QElapsedTimer waited;
        waited.start();
        while (!gridsMade() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        aheadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    }

    /// Whether the window holds a grid of every mode, the day's and the week's columns, the month
    /// and the year, each with all its items.
    bool gridsMade() const
    {
        QStringList made;
        QList<QQuickItem *> pending{view.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            const QString name = item->objectName();
            if (name == u"calendar.dayColumns"_s || name == u"calendar.monthGrid"_s || name == u"calendar.yearGrid"_s)
                made.append(name);
            else
                pending.append(item->childItems());
        }
        return made.count(u"calendar.dayColumns"_s) == 2 && made.contains(u"calendar.monthGrid"_s)
            && made.contains(u"calendar.yearGrid"_s) && view.incubationController()->incubatingObjectCount() == 0;
    }

    /// Runs `action` and waits until the model refreshed, the screen took in the result and a
    /// frame drawn after that is swapped.
    void untilShown(const std::function<void()> &action)
    {
        bool refreshed = false;
        bool built = false;
        const auto loading = QObject::connect(model.get(), &EmailCalendarViewModel::isLoadingChanged, [&] {
            if (!model->isLoading())
                refreshed = true;
        });
        const auto display = QObject::connect(screen.get(), &EmailCalendarScreen::displayChanged, [&] {
            if (refreshed)
                built = true;
        });
        action();
        while (!built)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(loading);
        QObject::disconnect(display);
        QEventLoop loop;
        const auto swapped = QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        view.update();
        loop.exec();
        QObject::disconnect(swapped);
    }

    /// The model's refresh of what is shown now, once: what an action costs before the screen.
    double refreshOnce()
    {
        const auto start = std::chrono::steady_clock::now();
        model->refreshCalendarData();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    std::shared_ptr<FakeSystemCalendarStore> store;
    std::unique_ptr<EmailCalendarViewModel> model;
    std::unique_ptr<EmailCalendarScreen> screen;
    QQuickView view;
    double aheadSeconds = 0;
};

/// Times each action from its start until its frame is swapped, with the GUI thread's processor
/// time and, after it, the model's own refresh of the same range.
struct ActionTimes
{
    double total = 0;
    double floor = 0;
    double cpu = 0;
    double slowest = 0;

    double run(Calendar &calendar, const std::function<void()> &action, const char *what = "")
    {
        const double cpuStart = threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        calendar.untilShown(action);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += threadSeconds() - cpuStart;
        total += seconds;
        slowest = std::max(slowest, seconds);
        floor += calendar.refreshOnce();
        if (qEnvironmentVariableIsSet("HALVIC_BENCH_EACH"))
            std::fprintf(stderr, "  action %s %.1f ms\n", what, seconds * 1000);
        // What the refresh queued (a build with nothing new) runs here, outside the next action.
        QCoreApplication::sendPostedEvents();
        return seconds;
    }

    void report(benchmark::State &state, const char *what) const
    {
        const double runs = double(state.iterations());
        const double mean = total / runs;
        bench::reportRatio(state, floor / runs, mean);
        state.counters["main_cpu_ms"] = cpu / runs * 1000;
        state.counters["slowest_ms"] = slowest * 1000;
        state.counters["within_budget"] = mean < budgetSeconds ? 1 : 0;
        std::fprintf(stderr, "%s: mean %.1f ms (slowest %.1f), GUI thread %.1f ms, budget %.0f ms, floor %.1f ms\n",
                     what, mean * 1000, slowest * 1000, cpu / runs * 1000, budgetSeconds * 1000, floor / runs * 1000);
    }
};

void BM_SwitchViewMode(benchmark::State &state)
{
    Calendar calendar;
    int mode = 3;
    ActionTimes times;
    // The first visit of the month and the year makes their grids; later visits find them kept.
    double firstCycle = 0;
    int switches = 0;
    const char *const names[] = {"day", "week", "month", "year"};
    double slowestVisit[4] = {};
    for (auto _ : state) {
        mode = (mode + 1) % 4;
        const double seconds = times.run(
            calendar, [&] { calendar.screen->setViewMode(mode); }, names[mode]);
        state.SetIterationTime(seconds);
        slowestVisit[mode] = std::max(slowestVisit[mode], seconds);
        if (++switches <= 4)
            firstCycle = std::max(firstCycle, seconds);
    }
    times.report(state, "view switch");
    state.counters["slowest_first_cycle_ms"] = firstCycle * 1000;
    state.counters["ahead_ms"] = calendar.aheadSeconds * 1000;
    std::fprintf(stderr, "view switch: slowest of the first cycle %.1f ms, grids made %.0f ms after showing\n",
                 firstCycle * 1000, calendar.aheadSeconds * 1000);
    std::fprintf(stderr, "view switch: slowest visit of the day %.1f ms, week %.1f, month %.1f, year %.1f\n",
                 slowestVisit[0] * 1000, slowestVisit[1] * 1000, slowestVisit[2] * 1000, slowestVisit[3] * 1000);
    state.counters["slowest_year_ms"] = slowestVisit[3] * 1000;
}
BENCHMARK(BM_SwitchViewMode)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_MoveAMonth(benchmark::State &state)
{
    Calendar calendar;
    calendar.untilShown([&] { calendar.screen->setViewMode(2); });
    int direction = 1;
    int steps = 0;
    ActionTimes times;
    for (auto _ : state) {
        // Back and forth inside the year the store fills.
        if (++steps % 5 == 0)
            direction = -direction;
        const double seconds = times.run(
            calendar, [&] { direction > 0 ? calendar.screen->next() : calendar.screen->previous(); },
            direction > 0 ? "next" : "previous");
        state.SetIterationTime(seconds);
    }
    times.report(state, "month move");
}
BENCHMARK(BM_MoveAMonth)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
