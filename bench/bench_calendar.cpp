// The calendar's two hot paths, each with a budget and a floor measured in the same process:
//  - collecting invitations over 10,000 loaded message contents, off the GUI thread (budget
//    200 ms; floor: one vectorised pass over every body, on one thread);
//  - reading and converting a month of a 5,000-event calendar (budget 100 ms). Over the desktop's
//    store when it answers: run it as `tests/support/run-with-eds.sh build/release/bin/bench_calendar`
//    so a private Evolution Data Server holds the calendar (floor: the service's answer to one
//    range query of that month); the conversion alone is measured over the in-memory store too
//    (floor: copying the store's occurrences).
// "within_budget" is 1 when the mean time per run stays under the budget. Each benchmark also
// prints its figure beside its budget and floor, and the process exits with 1 when any figure is
// over its budget.

#include "BenchSupport.h"

#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/EdsCalendarStore.h"
#include "calendar/FakeSystemCalendarStore.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimeZone>

#include <chrono>
#include <cstdio>

// GLib's headers name nothing that Qt's keywords would break, but keep them last.
#include <libecal/libecal.h>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

struct Mail
{
    EmailWorkspaceSnapshot snapshot;
    QHash<QString, EmailMessageContent> contents;
};

/// 10,000 messages in 2,500 threads; every twentieth carries an invitation in its body, every
/// fiftieth an .ics attachment; the rest are ordinary letters of about 2 KB with some HTML. Every
/// body is a text of its own, as loaded mail is (one shared text would stay in the cache).
const Mail &mail()
{
    static const Mail built = [] {
        Mail m;
        const QString letter = u"Hello team,\n\nthe quarterly numbers are in the shared folder. "_s.repeated(30);
        for (int i = 0; i < 10000; ++i) {
            EmailMessageProjection message;
            message.id = u"m%1"_s.arg(i);
            message.accountId = u"acct"_s;
            message.provider = MailProvider::gmail;
            message.providerThreadId = u"pt%1"_s.arg(i / 4);
            message.subject = u"Subject %1"_s.arg(i);
            m.snapshot.messages.append(message);
            if (i % 4 == 0)
                m.snapshot.threads.append(EmailThreadProjection{});
            m.snapshot.threads.last().id = u"t%1"_s.arg(i / 4);
            m.snapshot.threads.last().messageIDs.append(message.id);
            EmailMessageContent content;
            content.messageID = message.id;
            content.plainText = u"Message %1: "_s.arg(i) + letter;
            content.htmlBody = u"<div><p>"_s + content.plainText + u"</p></div>"_s;
            if (i % 20 == 0) {
                content.plainText +=
                    u"\nBEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:event-%1@example.com\r\n"
                    "DTSTART;TZID=Europe/Paris:20300301T090000\r\nDTEND;TZID=Europe/Paris:20300301T100000\r\n"
                    "SUMMARY:Review %1\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=6\r\n"
                    "ORGANIZER;CN=Ann:mailto:ann@example.com\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:bob@example.com\r\n"
                    "END:VEVENT\r\nEND:VCALENDAR\r\n"_s.arg(i);
            }
            if (i % 50 == 0) {
                EmailAttachmentProjection attachment;
                attachment.fileName = u"invite.ics"_s;
                attachment.contentType = u"text/calendar"_s;
                content.attachments.append(attachment);
            }
            m.contents.insert(message.id, content);
        }
        return m;
    }();
    return built;
}

bool overBudget = false;

void reportBudget(benchmark::State &state, const char *what, double budgetSeconds, double floorSeconds,
                  double ownSeconds)
{
    bench::reportRatio(state, floorSeconds, ownSeconds);
    state.counters["budget_ms"] = budgetSeconds * 1000.0;
    const bool within = ownSeconds < budgetSeconds;
    state.counters["within_budget"] = within ? 1.0 : 0.0;
    overBudget = overBudget || !within;
    std::fprintf(stderr, "%s: %.2f ms, budget %.0f ms, floor %.3f ms (%.1fx)%s\n", what, ownSeconds * 1000.0,
                 budgetSeconds * 1000.0, floorSeconds * 1000.0, floorSeconds > 0 ? ownSeconds / floorSeconds : 0.0,
                 within ? "" : ": OVER BUDGET");
}

