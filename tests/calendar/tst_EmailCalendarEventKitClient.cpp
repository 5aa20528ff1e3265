/*
 * Tests the calendar client against an in-memory store, so that no desktop calendar service is
 * needed. A test fills the fake store's calendars and events, calls the client, then checks either
 * the value the client returns or what the store recorded in its lists of queries, saves and
 * removals. The client and the test share one store object, which lets a test change the store's
 * state between two calls. Reading, saving, invitations, deletion and the choice of a default
 * calendar are covered, along with the errors a refused save raises.
 */
#include "core/calendar/EmailCalendarEventKitClient.h"

#include "calendar/FakeSystemCalendarStore.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// The colour is stored in lower case on purpose: calendarsAreWritableFirstThenByTitle() expects
// #3366CC back, which shows that the client normalises it. The default kind is local, for which
// provider() gives no mail provider.
SystemCalendar calendar(const QString &id, const QString &title, bool writable,
                        SystemCalendarKind kind = SystemCalendarKind::local,
                        const QString &sourceTitle = u"On this computer"_s)
{
    return SystemCalendar{id, title, sourceTitle, u"#3366cc"_s, writable, kind};
}

// The title is optional because the store tells an event without a title from one with an empty
// title, and the client treats the two differently. The external identifier is the id plus "-uid",
// so an event "1" must be read back with the iCalUID "1-uid". Events last 3600 seconds.
SystemCalendarEvent stored(const QString &id, const QString &calendarId, std::optional<QString> title, double start)
{
    SystemCalendarEvent event;
    event.id = id;
    event.calendarId = calendarId;
    event.externalIdentifier = id + u"-uid"_s;
    event.title = std::move(title);
    event.startDate = Date::fromSecondsSince1970(start);
    event.endDate = Date::fromSecondsSince1970(start + 3600);
    return event;
}

// Gives a one-hour draft without an id, which the client saves as a new event. Tests that need an
// existing event set the id themselves or build the draft with fromEvent().
EmailCalendarEventDraft draft(const QString &calendarID, const QString &title = u"Lunch"_s)
{
    EmailCalendarEventDraft d;
    d.title = title;
    d.calendarID = calendarID;
    d.startDate = Date::fromSecondsSince1970(1'000'000);
    d.endDate = Date::fromSecondsSince1970(1'003'600);
    return d;
}

} // namespace

// Qt Test runs the private slots as test functions in the order they are declared. A slot whose
// name ends in _data fills the table for the slot of the same name, which then runs once for each
// row.
class TstEmailCalendarEventKitClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void access();
    void colour_data();
    void colour();
    void provider_data();
    void provider();
    void calendarsAreWritableFirstThenByTitle();
    void eventsOfARange();
    void conversions();
    void savingAppliesTheDraft_data();
    void savingAppliesTheDraft();
    void savingChoosesTheCalendar();
    void savingKeepsAnUntouchedRepeatAndReminders();
    void savingReplacesATouchedRepeatAndReminders();
    void invitationNotes_data();
    void invitationNotes();
    void addingAnInvitationKeepsItsWholeRule();
    void anInvitationGoesInWithItsSeriesOrNotAtAll();
    void deleting();
    void defaultWritableCalendar();

private:
    // Shared with the client, so the test keeps its own handle to the store and can set its fields
    // or read its records while the client is using it.
    std::shared_ptr<FakeSystemCalendarStore> m_store;
    std::unique_ptr<EmailCalendarEventKitClient> m_client;
};

// Qt Test calls this before each test function and before each row of a table, so calendars,
// recorded saves and injected failures do not carry over from one case to the next.
void TstEmailCalendarEventKitClient::init()
{
    m_store = std::make_shared<FakeSystemCalendarStore>();
    m_client = std::make_unique<EmailCalendarEventKitClient>(m_store);
}

void TstEmailCalendarEventKitClient::access()
{
    QCOMPARE(m_client->authorizationState(), EmailCalendarAuthorizationState::fullAccess());
    // Set after the first check on the same client: the client has to ask the store again on the
    // next call, as a remembered state would still say full access. The store's own sentence is
    // expected as the status text, word for word.
    m_store->unavailable = u"The desktop's calendar service (Evolution Data Server) cannot be reached."_s;
    QCOMPARE(m_client->authorizationState().statusText(), *m_store->unavailable);
    QCOMPARE(m_client->requestFullAccess().kind(), EmailCalendarAuthorizationState::Kind::unavailable);
}

