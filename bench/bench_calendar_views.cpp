// The calendar destination with 5,000 events in the store (a year of them): switching the view
// mode, and moving a month in the month view, measured from the action until a frame that shows
// the new content is swapped (budget 100 ms each). The floor is the model's own refresh of the
// same range, measured in the same process. Run it with QT_QPA_PLATFORM=offscreen.
// "within_budget" is 1 when the mean time per action stays under the budget; the view switch also
// prints the slowest of the first cycle's four switches, among them the ones that first make the
// month and the year grids.

#include "BenchSupport.h"

#include "core/calendar-ui/EmailCalendarScreen.h"
#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/FakeSystemCalendarStore.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickView>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

constexpr double budgetSeconds = 0.100;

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

    double refreshFloor()
    {
        return bench::secondsPerRun([&] { model->refreshCalendarData(); });
    }

    QTemporaryDir dir;
    UserDefaults defaults;
    std::shared_ptr<FakeSystemCalendarStore> store;
    std::unique_ptr<EmailCalendarViewModel> model;
    std::unique_ptr<EmailCalendarScreen> screen;
    QQuickView view;
};

void report(benchmark::State &state, double floor, double total)
{
    const double mean = total / double(state.iterations());
    bench::reportRatio(state, floor, mean);
    state.counters["within_budget"] = mean < budgetSeconds ? 1 : 0;
}

void BM_SwitchViewMode(benchmark::State &state)
{
    Calendar calendar;
    // The floor: the model's refresh of the widest range the cycle shows, the year.
    calendar.model->setViewMode(EmailCalendarViewMode::year);
    const double floor = calendar.refreshFloor();
    int mode = 3;
    double total = 0;
    // The first visit of the month and the year makes their grids; later visits find them kept.
    double firstCycle = 0;
    int switches = 0;
    for (auto _ : state) {
        mode = (mode + 1) % 4;
        const auto start = std::chrono::steady_clock::now();
        calendar.untilShown([&] { calendar.screen->setViewMode(mode); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        if (++switches <= 4)
            firstCycle = std::max(firstCycle, seconds);
    }
    report(state, floor, total);
    state.counters["slowest_first_cycle_ms"] = firstCycle * 1000;
}
BENCHMARK(BM_SwitchViewMode)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_MoveAMonth(benchmark::State &state)
{
    Calendar calendar;
    calendar.untilShown([&] { calendar.screen->setViewMode(2); });
    const double floor = calendar.refreshFloor();
    int direction = 1;
    int steps = 0;
    double total = 0;
    for (auto _ : state) {
        // Back and forth inside the year the store fills.
        if (++steps % 5 == 0)
            direction = -direction;
        const auto start = std::chrono::steady_clock::now();
        calendar.untilShown([&] { direction > 0 ? calendar.screen->next() : calendar.screen->previous(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    report(state, floor, total);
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
