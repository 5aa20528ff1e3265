// The calendar's two hot paths, each with a budget and a floor measured in the same process:
//  - collecting invitations over 10,000 loaded message contents, off the GUI thread (budget
//    200 ms; floor: one case-insensitive search of every body);
//  - reading and converting a month of a 5,000-event calendar (budget 100 ms; floor: copying the
//    store's occurrences). Over the desktop's store when it answers: run it as
//    `tests/support/run-with-eds.sh build/release/bin/bench_calendar` so a private Evolution Data
//    Server holds the calendar; the conversion alone is measured over the in-memory store too.
// "within_budget" is 1 when the mean time per run stays under the budget.

#include "BenchSupport.h"

#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/EdsCalendarStore.h"
#include "calendar/FakeSystemCalendarStore.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimeZone>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

struct Mail
{
    EmailWorkspaceSnapshot snapshot;
    QHash<QString, EmailMessageContent> contents;
};

/// 10,000 messages in 2,500 threads; every twentieth carries an invitation in its body, every
/// fiftieth an .ics attachment; the rest are ordinary letters of about 2 KB with some HTML.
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
            content.plainText = letter;
            content.htmlBody = u"<div><p>"_s + letter + u"</p></div>"_s;
            if (i % 20 == 0) {
                content.plainText += u"\nBEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:event-%1@example.com\r\n"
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

void reportBudget(benchmark::State &state, double budgetSeconds, double ownSeconds)
{
    state.counters["budget_ms"] = budgetSeconds * 1000.0;
    state.counters["within_budget"] = ownSeconds < budgetSeconds ? 1.0 : 0.0;
}

void BM_CollectInvitationsOver10kContents(benchmark::State &state)
{
    const Mail &m = mail();
    const EmailCalendarInviteParser parser;
    const double floor = bench::secondsPerRun([&] {
        int found = 0;
        for (const EmailMessageContent &content : m.contents)
            found += content.plainText.contains(u"BEGIN:VEVENT"_s, Qt::CaseInsensitive) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    });
    double total = 0;
    qsizetype invitations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFuture<QList<EmailCalendarPendingInvite>> collected = QtConcurrent::run([&] {
            return EmailCalendarViewModel::collectInvites(parser, m.snapshot, m.contents, {});
        });
        invitations = collected.result().size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["invitations"] = double(invitations);
    const double own = total / double(state.iterations());
    bench::reportRatio(state, floor, own);
    reportBudget(state, 0.200, own);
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
        changes.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 8, {}}};
    return changes;
}

void measureMonth(benchmark::State &state, const std::shared_ptr<SystemCalendarStore> &store)
{
    const EmailCalendarEventKitClient client(store);
    const Date from = at(2031, 6, 1, 0);
    const Date to = at(2031, 7, 1, 0);
    const QList<SystemCalendarEvent> stored = store->events(from, to, {});
    const double floor = bench::secondsPerRun([&] {
        QList<SystemCalendarEvent> copy;
        for (const SystemCalendarEvent &event : stored)
            copy.append(event);
        benchmark::DoNotOptimize(copy);
    });
    double total = 0;
    qsizetype count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        count = client.events(from.addingSeconds(-86400), to.addingSeconds(86400), {}).size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["events"] = double(count);
    const double own = total / double(state.iterations());
    bench::reportRatio(state, floor, own);
    reportBudget(state, 0.100, own);
}

void BM_MonthOf5000EventCalendarConverted(benchmark::State &state)
{
    auto store = std::make_shared<FakeSystemCalendarStore>();
    store->storedCalendars = {SystemCalendar{u"c"_s, u"Work"_s, u"Local"_s, u"#336699"_s, true, SystemCalendarKind::local}};
    for (int i = 0; i < 5000; ++i)
        store->save(std::nullopt, eventNumber(i, u"c"_s));
    measureMonth(state, store);
}
BENCHMARK(BM_MonthOf5000EventCalendarConverted)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MonthOf5000EventCalendarFromDesktopStore(benchmark::State &state)
{
    if (!qEnvironmentVariable("XDG_DATA_HOME").startsWith(u"/tmp/halvic-eds."_s)) {
        state.SkipWithError("run under tests/support/run-with-eds.sh to measure the desktop's store");
        return;
    }
    auto store = std::make_shared<EdsCalendarStore>();
    if (const auto reason = store->unavailableReason()) {
        state.SkipWithError(reason->toUtf8().constData());
        return;
    }
    const auto calendars = store->calendars();
    const auto writable = std::find_if(calendars.begin(), calendars.end(),
                                       [](const SystemCalendar &c) { return c.allowsContentModifications; });
    if (writable == calendars.end()) {
        state.SkipWithError("no writable calendar in the private store");
        return;
    }
    for (int i = 0; i < 5000; ++i)
        store->save(std::nullopt, eventNumber(i, writable->id));
    measureMonth(state, store);
}
BENCHMARK(BM_MonthOf5000EventCalendarFromDesktopStore)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