// The result is upper-case #RRGGBB. Blanks around the value are dropped, a colour name is turned
// into its hex form ("red" gives #FF0000), and an empty or unreadable value gives the fallback
// #3B82F6.
void TstEmailCalendarEventKitClient::colour_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << u""_s << u"#3B82F6"_s;
    QTest::newRow("unreadable") << u"not a colour"_s << u"#3B82F6"_s;
    QTest::newRow("lower-case hex") << u"#ff7f00"_s << u"#FF7F00"_s;
    QTest::newRow("named") << u"red"_s << u"#FF0000"_s;
    QTest::newRow("padded") << u" #0a0b0c "_s << u"#0A0B0C"_s;
}

void TstEmailCalendarEventKitClient::colour()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QCOMPARE(EmailCalendarEventKitClient::colorHex(stored), expected);
}

// The kind is looked at before the words. Exchange gives Outlook and the google kind gives Gmail
// whatever the titles say, while for CalDAV "google" or "gmail" is looked for in the calendar's
// title and in its source title, in any letter case. A local calendar or a subscription gives no
// provider even when its title names one.
void TstEmailCalendarEventKitClient::provider_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sourceTitle");
    QTest::addColumn<std::optional<MailProvider>>("expected");
    QTest::newRow("exchange") << int(SystemCalendarKind::exchange) << u"Calendar"_s << u"Work"_s
                              << std::optional(MailProvider::outlook);
    QTest::newRow("caldav google title") << int(SystemCalendarKind::calDAV) << u"My GOOGLE cal"_s << u"x"_s
                                         << std::optional(MailProvider::gmail);
    QTest::newRow("caldav gmail source") << int(SystemCalendarKind::calDAV) << u"Family"_s << u"ann@Gmail.com"_s
                                         << std::optional(MailProvider::gmail);
    QTest::newRow("caldav other") << int(SystemCalendarKind::calDAV) << u"Family"_s << u"Nextcloud"_s
                                  << std::optional<MailProvider>();
    QTest::newRow("google backend") << int(SystemCalendarKind::google) << u"Calendar"_s << u"ann@gmail.com"_s
                                    << std::optional(MailProvider::gmail);
    QTest::newRow("local") << int(SystemCalendarKind::local) << u"Google"_s << u"On this computer"_s
                           << std::optional<MailProvider>();
    QTest::newRow("subscription") << int(SystemCalendarKind::subscription) << u"gmail holidays"_s << u"x"_s
                                  << std::optional<MailProvider>();
}

void TstEmailCalendarEventKitClient::provider()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, sourceTitle);
    QFETCH(std::optional<MailProvider>, expected);
    // The kind travels through the table as an int and is cast back here, so the table needs no
    // meta type for the enum.
    QCOMPARE(
        EmailCalendarEventKitClient::provider(calendar(u"c"_s, title, true, SystemCalendarKind(kind), sourceTitle)),
        expected);
}

// Alpha would come first by title alone but is read-only, so it goes last; Home and work are both
// writable and are then ordered by title. The expected ids are therefore h, w, a, although the
// store lists a, w, h.
void TstEmailCalendarEventKitClient::calendarsAreWritableFirstThenByTitle()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"Alpha"_s, false), calendar(u"w"_s, u"work"_s, true),
                                calendar(u"h"_s, u"Home"_s, true)};
    QStringList ids;
    for (const auto &source : m_client->calendars())
        ids.append(source.id);
    QCOMPARE(ids, (QStringList{u"h"_s, u"w"_s, u"a"_s}));
    const EmailCalendarSource home = m_client->calendars().first();
    QCOMPARE(home.accountName, u"On this computer"_s);
    QCOMPARE(home.colorHex, u"#3366CC"_s);
}