void BM_CollectInvitationsOver10kContents(benchmark::State &state)
{
    const Mail &m = mail();
    const EmailCalendarInviteParser parser;
    // Every body is read at least once; a character no body holds makes the search read it all.
    const double floor = bench::secondsPerRun([&] {
        qsizetype found = 0;
        for (const EmailMessageContent &content : m.contents)
            found += content.plainText.indexOf(u'\x01') + content.htmlBody->indexOf(u'\x01');
        benchmark::DoNotOptimize(found);
    });
    double total = 0;
    qsizetype invitations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFuture<QList<EmailCalendarPendingInvite>> collected = QtConcurrent::run(
            [&] { return EmailCalendarViewModel::collectInvites(parser, m.snapshot, m.contents, {}); });
        invitations = collected.result().size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["invitations"] = double(invitations);
    reportBudget(state, "invitations collected over 10,000 contents", 0.200, floor, total / double(state.iterations()));
}
BENCHMARK(BM_CollectInvitationsOver10kContents)->Unit(benchmark::kMillisecond)->Iterations(10);

Date at(int year, int month, int day, int hour)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()));
}

/// 5,000 events over a year: most single, every tenth a weekly series of 8.
SystemCalendarEventChanges eventNumber(int i, const QString &calendarId)
{
    SystemCalendarEventChanges changes;
    changes.calendarId = calendarId;
    changes.title = u"Event %1"_s.arg(i);
    changes.startDate = at(2031, 1, 1, 0).addingSeconds(double(i) * 6307.2);
    changes.endDate = changes.startDate.addingSeconds(3600);
    changes.location = u"Room %1"_s.arg(i % 40);
    changes.alarms = QList<SystemCalendarAlarm>{{-900, std::nullopt}};
    changes.recurrenceRules = QList<SystemRecurrenceRule>{};
    if (i % 10 == 0)
        changes.recurrenceRules =
            QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 8, {}}};
    return changes;
}

const Date monthStart = at(2031, 6, 1, 0);
const Date monthEnd = at(2031, 7, 1, 0);

/// Reads June 2031 as the model does (the month and a day on each side) against `floor`.
void measureMonth(benchmark::State &state, const char *what, const std::shared_ptr<SystemCalendarStore> &store,
                  double floor)
{
    const EmailCalendarEventKitClient client(store);
    const Date from = monthStart;
    const Date to = monthEnd;
    double total = 0;
    double first = -1;
    qsizetype count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        count = client.events(from.addingSeconds(-86400), to.addingSeconds(86400), {}).size();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += seconds;
        if (first < 0)
            first = seconds;
    }
    state.counters["events"] = double(count);
    // The first read waits for what the store learns of a calendar once per revision (which of
    // its series have changed occurrences), asked for when the calendars were listed; later ones
    // only for what changed since.
    state.counters["first_ms"] = first * 1000.0;
    reportBudget(state, what, 0.100, floor, total / double(state.iterations()));
}

void BM_MonthOf5000EventCalendarConverted(benchmark::State &state)
{
    auto store = std::make_shared<FakeSystemCalendarStore>();
    store->storedCalendars = {
        SystemCalendar{u"c"_s, u"Work"_s, u"Local"_s, u"#336699"_s, true, SystemCalendarKind::local}};
    for (int i = 0; i < 5000; ++i)
        store->save(std::nullopt, eventNumber(i, u"c"_s));
    // The floor: copying the occurrences the store hands over.
    const QList<SystemCalendarEvent> stored = store->events(monthStart, monthEnd, {});
    const double floor = bench::secondsPerRun([&] {
        QList<SystemCalendarEvent> copy;
        for (const SystemCalendarEvent &event : stored)
            copy.append(event);
        benchmark::DoNotOptimize(copy);
    });
    measureMonth(state, "a month of 5,000 events converted", store, floor);
}
BENCHMARK(BM_MonthOf5000EventCalendarConverted)->Unit(benchmark::kMillisecond)->Iterations(20);