void TstEmailCalendarEventKitClient::eventsOfARange()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true), calendar(u"b"_s, u"B"_s, true)};
    // An event without a title is ordered by the title it is shown with.
    m_store->storedEvents = {stored(u"4"_s, u"a"_s, std::nullopt, 1000), stored(u"1"_s, u"a"_s, u"banana"_s, 1000),
                             stored(u"2"_s, u"b"_s, u"Apple"_s, 1000), stored(u"3"_s, u"a"_s, u"early"_s, 10)};
    const auto all = m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {});
    QStringList titles;
    for (const auto &event : all)
        titles.append(event.title);
    QCOMPARE(titles, (QStringList{u"early"_s, u"Apple"_s, u"banana"_s, u"Untitled Event"_s}));
    // The client hands the store an empty set of identifiers when all calendars are meant, so the
    // set is checked as the store received it as well as by the events that came back.
    QCOMPARE(m_store->eventQueries.last().calendarIds, QSet<QString>{});
    // A set that names no existing calendar searches all of them.
    QCOMPARE(m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {u"gone"_s}).size(), 4);
    QCOMPARE(m_store->eventQueries.last().calendarIds, QSet<QString>{});
    // One known name is enough to keep the filter: the unknown one is dropped and b alone is
    // searched, which holds the single event "Apple". Falling back to all calendars here would
    // give 4.
    QCOMPARE(
        m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {u"b"_s, u"gone"_s}).size(),
        1);
}

// Puts the store's unusual values into one event and checks what each becomes in the client's own
// type. The two events start at 0 and 100, so events[0] is the untitled one and events[1] the one
// with the empty title.
void TstEmailCalendarEventKitClient::conversions()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    SystemCalendarEvent untitled = stored(u"1"_s, u"a"_s, std::nullopt, 0);
    untitled.availability = SystemCalendarAvailability::notSupported;
    // Two rules, of which the first is the one shown: monthly, not daily. Its interval of 0
    // becomes 1, and its occurrence count of 0 means no count, so it is read as nullopt rather
    // than as a series of no occurrences.
    untitled.recurrenceRules = {{SystemRecurrenceFrequency::monthly, 0, std::nullopt, 0, {}},
                                {SystemRecurrenceFrequency::daily, 3, std::nullopt, 2, {}}};
    untitled.alarms = {{-600, std::nullopt}};
    untitled.organizer =
        SystemCalendarParticipant{u"MAILTO:Ann@Example.com"_s, u"Ann"_s, SystemParticipantStatus::inProcess, false};
    untitled.attendees = {{u"mailto:bob@example.com"_s, std::nullopt, SystemParticipantStatus::other, true}};
    // An empty title is a title and stays empty; only an absent one is shown as "Untitled Event".
    SystemCalendarEvent empty = stored(u"2"_s, u"a"_s, u""_s, 100);
    m_store->storedEvents = {untitled, empty};
    const auto events = m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {});
    const EmailCalendarEvent &first = events[0];
    QCOMPARE(first.title, u"Untitled Event"_s);
    QCOMPARE(events[1].title, u""_s);
    QCOMPARE(first.availability, EmailCalendarAvailability::notSupported);
    QCOMPARE(first.recurrence->frequency, EmailCalendarRecurrenceFrequency::monthly);
    QCOMPARE(first.recurrence->interval, 1);
    QCOMPARE(first.recurrence->occurrenceCount, std::nullopt);
    // The scheme is taken off in any letter case. The address keeps the case it was written in,
    // while the participant's id is the address in lower case, so that two spellings of one
    // address give one id.
    QCOMPARE(first.organizer->emailAddress, u"Ann@Example.com"_s);
    QCOMPARE(first.organizer->id, u"ann@example.com"_s);
    QVERIFY(first.organizer->isOrganizer);
    QCOMPARE(first.organizer->status, EmailCalendarParticipantStatus::inProcess);
    QCOMPARE(first.attendees.first().status, EmailCalendarParticipantStatus::unknown);
    QVERIFY(first.attendees.first().isCurrentUser);
    QCOMPARE(first.iCalUID, u"1-uid"_s);
    QCOMPARE(first.providerEventID, std::nullopt);
    QVERIFY(!first.isPendingInvitation);
    // Alarms get new identifiers on every reading.
    QVERIFY(!(m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {})[0] == first));
}

// Each row gives what is typed into the draft and what must be stored. Text is trimmed, a blank
// title becomes "New Event", and a blank location or an address that is not a URL is stored as
// absent rather than as an empty value. The offsets are seconds from the start: an event lasts at
// least 300 seconds, so 0 and 240 both become 300 while 600 stays.
void TstEmailCalendarEventKitClient::savingAppliesTheDraft_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("endOffset");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("savedTitle");
    QTest::addColumn<double>("savedDuration");
    QTest::addColumn<std::optional<QString>>("savedLocation");
    QTest::addColumn<std::optional<QUrl>>("savedUrl");
    QTest::newRow("blank title") << u"  \n"_s << 3600.0 << u"Room 1"_s << u""_s << u"New Event"_s << 3600.0
                                 << std::optional<QString>(u"Room 1"_s) << std::optional<QUrl>();
    QTest::newRow("end at start") << u" Sync "_s << 0.0 << u"  "_s << u" https://a.example/x "_s << u"Sync"_s << 300.0
                                  << std::optional<QString>() << std::optional<QUrl>(QUrl(u"https://a.example/x"_s));
    QTest::newRow("4 minutes") << u"Sync"_s << 240.0 << u""_s << u"::not a url"_s << u"Sync"_s << 300.0
                               << std::optional<QString>() << std::optional<QUrl>();
    QTest::newRow("10 minutes") << u"Sync"_s << 600.0 << u""_s << u""_s << u"Sync"_s << 600.0
                                << std::optional<QString>() << std::optional<QUrl>();
}

void TstEmailCalendarEventKitClient::savingAppliesTheDraft()
{
    QFETCH(QString, title);
    QFETCH(double, endOffset);
    QFETCH(QString, location);
    QFETCH(QString, url);
    QFETCH(QString, savedTitle);
    QFETCH(double, savedDuration);
    QFETCH(std::optional<QString>, savedLocation);
    QFETCH(std::optional<QUrl>, savedUrl);
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    EmailCalendarEventDraft d = draft(u"a"_s, title);
    // Only the end is moved. The start keeps the draft's value, so the duration checked below
    // shows that a short event is lengthened at its end.
    d.endDate = d.startDate.addingSeconds(endOffset);
    d.location = location;
    d.urlString = url;
    const EmailCalendarEvent saved = m_client->save(d);
    QCOMPARE(saved.title, savedTitle);
    QCOMPARE(saved.endDate.secondsSince(saved.startDate), savedDuration);
    QCOMPARE(saved.location, savedLocation);
    QCOMPARE(saved.url, savedUrl);
}

// The draft's calendar is looked up first, then the store's default, and the one found must be
// writable. The steps share one store, so the count of recorded saves further down depends on each
// step above it.
void TstEmailCalendarEventKitClient::savingChoosesTheCalendar()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true), calendar(u"ro"_s, u"Holidays"_s, false)};
    // A calendar that no longer exists falls back to the default one.
    m_store->defaultCalendar = u"a"_s;
    QCOMPARE(m_client->save(draft(u"gone"_s)).calendarID, u"a"_s);
    // A read-only calendar found by its identifier is refused, never replaced by the default.
    try {
        m_client->save(draft(u"ro"_s));
        // QFAIL records the failure and leaves the test function, so a save that wrongly succeeds
        // is not mistaken for the refusal the catch block expects.
        QFAIL("saved into a read-only calendar");
    } catch (const EmailCalendarEventKitError &error) {
        QCOMPARE(error.displayMessage(), u"Holidays does not allow event changes."_s);
    }
    // The fallback is held to the same rule as a named calendar: a read-only default is refused
    // with its own title in the message, and no other writable calendar is tried, although "a" is
    // there.
    m_store->defaultCalendar = u"ro"_s;
    try {
        m_client->save(draft(u"gone"_s));
        QFAIL("saved into a read-only default calendar");
    } catch (const EmailCalendarEventKitError &error) {
        QCOMPARE(error.displayMessage(), u"Holidays does not allow event changes."_s);
    }
    m_store->defaultCalendar.reset();
    try {
        m_client->save(draft(u"gone"_s));
        QFAIL("saved without a calendar");
    } catch (const EmailCalendarEventKitError &error) {
        QCOMPARE(error.displayMessage(), u"Choose a writable calendar before saving this event."_s);
    }
    // Only the first save of this test reached the store. The three refusals were raised before
    // anything was handed over.
    QCOMPARE(m_store->saves.size(), 1);
    // A draft whose event was deleted meanwhile makes a new one.
    EmailCalendarEventDraft orphan = draft(u"a"_s);
    orphan.id = u"deleted"_s;
    const EmailCalendarEvent saved = m_client->save(orphan);
    QVERIFY(saved.id != u"deleted"_s);
    // The first half of a recorded save is the id of the event to change. Having none there asks
    // the store for a new event, which is why the stale id must not be passed on.
    QCOMPARE(m_store->saves.last().first, std::nullopt);
    // A store failure comes through unchanged, and nothing is kept.
    m_store->saveFailure = u"Backend offline"_s;
    // The type caught here is the store's own error, not the client's. Wrapping it in the client
    // would make this block miss it and would hide the backend's sentence from the caller.
    try {
        m_client->save(draft(u"a"_s));
        QFAIL("a failed save succeeded");
    } catch (const SystemCalendarError &error) {
        QCOMPARE(error.displayMessage(), u"Backend offline"_s);
    }
}