/// The private store's own calendar holds the same 5,000 events, written as its file before the
/// service first reads it (saved one by one, they would take the service many minutes: every save
/// writes the whole file again). False when the file cannot be written or is there already.
bool writeSystemCalendarFile()
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + u"/evolution/calendar/system"_s;
    QFile file(folder + u"/calendar.ics"_s);
    if (!QDir().mkpath(folder) || file.exists() || !file.open(QIODevice::WriteOnly))
        return false;
    const auto stamp = [](Date date) {
        return QDateTime::fromSecsSinceEpoch(qint64(date.secondsSince1970()), QTimeZone::utc())
            .toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    };
    QString text = u"BEGIN:VCALENDAR\r\nPRODID:-//Halvic//Calendar benchmark//EN\r\nVERSION:2.0\r\n"_s;
    for (int i = 0; i < 5000; ++i) {
        const SystemCalendarEventChanges event = eventNumber(i, {});
        text += u"BEGIN:VEVENT\r\nUID:bench-%1@halvic.invalid\r\nDTSTAMP:20300101T000000Z\r\n"
                "DTSTART:%2\r\nDTEND:%3\r\nSUMMARY:%4\r\nLOCATION:%5\r\nTRANSP:OPAQUE\r\n"_s.arg(i)
                    .arg(stamp(event.startDate), stamp(event.endDate), event.title, *event.location);
        if (!event.recurrenceRules->isEmpty())
            text += u"RRULE:FREQ=WEEKLY;INTERVAL=1;COUNT=8\r\n"_s;
        text += u"BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                "END:VEVENT\r\n"_s;
    }
    text += u"END:VCALENDAR\r\n"_s;
    return file.write(text.toUtf8()) > 0 && file.flush();
}

/// A client of the private store's own calendar, which keeps the calendar open in the service
/// while it lives (as the desktop's own programs do); none when the calendar cannot be opened.
EClient *openSystemCalendar()
{
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, nullptr);
    ESource *source = registry ? e_source_registry_ref_source(registry, "system-calendar") : nullptr;
    EClient *client = source
        ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, nullptr)
        : nullptr;
    if (source)
        g_object_unref(source);
    if (registry)
        g_object_unref(registry);
    return client;
}

/// The least a month read asks of the service: one range query of the calendar (over the same
/// range as the store's), its objects parsed by the client library; nothing expanded or converted.
/// Zero when the calendar cannot be read.
double rangeQueryFloor(EClient *client)
{
    const auto iso = [](Date date) { return isodate_from_time_t(time_t(date.secondsSince1970())); };
    gchar *from = iso(monthStart.addingSeconds(-2 * 86400));
    gchar *to = iso(monthEnd.addingSeconds(2 * 86400));
    gchar *query = g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))", from, to);
    bool read = true;
    double floor = bench::secondsPerRun([&] {
        GSList *objects = nullptr;
        read = read && e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), query, &objects, nullptr, nullptr);
        g_slist_free_full(objects, g_object_unref);
    });
    if (!read)
        floor = 0;
    g_free(query);
    g_free(from);
    g_free(to);
    return floor;
}

void BM_MonthOf5000EventCalendarFromDesktopStore(benchmark::State &state)
{
    if (!qEnvironmentVariable("XDG_DATA_HOME").startsWith(u"/tmp/halvic-eds."_s)) {
        state.SkipWithError("run under tests/support/run-with-eds.sh to measure the desktop's store");
        return;
    }
    if (!writeSystemCalendarFile()) {
        state.SkipWithError("the private store's calendar file cannot be written");
        return;
    }
    // Opens the calendar in the service, which reads the calendar's file then, once.
    EClient *open = openSystemCalendar();
    const double floor = open ? rangeQueryFloor(open) : 0;
    if (floor <= 0) {
        if (open)
            g_object_unref(open);
        state.SkipWithError("the private store's calendar cannot be read");
        return;
    }
    auto store = std::make_shared<EdsCalendarStore>();
    if (const auto reason = store->unavailableReason()) {
        g_object_unref(open);
        state.SkipWithError(reason->toUtf8().constData());
        return;
    }
    // As the model does when the calendar is shown: the calendars are listed (their clients
    // opened), then the month is read at once, so the first read pays for whatever opening a
    // calendar leaves in flight.
    store->calendars();
    measureMonth(state, "a month of 5,000 events read from the desktop's store", store, floor);
    store.reset();
    g_object_unref(open);
}
BENCHMARK(BM_MonthOf5000EventCalendarFromDesktopStore)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return overBudget ? 1 : 0;
}