// Guards against a loss on renaming. The stored rule has an end date and the event has two alarms,
// one a day before the start and one ten minutes after it, whereas the draft's alarmMinutesBefore
// takes a single number. Writing the draft back blindly would flatten them, so the client must
// compare it with the event it came from.
void TstEmailCalendarEventKitClient::savingKeepsAnUntouchedRepeatAndReminders()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    SystemCalendarEvent event = stored(u"e"_s, u"a"_s, u"Planning"_s, 5000);
    const SystemRecurrenceRule fortnightly{
        SystemRecurrenceFrequency::weekly, 2, Date::fromSecondsSince1970(9e6), 0, {}};
    event.recurrenceRules = {fortnightly};
    event.alarms = {{-86400, std::nullopt}, {600, std::nullopt}};
    m_store->storedEvents = {event};
    const EmailCalendarEvent read =
        m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {}).first();
    EmailCalendarEventDraft d = EmailCalendarEventDraft::fromEvent(read);
    d.title = u"Planning, renamed"_s;
    m_client->save(d);
    // No value means "leave as it is", which differs from an empty list, which means "remove them
    // all". The store's event is checked too, to show that it kept both the rule and the alarms.
    QVERIFY(!m_store->saves.last().second.recurrenceRules.has_value());
    QVERIFY(!m_store->saves.last().second.alarms.has_value());
    QCOMPARE(m_store->storedEvents.first().recurrenceRules, QList<SystemRecurrenceRule>{fortnightly});
    QCOMPARE(m_store->storedEvents.first().alarms.size(), 2);
}

// The counterpart of the test before it: once the draft's repeat or reminder differs from the
// event's, the stored lists are replaced as a whole and nothing of the old entries is merged in.
void TstEmailCalendarEventKitClient::savingReplacesATouchedRepeatAndReminders()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    SystemCalendarEvent event = stored(u"e"_s, u"a"_s, u"Planning"_s, 5000);
    event.recurrenceRules = {{SystemRecurrenceFrequency::monthly, 1, Date::fromSecondsSince1970(9e6), 0, {}}};
    event.alarms = {{0, Date::fromSecondsSince1970(4000)}};
    m_store->storedEvents = {event};
    EmailCalendarEventDraft d = EmailCalendarEventDraft::fromEvent(
        m_client->events(Date::fromSecondsSince1970(0), Date::fromSecondsSince1970(9000), {}).first());
    // Choosing no repeat must reach the store as an empty list, not as "unchanged", or the monthly
    // rule would survive the save.
    d.recurrenceFrequency = EmailCalendarRecurrenceFrequency::none;
    // Five minutes before becomes an offset of -300 seconds from the start. The old alarm, fixed
    // at the instant 4000, must be gone and not stand beside the new one.
    d.alarmMinutesBefore = 5;
    m_client->save(d);
    QVERIFY(m_store->storedEvents.first().recurrenceRules.isEmpty());
    QCOMPARE(m_store->storedEvents.first().alarms, (QList<SystemCalendarAlarm>{{-300, std::nullopt}}));
}

// The text is made of up to three blocks with an empty line between them: the notes, the source
// message and the organizer. Notes that are not blank keep their own spaces (" Agenda "), the
// organizer's name is trimmed, and a blank name gives way to the address. Blank notes leave no
// empty block at the top.
void TstEmailCalendarEventKitClient::invitationNotes_data()
{
    QTest::addColumn<std::optional<QString>>("notes");
    QTest::addColumn<std::optional<QString>>("organizerName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no notes, no organizer")
        << std::optional<QString>() << std::optional<QString>() << u"Added from Halvic Email message m1."_s;
    QTest::newRow("blank notes") << std::optional<QString>(u"   "_s) << std::optional<QString>()
                                 << u"Added from Halvic Email message m1."_s;
    QTest::newRow("notes and named organizer")
        << std::optional<QString>(u" Agenda "_s) << std::optional<QString>(u" Ann "_s)
        << u" Agenda \n\nAdded from Halvic Email message m1.\n\nOrganizer: Ann"_s;
    QTest::newRow("blank organizer name") << std::optional<QString>() << std::optional<QString>(u" "_s)
                                          << u"Added from Halvic Email message m1.\n\nOrganizer: Ann@Example.com"_s;
}

void TstEmailCalendarEventKitClient::invitationNotes()
{
    QFETCH(std::optional<QString>, notes);
    QFETCH(std::optional<QString>, organizerName);
    QFETCH(QString, expected);
    EmailCalendarPendingInvite invite;
    invite.sourceMessageID = u"m1"_s;
    invite.notes = notes;
    // The organizer is built only when the row names one. A row with a blank name still has an
    // organizer, which is what leads to the address being used.
    if (organizerName)
        invite.organizer = EmailCalendarAttendee(std::nullopt, organizerName, u"Ann@Example.com"_s,
                                                 EmailCalendarParticipantStatus::unknown, true, false);
    QCOMPARE(EmailCalendarEventKitClient::invitationNotes(invite), expected);
}

void TstEmailCalendarEventKitClient::addingAnInvitationKeepsItsWholeRule()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    m_store->defaultCalendar = u"a"_s;
    EmailCalendarPendingInvite invite;
    invite.title = u"Fortnightly"_s;
    invite.sourceMessageID = u"m9"_s;
    invite.startDate = Date::fromSecondsSince1970(1000);
    invite.endDate = Date::fromSecondsSince1970(4600);
    // The raw rule says more than the parsed fields: BYDAY=MO has no field here. It must therefore
    // reach the store as written, beside the interval and the count, or the series would lose its
    // weekday.
    invite.recurrence = EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 2, std::nullopt, 5,
                                                u"FREQ=WEEKLY;INTERVAL=2;COUNT=5;BYDAY=MO"_s);
    // The calendar asked for does not exist, so the invitation goes into the store's default, as a
    // draft with an unknown calendar does.
    const EmailCalendarEvent added = m_client->addInvite(invite, u"no such calendar"_s);
    QCOMPARE(added.calendarID, u"a"_s);
    QCOMPARE(added.notes, u"Added from Halvic Email message m9."_s);
    const SystemRecurrenceRule rule = m_store->storedEvents.first().recurrenceRules.first();
    QCOMPARE(rule.interval, 2);
    QCOMPARE(rule.occurrenceCount, 5);
    QCOMPARE(rule.rawRule, u"FREQ=WEEKLY;INTERVAL=2;COUNT=5;BYDAY=MO"_s);
}

// The series, its left-out and extra dates, the moved occurrence and the zone definition must all
// arrive in one recorded save. Written in several steps, a failure between two of them would leave
// half a series in the calendar.
void TstEmailCalendarEventKitClient::anInvitationGoesInWithItsSeriesOrNotAtAll()
{
    m_store->storedCalendars = {calendar(u"a"_s, u"A"_s, true)};
    EmailCalendarPendingInvite invite;
    invite.title = u"Weekly"_s;
    invite.sourceMessageID = u"m9"_s;
    invite.startDate = Date::fromSecondsSince1970(1000);
    invite.endDate = Date::fromSecondsSince1970(4600);
    invite.timeZoneDefinition = u"BEGIN:VTIMEZONE\r\nTZID:Own\r\nEND:VTIMEZONE"_s;
    invite.recurrence =
        EmailCalendarRecurrence(EmailCalendarRecurrenceFrequency::weekly, 1, std::nullopt, 5, u"FREQ=WEEKLY;COUNT=5"_s);
    // The three kinds of change sit on different days, so none can stand in for another: the
    // occurrence one week after the start is left out, the day after the start is added, and the
    // occurrence two weeks on is moved by an hour.
    invite.exceptionDates = {{Date::fromSecondsSince1970(1000 + 7 * 86400), false, u"Europe/Berlin"_s}};
    invite.extraDates = {{Date::fromSecondsSince1970(1000 + 86400), false, std::nullopt}};
    EmailCalendarInviteOccurrence moved;
    moved.recurrenceID = {Date::fromSecondsSince1970(1000 + 14 * 86400), false, std::nullopt};
    moved.title = u"Weekly, later"_s;
    moved.startDate = Date::fromSecondsSince1970(1000 + 14 * 86400 + 3600);
    // Sixty seconds is deliberately below the five-minute minimum, so that the check on the end
    // date can see it raised to 300.
    moved.endDate = moved.startDate.addingSeconds(60);
    moved.notes = u"Room change"_s;
    invite.movedOccurrences = {moved};
    m_client->addInvite(invite, u"a"_s);
    QCOMPARE(m_store->saves.size(), 1);
    const SystemCalendarEventChanges &written = m_store->saves.first().second;
    QCOMPARE(written.exceptionDates,
             (QList<SystemCalendarTime>{{invite.exceptionDates.first().date, false, u"Europe/Berlin"_s}}));
    QCOMPARE(written.additionalDates.size(), 1);
    QCOMPARE(written.timeZoneDefinition, invite.timeZoneDefinition);
    QCOMPARE(written.changedOccurrences.size(), 1);
    const SystemCalendarOccurrenceChanges &occurrence = written.changedOccurrences.first();
    QCOMPARE(occurrence.recurrenceId.instant, moved.recurrenceID.date);
    QCOMPARE(occurrence.title, u"Weekly, later"_s);
    // As short a moved occurrence as a series: five minutes at least; its notes say where it came from.
    QCOMPARE(occurrence.endDate, moved.startDate.addingSeconds(300));
    QCOMPARE(occurrence.notes, u"Room change\n\nAdded from Halvic Email message m9."_s);

    // What cannot be carried is refused with its reason, and nothing is written.
    invite.addRefusal = u"This invitation repeats by more than one rule."_s;
    try {
        m_client->addInvite(invite, u"a"_s);
        QFAIL("a refused invitation was added");
    } catch (const EmailCalendarEventKitError &error) {
        QCOMPARE(error.displayMessage(), *invite.addRefusal);
    }
    // Still the one save from the first half of the test: the refusal is looked at before the
    // store is called.
    QCOMPARE(m_store->saves.size(), 1);
}

// An id the store does not know is passed over without an error and without a removal being asked
// for. For a known event the span goes through unchanged, since it decides whether later
// occurrences go as well.
void TstEmailCalendarEventKitClient::deleting()
{
    m_store->storedEvents = {stored(u"e"_s, u"a"_s, u"x"_s, 0)};
    m_client->deleteEvent(u"missing"_s, SystemCalendarSpan::thisEvent);
    QVERIFY(m_store->removals.isEmpty());
    m_client->deleteEvent(u"e"_s, SystemCalendarSpan::futureEvents);
    QCOMPARE(m_store->removals.size(), 1);
    QCOMPARE(m_store->removals.first().span, SystemCalendarSpan::futureEvents);
    QVERIFY(m_store->storedEvents.isEmpty());
}

// Walks down the choices in turn: the store's default when it is writable, else the first writable
// calendar, else none. Unlike a save, which refuses a read-only default, this lookup moves on to
// another calendar.
void TstEmailCalendarEventKitClient::defaultWritableCalendar()
{
    m_store->storedCalendars = {calendar(u"ro"_s, u"Read only"_s, false), calendar(u"z"_s, u"Zulu"_s, true),
                                calendar(u"a"_s, u"Alpha"_s, true)};
    m_store->defaultCalendar = u"a"_s;
    QCOMPARE(m_client->defaultWritableCalendarID(), u"a"_s);
    // Store order, not the sorted order of calendars(): Zulu comes first in the store.
    m_store->defaultCalendar = u"ro"_s;
    QCOMPARE(m_client->defaultWritableCalendarID(), u"z"_s);
    m_store->storedCalendars = {calendar(u"ro"_s, u"Read only"_s, false)};
    QCOMPARE(m_client->defaultWritableCalendarID(), std::nullopt);
}

// Gives the test a main() with a core application and no GUI, so it runs without a display. The
// .moc file is included after it because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TstEmailCalendarEventKitClient)
#include "tst_EmailCalendarEventKitClient.moc"
