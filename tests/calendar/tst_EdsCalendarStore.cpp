// Runs against Evolution Data Server in a private D-Bus session with scratch folders
// (tests/support/run-with-eds.sh): never the user's own calendars.

#include "core/calendar/EmailCalendarEventKitClient.h"
#include "core/calendar/EmailCalendarViewModel.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/UserDefaults.h"

#include "calendar/EdsCalendarStore.h"

#include "EdsTestCalendars.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <mutex>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

Date at(int year, int month, int day, int hour, int minute = 0)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()));
}

/// A mail identity of the user, as a mail account of the desktop adds one.
bool addMailIdentity(ESourceRegistry *registry, const char *address, const char *aliases)
{
    GError *error = nullptr;
    ESource *source = e_source_new(nullptr, nullptr, &error);
    e_source_set_display_name(source, address);
    auto *identity =
        static_cast<ESourceMailIdentity *>(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY));
    e_source_mail_identity_set_address(identity, address);
    e_source_mail_identity_set_aliases(identity, aliases);
    const bool committed = e_source_registry_commit_source_sync(registry, source, nullptr, &error);
    if (!committed) {
        qWarning("commit failed: %s", error ? error->message : "");
        g_clear_error(&error);
    }
    g_object_unref(source);
    return committed;
}

SystemCalendarEventChanges changes(const QString &calendarId, const QString &title, Date start, Date end)
{
    SystemCalendarEventChanges c;
    c.calendarId = calendarId;
    c.title = title;
    c.startDate = start;
    c.endDate = end;
    c.alarms = QList<SystemCalendarAlarm>{};
    c.recurrenceRules = QList<SystemRecurrenceRule>{};
    return c;
}

QStringList titles(const QList<SystemCalendarEvent> &events)
{
    QStringList list;
    for (const auto &event : events)
        list.append(event.title.value_or(u"<none>"_s));
    return list;
}

/// The occurrences of a list as the screen would show them, in UTC: "Title day hh:mm".
QStringList shown(const QList<SystemCalendarEvent> &events)
{
    QStringList list;
    for (const auto &event : events)
        list.append(event.title.value_or(QString()) + u' '
                    + event.startDate.toDateTime().toUTC().toString(u"d HH:mm"_s));
    return list;
}

/// Another calendar program holding a calendar open in a process of its own
/// (tests/calendar/CalendarPeerMain.cpp), which expands ranges with the service's own expansion.
class CalendarPeer
{
public:
    explicit CalendarPeer(const QString &calendar)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HALVIC_CALENDAR_PEER), {calendar});
    }
    ~CalendarPeer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished();
    }
    CalendarPeer(const CalendarPeer &) = delete;
    CalendarPeer &operator=(const CalendarPeer &) = delete;

    /// Whether the peer has opened the calendar.
    bool opened() { return readLine() == "open"; }

    /// What the peer's expansion shows of a range, as `shown` writes it; "failed" when it gave no
    /// answer.
    QStringList expand(Date from, Date to)
    {
        m_process.write("expand " + QByteArray::number(qint64(from.secondsSince1970())) + ' '
                        + QByteArray::number(qint64(to.secondsSince1970())) + '\n');
        QStringList found;
        for (QByteArray line = readLine(); line != "done"; line = readLine()) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 3)
                return {u"failed: "_s + QString::fromUtf8(line)};
            const auto start = QDateTime::fromSecsSinceEpoch(fields[0].toLongLong(), QTimeZone::utc());
            found.append(QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2)) + u' '
                         + start.toString(u"d HH:mm"_s));
        }
        return found;
    }

private:
    QByteArray readLine()
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(60000))
                return QByteArray("failed: the peer ended or did not answer");
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

/// The revision the calendar service gives a calendar now: a client opened afresh reads it
/// from the service as it opens.
QByteArray currentRevision(ESourceRegistry *registry, const QString &calendar)
{
    ESource *source = e_source_registry_ref_source(registry, calendar.toUtf8().constData());
    if (!source)
        return QByteArray();
    EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, nullptr);
    g_object_unref(source);
    if (!client)
        return QByteArray();
    gchar *revision = nullptr;
    e_client_get_backend_property_sync(client, CLIENT_BACKEND_PROPERTY_REVISION, &revision, nullptr, nullptr);
    const QByteArray result(revision);
    g_free(revision);
    g_object_unref(client);
    return result;
}

/// The revision a local calendar's file was last written at (the backend writes the file when it
/// is next idle after a change).
QByteArray savedRevision(const QString &calendar)
{
    QFile file(qEnvironmentVariable("XDG_DATA_HOME") + u"/evolution/calendar/"_s + calendar + u"/calendar.ics"_s);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("X-EVOLUTION-DATA-REVISION:"))
            return line.mid(qstrlen("X-EVOLUTION-DATA-REVISION:")).trimmed();
    }
    return QByteArray();
}

/// A calendar service that stops in the middle of a view's scan, on the bus of this process:
/// once armed, the "complete" of the next view started is held back and, once the view's start
/// has been answered as well (so that no call is left waiting on the process), the backend
/// process gets a signal.
struct ScanStall
{
    std::mutex mutex;
    QByteArray sender; // the backend's unique name; empty while disarmed
    pid_t pid = 0;
    int signal = 0;
    QByteArray viewPath;
    quint32 startSerial = 0;
    bool startAnswered = false;
    bool completeHeld = false;
    bool struck = false;

    void arm(const QByteArray &backend, pid_t process, int sent)
    {
        const std::lock_guard lock(mutex);
        sender = backend;
        pid = process;
        signal = sent;
        viewPath.clear();
        startSerial = 0;
        startAnswered = completeHeld = struck = false;
    }

    void disarm()
    {
        const std::lock_guard lock(mutex);
        sender.clear();
    }

    bool hasStruck()
    {
        const std::lock_guard lock(mutex);
        return struck;
    }

    static GDBusMessage *filter(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer data)
    {
        auto *stall = static_cast<ScanStall *>(data);
        const std::lock_guard lock(stall->mutex);
        if (stall->sender.isEmpty() || stall->struck)
            return message;
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        const bool ofView =
            g_strcmp0(g_dbus_message_get_interface(message), "org.gnome.evolution.dataserver.CalendarView") == 0;
        if (!incoming) {
            if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && ofView && stall->startSerial == 0
                && g_strcmp0(g_dbus_message_get_member(message), "Start") == 0) {
                stall->startSerial = g_dbus_message_get_serial(message);
                stall->viewPath = g_dbus_message_get_path(message);
            }
            return message;
        }
        if (stall->startSerial == 0 || stall->sender != g_dbus_message_get_sender(message))
            return message;
        if (type == G_DBUS_MESSAGE_TYPE_SIGNAL && ofView && stall->viewPath == g_dbus_message_get_path(message)
            && g_strcmp0(g_dbus_message_get_member(message), "Complete") == 0) {
            stall->completeHeld = true;
            stall->strikeWhenDue();
            g_object_unref(message);
            return nullptr;
        }
        if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR)
            && g_dbus_message_get_reply_serial(message) == stall->startSerial) {
            stall->startAnswered = true;
            stall->strikeWhenDue();
        }
        return message;
    }

private:
    void strikeWhenDue()
    {
        if (completeHeld && startAnswered && !struck)
            struck = kill(pid, signal) == 0;
    }
};

/// Stops the calendar backend the moment this process sends it the named call, after the call
/// has left (the message is on its way; the backend takes it once it continues).
struct StopOnCall
{
    std::mutex mutex;
    QByteArray member; // empty while disarmed
    pid_t pid = 0;
    bool struck = false;

    void arm(const QByteArray &call, pid_t process)
    {
        const std::lock_guard lock(mutex);
        member = call;
        pid = process;
        struck = false;
    }

    static GDBusMessage *filter(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer data)
    {
        auto *stop = static_cast<StopOnCall *>(data);
        const std::lock_guard lock(stop->mutex);
        if (incoming || stop->member.isEmpty()
            || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL
            || g_strcmp0(g_dbus_message_get_interface(message), "org.gnome.evolution.dataserver.Calendar") != 0
            || stop->member != g_dbus_message_get_member(message))
            return message;
        stop->member.clear();
        stop->struck = kill(stop->pid, SIGSTOP) == 0;
        return message;
    }
};

/// What the bus says of a name: its unique name and its process.
std::pair<QByteArray, pid_t> ownerOf(GDBusConnection *bus, const char *name)
{
    const auto ask = [&](const char *method, const GVariantType *answer) {
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, g_variant_new("(s)", name),
                                                      answer, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            qWarning("%s failed: %s", method, error->message);
            g_clear_error(&error);
        }
        return reply;
    };
    std::pair<QByteArray, pid_t> owner{QByteArray(), 0};
    if (GVariant *unique = ask("GetNameOwner", G_VARIANT_TYPE("(s)"))) {
        const char *text = nullptr;
        g_variant_get(unique, "(&s)", &text);
        owner.first = text;
        g_variant_unref(unique);
    }
    if (GVariant *process = ask("GetConnectionUnixProcessID", G_VARIANT_TYPE("(u)"))) {
        guint32 pid = 0;
        g_variant_get(process, "(u)", &pid);
        owner.second = pid_t(pid);
        g_variant_unref(process);
    }
    return owner;
}

/// The backend that serves a calendar, as a client of the test's own finds it: its unique bus
/// name and its process; empty when the calendar cannot be opened.
std::pair<QByteArray, pid_t> serviceOf(ESourceRegistry *registry, GDBusConnection *bus, const QString &calendar)
{
    ESource *source = e_source_registry_ref_source(registry, calendar.toUtf8().constData());
    if (!source)
        return {QByteArray(), 0};
    GError *error = nullptr;
    EClient *own = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    g_object_unref(source);
    if (!own) {
        qWarning("the calendar could not be opened: %s", error ? error->message : "no client");
        g_clear_error(&error);
        return {QByteArray(), 0};
    }
    gchar *busName = e_client_dup_bus_name(own);
    g_object_unref(own);
    const std::pair<QByteArray, pid_t> owner = ownerOf(bus, busName);
    g_free(busName);
    return owner;
}

/// Opens every local calendar of the registry once more and keeps it open in `held`; whether
/// all of them opened in one live process of the calendar service, as they do once the service
/// has settled. After its process was ended the service starts another, and until it has
/// noticed, a calendar opened meanwhile may be handed the ended one: a test that stops "the"
/// process then stops only part of the service. Held open, the calendars keep the new process
/// from ending on its own once idle.
bool servedByOneProcess(ESourceRegistry *registry, GDBusConnection *bus, QList<EClient *> &held)
{
    for (EClient *client : std::as_const(held))
        g_object_unref(client);
    held.clear();
    GList *sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
    QSet<pid_t> processes;
    bool everyOne = true;
    for (GList *item = sources; item && everyOne; item = item->next) {
        auto *source = static_cast<ESource *>(item->data);
        auto *backend = static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        if (g_strcmp0(e_source_backend_get_backend_name(backend), "local") != 0)
            continue;
        EClient *client =
            e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, nullptr);
        everyOne = client != nullptr;
        if (!client)
            break;
        held.append(client);
        gchar *busName = e_client_dup_bus_name(client);
        const pid_t process = ownerOf(bus, busName).second;
        g_free(busName);
        everyOne = process > 0;
        processes.insert(process);
    }
    g_list_free_full(sources, g_object_unref);
    return everyOne && processes.size() == 1;
}

} // namespace

class TstEdsCalendarStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void listsTheRegistrysCalendars();
    void createsAndReadsBack();
    void changesOneOccurrenceOnly();
    void removesThisAndFutureOccurrences();
    void removesOneOccurrenceOnly();
    void seesOccurrencesChangedElsewhere();
    void anotherProgramSeesEachWriteAtOnce();
    void movesAnEventToAnotherCalendar();
    void clientRefusesAReadOnlyCalendarWithItsTitle();
    void clientKeepsAnUntouchedRuleAndAlarms();
    void clientRefusesARepeatChangeOfOneOccurrence();
    void participantsWhoAreTheUser();
    // Last: its second row ends the calendar backend that every store here has open.
    void aReadEndsWhenTheServiceStopsMidScan_data();
    void aReadEndsWhenTheServiceStopsMidScan();
    void aStoppedServiceLeavesTheWindowLive();
    void aStoppedServiceFailsEveryWrite_data();
    void aStoppedServiceFailsEveryWrite();
    void twoQuickSavesMakeOneEvent();
    void aSaveSentBeforeTheServiceStoppedMakesOneEvent();
    void aRepeatedCreateChangesTheFirst();
    void aSeriesTimeChangeIsRefused();
    // Each row ends the calendar backend; the stores open it afresh.
    void aKilledServiceIsReportedUnreachable_data();
    void aKilledServiceIsReportedUnreachable();
    void removingThisAndFutureSurvivesReopening();
    void theTrialShowsTheDesktopsCalendars();

private:
    /// The calendar screen's model over `store`, showing every calendar, in UTC.
    struct Screen
    {
        explicit Screen(std::shared_ptr<EdsCalendarStore> store)
            : defaults(scratch.filePath(u"defaults.json"_s))
            , model(std::make_shared<EmailCalendarEventKitClient>(std::move(store)), EmailCalendarInviteParser(),
                    std::make_shared<EmailCalendarInviteStateStore>(inUtc(defaults)), defaults)
        {
            model.load();
        }
        static UserDefaults &inUtc(UserDefaults &defaults)
        {
            defaults.setValue(EmailCalendarViewModel::selectedTimeZoneKey, u"UTC"_s);
            return defaults;
        }
        QTemporaryDir scratch;
        UserDefaults defaults;
        EmailCalendarViewModel model;
    };

    ScanStall m_stall;
    StopOnCall m_stopOnCall;
    GDBusConnection *m_bus = nullptr;
    guint m_filter = 0;
    guint m_stopFilter = 0;
    ESourceRegistry *m_registry = nullptr;
    QString m_work;
    QString m_archive;
    std::shared_ptr<EdsCalendarStore> m_store;
    /// Calendars the test itself holds open (servedByOneProcess).
    QList<EClient *> m_held;
};

void TstEdsCalendarStore::initTestCase()
{
    QVERIFY2(qEnvironmentVariable("XDG_DATA_HOME").startsWith(u"/tmp/halvic-eds."_s),
             "run through tests/support/run-with-eds.sh, never against the user's own calendars");
    GError *error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    QVERIFY2(m_registry, error ? error->message : "no registry");
    m_work = test::addLocalCalendar(m_registry, "Work", true, "#ff7f00");
    m_archive = test::addLocalCalendar(m_registry, "Archive", false, "#00ff00");
    QVERIFY(!m_work.isEmpty() && !m_archive.isEmpty());
    QVERIFY(addMailIdentity(m_registry, "me@example.org", "Me Too <alias@example.org>"));
    m_store = std::make_shared<EdsCalendarStore>();
    QCOMPARE(m_store->unavailableReason(), std::nullopt);
    // The connection the calendar clients of this process share.
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    QVERIFY2(m_bus, error ? error->message : "no bus");
    m_filter = g_dbus_connection_add_filter(m_bus, &ScanStall::filter, &m_stall, nullptr);
    m_stopFilter = g_dbus_connection_add_filter(m_bus, &StopOnCall::filter, &m_stopOnCall, nullptr);
}

void TstEdsCalendarStore::cleanupTestCase()
{
    for (EClient *client : std::as_const(m_held))
        g_object_unref(client);
    m_store.reset();
    if (m_bus) {
        g_dbus_connection_remove_filter(m_bus, m_filter);
        g_dbus_connection_remove_filter(m_bus, m_stopFilter);
        g_object_unref(m_bus);
    }
    if (m_registry)
        g_object_unref(m_registry);
}

void TstEdsCalendarStore::listsTheRegistrysCalendars()
{
    const QList<SystemCalendar> calendars = m_store->calendars();
    const auto find = [&](const QString &id) {
        return std::find_if(calendars.begin(), calendars.end(), [&](const SystemCalendar &c) { return c.id == id; });
    };
    const auto work = find(m_work);
    QVERIFY(work != calendars.end());
    QCOMPARE(work->title, u"Work"_s);
    QCOMPARE(work->kind, SystemCalendarKind::local);
    QVERIFY(work->allowsContentModifications);
    QCOMPARE(EmailCalendarEventKitClient::colorHex(work->color), u"#FF7F00"_s);
    QVERIFY(!work->sourceTitle.isEmpty());
    const auto archive = find(m_archive);
    QVERIFY(archive != calendars.end());
    QVERIFY(!archive->allowsContentModifications);
}

void TstEdsCalendarStore::createsAndReadsBack()
{
    auto c = changes(m_work, u"Team lunch"_s, at(2030, 3, 4, 12), at(2030, 3, 4, 13));
    c.location = u"Canteen"_s;
    c.notes = u"Bring receipts"_s;
    c.url = QUrl(u"https://example.com/lunch"_s);
    c.availability = SystemCalendarAvailability::free;
    c.alarms = QList<SystemCalendarAlarm>{{-900, std::nullopt}};
    const SystemCalendarEvent saved = m_store->save(std::nullopt, c);
    QCOMPARE(saved.title, u"Team lunch"_s);

    const QList<SystemCalendarEvent> found = m_store->events(at(2030, 3, 4, 0), at(2030, 3, 5, 0), {m_work});
    QCOMPARE(titles(found), QStringList{u"Team lunch"_s});
    const SystemCalendarEvent &read = found.first();
    QCOMPARE(read.id, saved.id);
    QCOMPARE(read.calendarId, m_work);
    QCOMPARE(read.startDate, at(2030, 3, 4, 12));
    QCOMPARE(read.endDate, at(2030, 3, 4, 13));
    QCOMPARE(read.location, u"Canteen"_s);
    QCOMPARE(read.notes, u"Bring receipts"_s);
    QCOMPARE(read.url, QUrl(u"https://example.com/lunch"_s));
    QCOMPARE(read.availability, SystemCalendarAvailability::free);
    QCOMPARE(read.alarms.size(), 1);
    QCOMPARE(read.alarms.first().relativeOffset, -900.0);
    QVERIFY(read.recurrenceRules.isEmpty());
    QCOMPARE(m_store->event(saved.id)->title, u"Team lunch"_s);
    // Another range and another calendar see nothing of it.
    QVERIFY(m_store->events(at(2030, 3, 5, 0), at(2030, 3, 6, 0), {}).isEmpty());
    QVERIFY(m_store->events(at(2030, 3, 4, 0), at(2030, 3, 5, 0), {m_archive}).isEmpty());
}

void TstEdsCalendarStore::changesOneOccurrenceOnly()
{
    auto c = changes(m_work, u"Standup"_s, at(2031, 1, 6, 9), at(2031, 1, 6, 9, 15));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 4, {}}};
    m_store->save(std::nullopt, c);
    const QList<SystemCalendarEvent> occurrences = m_store->events(at(2031, 1, 1, 0), at(2031, 2, 28, 0), {m_work});
    QCOMPARE(occurrences.size(), 4);
    QSet<QString> ids;
    for (const auto &occurrence : occurrences)
        ids.insert(occurrence.id);
    QCOMPARE(ids.size(), 4);

    const SystemCalendarEvent second = occurrences[1];
    QCOMPARE(second.startDate, at(2031, 1, 13, 9));
    auto edit = changes(m_work, u"Standup (moved)"_s, at(2031, 1, 13, 10), at(2031, 1, 13, 10, 15));
    edit.alarms.reset();
    edit.recurrenceRules.reset();
    const SystemCalendarEvent saved = m_store->save(second.id, edit);
    QCOMPARE(saved.id, second.id);

    const QList<SystemCalendarEvent> after = m_store->events(at(2031, 1, 1, 0), at(2031, 2, 28, 0), {m_work});
    QCOMPARE(m_store->event(second.id)->title, u"Standup (moved)"_s);
    QCOMPARE(titles(after), (QStringList{u"Standup"_s, u"Standup (moved)"_s, u"Standup"_s, u"Standup"_s}));
    QCOMPARE(after[1].startDate, at(2031, 1, 13, 10));
    QCOMPARE(after[0].startDate, at(2031, 1, 6, 9));
    QCOMPARE(after[2].startDate, at(2031, 1, 20, 9));
}

void TstEdsCalendarStore::removesThisAndFutureOccurrences()
{
    auto c = changes(m_work, u"Review"_s, at(2032, 5, 3, 14), at(2032, 5, 3, 15));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::daily, 1, std::nullopt, 5, {}}};
    m_store->save(std::nullopt, c);
    const auto occurrences = m_store->events(at(2032, 5, 1, 0), at(2032, 5, 31, 0), {m_work});
    QCOMPARE(occurrences.size(), 5);
    m_store->remove(occurrences[2].id, SystemCalendarSpan::futureEvents);
    const auto after = m_store->events(at(2032, 5, 1, 0), at(2032, 5, 31, 0), {m_work});
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[0].startDate, at(2032, 5, 3, 14));
    QCOMPARE(after[1].startDate, at(2032, 5, 4, 14));
}

void TstEdsCalendarStore::removesOneOccurrenceOnly()
{
    auto c = changes(m_work, u"Gym"_s, at(2033, 2, 1, 7), at(2033, 2, 1, 8));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::daily, 1, std::nullopt, 3, {}}};
    m_store->save(std::nullopt, c);
    const auto occurrences = m_store->events(at(2033, 1, 30, 0), at(2033, 2, 10, 0), {m_work});
    QCOMPARE(occurrences.size(), 3);
    m_store->remove(occurrences[1].id, SystemCalendarSpan::thisEvent);
    const auto after = m_store->events(at(2033, 1, 30, 0), at(2033, 2, 10, 0), {m_work});
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[0].startDate, at(2033, 2, 1, 7));
    QCOMPARE(after[1].startDate, at(2033, 2, 3, 7));
    QVERIFY(!m_store->event(occurrences[1].id));
}

void TstEdsCalendarStore::seesOccurrencesChangedElsewhere()
{
    // A weekly series read once by this store, so that it knows the series; then another store
    // (another program, as far as this one can tell) changes occurrences of it.
    auto c = changes(m_work, u"Review"_s, at(2038, 3, 1, 9), at(2038, 3, 1, 10));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 4, {}}};
    m_store->save(std::nullopt, c);
    const auto march = m_store->events(at(2038, 3, 1, 0), at(2038, 3, 31, 0), {m_work});
    QCOMPARE(march.size(), 4);
    const auto week3 = m_store->events(at(2038, 3, 14, 0), at(2038, 3, 21, 0), {m_work});
    QCOMPARE(titles(week3), QStringList{u"Review"_s});

    EdsCalendarStore elsewhere;
    auto moved = changes(m_work, u"Review (moved in)"_s, at(2038, 3, 16, 14), at(2038, 3, 16, 15));
    moved.alarms.reset();
    moved.recurrenceRules.reset();
    elsewhere.save(march[0].id, moved);
    auto renamed = changes(m_work, u"Review (renamed)"_s, at(2038, 3, 15, 9), at(2038, 3, 15, 10));
    renamed.alarms.reset();
    renamed.recurrenceRules.reset();
    elsewhere.save(march[2].id, renamed);
    // Moved past the series' last occurrence: a range the series itself does not reach.
    auto far = changes(m_work, u"Review (moved far)"_s, at(2038, 4, 20, 9), at(2038, 4, 20, 10));
    far.alarms.reset();
    far.recurrenceRules.reset();
    elsewhere.save(march[1].id, far);

    // The first occurrence moved from outside the week into it; the week's own one was renamed.
    QTRY_COMPARE(titles(m_store->events(at(2038, 3, 14, 0), at(2038, 3, 21, 0), {m_work})),
                 (QStringList{u"Review (renamed)"_s, u"Review (moved in)"_s}));
    const auto first = m_store->events(at(2038, 3, 1, 0), at(2038, 3, 7, 0), {m_work});
    QVERIFY(first.isEmpty());
    QTRY_COMPARE(titles(m_store->events(at(2038, 4, 1, 0), at(2038, 5, 1, 0), {m_work})),
                 QStringList{u"Review (moved far)"_s});
    QVERIFY(m_store->events(at(2038, 3, 7, 0), at(2038, 3, 14, 0), {m_work}).isEmpty());
}

void TstEdsCalendarStore::anotherProgramSeesEachWriteAtOnce()
{
    // Another program holds the calendar open throughout, so the service never loads it afresh:
    // each write must reach the service's own index of times, which every program's expansion
    // and range views read, at once.
    const QString calendar = test::addLocalCalendar(m_registry, "Shared", true, "#553355");
    QVERIFY(!calendar.isEmpty());
    CalendarPeer peer(calendar);
    QVERIFY(peer.opened());
    const Date from = at(2046, 4, 1, 0);
    const Date to = at(2046, 5, 1, 0);
    // In order of start, as the screen shows them: the store lists each series' occurrences together.
    const auto read = [&] {
        auto events = m_store->events(from, to, {calendar});
        std::stable_sort(events.begin(), events.end(), [](const SystemCalendarEvent &a, const SystemCalendarEvent &b) {
            return a.startDate < b.startDate;
        });
        return shown(events);
    };
    const auto change = [&](const QString &title, Date start) {
        auto c = changes(calendar, title, start, start.addingSeconds(3600));
        c.alarms.reset();
        c.recurrenceRules.reset();
        return c;
    };

    auto c = changes(calendar, u"Sync"_s, at(2046, 4, 3, 14), at(2046, 4, 3, 15));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 4, {}}};
    m_store->save(std::nullopt, c);
    const auto occurrences = m_store->events(from, to, {calendar});
    QCOMPARE(occurrences.size(), 4);
    QStringList expected{u"Sync 3 14:00"_s, u"Sync 10 14:00"_s, u"Sync 17 14:00"_s, u"Sync 24 14:00"_s};
    QCOMPARE(peer.expand(from, to), expected);

    // One occurrence moved, then moved again.
    m_store->save(occurrences[1].id, change(u"Sync (moved)"_s, at(2046, 4, 11, 16)));
    expected[1] = u"Sync (moved) 11 16:00"_s;
    QCOMPARE(peer.expand(from, to), expected);
    QCOMPARE(read(), expected);
    m_store->save(occurrences[1].id, change(u"Sync (moved)"_s, at(2046, 4, 12, 9)));
    expected[1] = u"Sync (moved) 12 09:00"_s;
    QCOMPARE(peer.expand(from, to), expected);
    QCOMPARE(read(), expected);

    // The whole series renamed: the moved occurrence keeps its own time and title.
    const QString series = occurrences[0].id.section(u':', 0, 1);
    m_store->save(series, change(u"Sync (renamed)"_s, at(2046, 4, 3, 14)));
    expected = QStringList{u"Sync (renamed) 3 14:00"_s, u"Sync (moved) 12 09:00"_s, u"Sync (renamed) 17 14:00"_s,
                           u"Sync (renamed) 24 14:00"_s};
    QCOMPARE(peer.expand(from, to), expected);
    QCOMPARE(read(), expected);

    // A later occurrence moved, then the series removed from the one before it on.
    m_store->save(occurrences[3].id, change(u"Sync (late)"_s, at(2046, 4, 25, 10)));
    expected[3] = u"Sync (late) 25 10:00"_s;
    QCOMPARE(peer.expand(from, to), expected);
    m_store->remove(occurrences[2].id, SystemCalendarSpan::futureEvents);
    expected = QStringList{u"Sync (renamed) 3 14:00"_s, u"Sync (moved) 12 09:00"_s};
    QCOMPARE(peer.expand(from, to), expected);
    QCOMPARE(read(), expected);

    // The moved occurrence removed on its own.
    m_store->remove(occurrences[1].id, SystemCalendarSpan::thisEvent);
    expected = QStringList{u"Sync (renamed) 3 14:00"_s};
    QCOMPARE(peer.expand(from, to), expected);
    QCOMPARE(read(), expected);

    // A new series written with a changed occurrence, as an invitation brings it.
    auto offsite = changes(calendar, u"Offsite"_s, at(2046, 4, 27, 9), at(2046, 4, 27, 10));
    offsite.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::daily, 1, std::nullopt, 3, {}}};
    offsite.changedOccurrences = {
        {{at(2046, 4, 28, 9), false, std::nullopt}, u"Offsite (moved)"_s, at(2046, 4, 28, 13), at(2046, 4, 28, 14)}};
    m_store->save(std::nullopt, offsite);
    expected += QStringList{u"Offsite 27 09:00"_s, u"Offsite (moved) 28 13:00"_s, u"Offsite 29 09:00"_s};
    QCOMPARE(peer.expand(from, to), expected);
    QCOMPARE(read(), expected);
}

void TstEdsCalendarStore::movesAnEventToAnotherCalendar()
{
    const QString other = test::addLocalCalendar(m_registry, "Home", true, "#123456");
    const auto listed = [&] {
        const QList<SystemCalendar> calendars = m_store->calendars();
        return std::any_of(calendars.cbegin(), calendars.cend(),
                           [&](const SystemCalendar &c) { return c.id == other; });
    };
    QTRY_VERIFY(listed());
    const auto saved = m_store->save(std::nullopt, changes(m_work, u"Dentist"_s, at(2034, 1, 2, 8), at(2034, 1, 2, 9)));
    const auto moved = m_store->save(saved.id, changes(other, u"Dentist"_s, at(2034, 1, 2, 8), at(2034, 1, 2, 9)));
    QCOMPARE(moved.calendarId, other);
    QVERIFY(m_store->events(at(2034, 1, 2, 0), at(2034, 1, 3, 0), {m_work}).isEmpty());
    QCOMPARE(titles(m_store->events(at(2034, 1, 2, 0), at(2034, 1, 3, 0), {other})), QStringList{u"Dentist"_s});
}

void TstEdsCalendarStore::clientRefusesAReadOnlyCalendarWithItsTitle()
{
    const EmailCalendarEventKitClient client(m_store);
    EmailCalendarEventDraft draft;
    draft.title = u"Not here"_s;
    draft.calendarID = m_archive;
    draft.startDate = at(2035, 1, 1, 9);
    draft.endDate = at(2035, 1, 1, 10);
    try {
        client.save(draft);
        QFAIL("a read-only calendar took an event");
    } catch (const EmailCalendarEventKitError &error) {
        QCOMPARE(error.displayMessage(), u"Archive does not allow event changes."_s);
    }
    QVERIFY(m_store->events(at(2035, 1, 1, 0), at(2035, 1, 2, 0), {}).isEmpty());
}

void TstEdsCalendarStore::clientKeepsAnUntouchedRuleAndAlarms()
{
    const EmailCalendarEventKitClient client(m_store);
    auto c = changes(m_work, u"Planning"_s, at(2036, 1, 7, 10), at(2036, 1, 7, 11));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 2, at(2036, 6, 30, 23), 0, {}}};
    c.alarms = QList<SystemCalendarAlarm>{{-86400, std::nullopt}, {-600, std::nullopt}};
    m_store->save(std::nullopt, c);
    const auto events = client.events(at(2036, 1, 1, 0), at(2036, 1, 31, 0), {m_work});
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[1].startDate, at(2036, 1, 21, 10));

    // The title changes on the whole series' first occurrence; repeat and alert stay as loaded.
    EmailCalendarEventDraft draft = EmailCalendarEventDraft::fromEvent(events[0]);
    draft.title = u"Planning (renamed)"_s;
    client.save(draft);
    const auto stored = m_store->event(events[0].id);
    QVERIFY(stored);
    QCOMPARE(stored->title, u"Planning (renamed)"_s);
    QCOMPARE(stored->alarms.size(), 2);
    const auto reread = client.events(at(2036, 1, 1, 0), at(2036, 2, 28, 0), {m_work});
    QCOMPARE(reread.size(), 4);
}

void TstEdsCalendarStore::clientRefusesARepeatChangeOfOneOccurrence()
{
    EmailCalendarEventKitClient client(m_store);
    auto c = changes(m_work, u"Weekly review"_s, at(2033, 2, 7, 15), at(2033, 2, 7, 16));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 4, {}}};
    m_store->save(std::nullopt, c);
    auto read = client.events(at(2033, 2, 1, 0), at(2033, 3, 31, 0), {m_work});
    read.removeIf([](const EmailCalendarEvent &e) { return !e.title.endsWith(u" review"_s); });
    QCOMPARE(read.size(), 4);
    EmailCalendarEventDraft draft = EmailCalendarEventDraft::fromEvent(read.at(1));
    draft.recurrenceFrequency = EmailCalendarRecurrenceFrequency::daily;
    draft.title = u"Daily review"_s;
    try {
        client.save(draft);
        QFAIL("a repeat change of one occurrence was reported as saved");
    } catch (const EmailCalendarEventKitError &refused) {
        QCOMPARE(refused.displayMessage(), EmailCalendarEventKitClient::occurrenceRepeatRefusal());
    }
    // Nothing was written: the series and that occurrence are as they were.
    auto after = client.events(at(2033, 2, 1, 0), at(2033, 3, 31, 0), {m_work});
    after.removeIf([](const EmailCalendarEvent &e) { return !e.title.endsWith(u" review"_s); });
    QCOMPARE(after.size(), 4);
    for (const EmailCalendarEvent &event : after)
        QCOMPARE(event.title, u"Weekly review"_s);
}

void TstEdsCalendarStore::participantsWhoAreTheUser()
{
    // Written by another program (invitations arrive this way): the addresses keep their case.
    ESource *source = e_source_registry_ref_source(m_registry, m_work.toUtf8().constData());
    QVERIFY(source);
    GError *error = nullptr;
    // No wait for "connected": a local calendar never reports it, so a wait would run to its end.
    EClient *connected =
        e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    g_object_unref(source);
    QVERIFY2(connected, error ? error->message : "no client");
    ICalComponent *component = i_cal_component_new_from_string(
        "BEGIN:VEVENT\r\nUID:people-1\r\nDTSTART:20370105T100000Z\r\nDTEND:20370105T110000Z\r\n"
        "SUMMARY:People\r\nORGANIZER;CN=Me:MAILTO:Me@Example.org\r\n"
        "ATTENDEE;CN=Alias;PARTSTAT=ACCEPTED:mailto:ALIAS@example.org\r\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:someone@example.org\r\n"
        "ATTENDEE:mailto:me@example.org.evil\r\nEND:VEVENT\r\n");
    const bool created = e_cal_client_create_object_sync(E_CAL_CLIENT(connected), component, E_CAL_OPERATION_FLAG_NONE,
                                                         nullptr, nullptr, &error);
    g_object_unref(component);
    g_object_unref(connected);
    QVERIFY2(created, error ? error->message : "not created");

    const auto found = m_store->events(at(2037, 1, 5, 0), at(2037, 1, 6, 0), {m_work});
    QCOMPARE(titles(found), QStringList{u"People"_s});
    QVERIFY(found.first().organizer && found.first().organizer->isCurrentUser);
    QCOMPARE(found.first().attendees.size(), 3);
    QVERIFY(found.first().attendees[0].isCurrentUser);
    QVERIFY(!found.first().attendees[1].isCurrentUser);
    QVERIFY(!found.first().attendees[2].isCurrentUser);
    QCOMPARE(m_store->event(found.first().id)->organizer->isCurrentUser, true);

    const EmailCalendarEventKitClient client(m_store);
    const auto events = client.events(at(2037, 1, 5, 0), at(2037, 1, 6, 0), {m_work});
    QCOMPARE(events.size(), 1);
    QVERIFY(events.first().organizer->isCurrentUser);
    QCOMPARE(events.first().attendees[0].emailAddress, u"ALIAS@example.org"_s);
    QVERIFY(events.first().attendees[0].isCurrentUser);
    QVERIFY(!events.first().attendees[1].isCurrentUser);
}

void TstEdsCalendarStore::aReadEndsWhenTheServiceStopsMidScan_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("limit");
    // Nothing more is answered: the read waits out its limit for the index of changed
    // occurrences, and once more for the lookups of the series it falls back on.
    QTest::newRow("frozen") << int(SIGSTOP) << 1000;
    // The service's name leaves the bus: the read ends at once, long before its limit.
    QTest::newRow("gone") << int(SIGKILL) << 60000;
}

void TstEdsCalendarStore::aReadEndsWhenTheServiceStopsMidScan()
{
    QFETCH(int, signal);
    QFETCH(int, limit);
    const QString calendar = test::addLocalCalendar(m_registry, QTest::currentDataTag(), true, "#336699");
    QVERIFY(!calendar.isEmpty());
    EdsCalendarStore store{std::chrono::milliseconds(limit)};
    auto c = changes(calendar, u"Stand-up"_s, at(2039, 4, 4, 9), at(2039, 4, 4, 9, 15));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 3, {}}};
    // Opens the calendar in the store; a save leaves no index query of it in flight, so the read
    // below starts its own after its range query has been answered.
    store.save(std::nullopt, c);

    const auto [backend, pid] = serviceOf(m_registry, m_bus, calendar);
    QVERIFY(!backend.isEmpty() && pid > 0);

    m_stall.arm(backend, pid, signal);
    const auto resume = qScopeGuard([&] {
        m_stall.disarm();
        if (signal == SIGSTOP)
            kill(pid, SIGCONT);
    });
    QElapsedTimer elapsed;
    elapsed.start();
    const QList<SystemCalendarEvent> during = store.events(at(2039, 4, 1, 0), at(2039, 5, 1, 0), {calendar});
    const qint64 took = elapsed.elapsed();
    QVERIFY(m_stall.hasStruck());
    // What the range query gave, its series expanded by their rules.
    QCOMPARE(titles(during), (QStringList{u"Stand-up"_s, u"Stand-up"_s, u"Stand-up"_s}));
    QVERIFY2(took < 30000, qPrintable(QString::number(took) + u" ms"_s));
    m_stall.disarm();
    if (signal == SIGSTOP)
        kill(pid, SIGCONT);

    // With the service back (resumed, or started again for a calendar opened afresh), reads are
    // whole again.
    const auto after = store.events(at(2039, 4, 1, 0), at(2039, 5, 1, 0), {calendar});
    QCOMPARE(titles(after), (QStringList{u"Stand-up"_s, u"Stand-up"_s, u"Stand-up"_s}));
    QCOMPARE(after[1].startDate, at(2039, 4, 11, 9));
    // The tests after this one stop the service's process: it has settled again first.
    QTRY_VERIFY_WITH_TIMEOUT(servedByOneProcess(m_registry, m_bus, m_held), 30000);
}

void TstEdsCalendarStore::aStoppedServiceLeavesTheWindowLive()
{
    const QString calendar = test::addLocalCalendar(m_registry, "Stopped", true, "#aa3366");
    QVERIFY(!calendar.isEmpty());
    // Long enough for a sanitized build's first reads of a calendar on a busy machine: the limit is
    // for a service that does not answer at all.
    constexpr auto callLimit = std::chrono::milliseconds(5000);
    auto store = std::make_shared<EdsCalendarStore>(EdsCalendarStore::defaultAnswerLimit, callLimit);
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(u"defaults.json"_s));
    defaults.setValue(EmailCalendarViewModel::selectedTimeZoneKey, u"UTC"_s);
    EmailCalendarViewModel model(std::make_shared<EmailCalendarEventKitClient>(store), EmailCalendarInviteParser(),
                                 std::make_shared<EmailCalendarInviteStateStore>(defaults), defaults);
    model.load();
    QCOMPARE(model.authorizationState().kind(), EmailCalendarAuthorizationState::Kind::fullAccess);

    const auto [backend, pid] = serviceOf(m_registry, m_bus, calendar);
    QVERIFY(!backend.isEmpty() && pid > 0);

    QVERIFY(kill(pid, SIGSTOP) == 0);
    auto resume = qScopeGuard([pid = pid] { kill(pid, SIGCONT); });
    // The window's own timer, due in 100 ms, while the calendar reads from a service that does
    // not answer.
    QElapsedTimer elapsed;
    qint64 firedAt = -1;
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, [&] { firedAt = elapsed.elapsed(); });
    elapsed.start();
    tick.start(100);
    model.refreshCalendarData();
    const qint64 took = elapsed.elapsed();
    QVERIFY2(firedAt >= 0 && firedAt < 400, qPrintable(u"the timer fired at %1 ms"_s.arg(firedAt)));
    QVERIFY2(took < 3 * callLimit.count(), qPrintable(QString::number(took) + u" ms"_s));
    QCOMPARE(model.authorizationState().kind(), EmailCalendarAuthorizationState::Kind::unavailable);
    QVERIFY2(model.authorizationState().statusText().contains(u"cannot be reached"_s),
             qPrintable(model.authorizationState().statusText()));
    // Further calls do not wait again while the service still hangs.
    elapsed.restart();
    model.requestAccess();
    QVERIFY2(elapsed.elapsed() < 500, qPrintable(QString::number(elapsed.elapsed()) + u" ms"_s));
    QCOMPARE(model.authorizationState().kind(), EmailCalendarAuthorizationState::Kind::unavailable);

    // Once it answers again, a retry reaches it.
    resume.dismiss();
    kill(pid, SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(
        (model.requestAccess(), model.authorizationState().kind() == EmailCalendarAuthorizationState::Kind::fullAccess),
        20000);
}

namespace {

/// The presses of the calendar screen that write, and what the screen says when one fails.
struct ScreenPress
{
    EmailCalendarViewModel &model;
    QString calendar;
    QString selected;

    void operator()(const QString &operation) const
    {
        if (operation == u"delete"_s) {
            model.setSelectedEventID(selected);
            model.deleteSelectedEvent();
        } else if (operation == u"save"_s) {
            model.createEvent(at(2041, 2, 4, 11), calendar);
            auto draft = *model.editorDraft();
            draft.title = u"Lunch"_s;
            model.setEditorDraft(draft);
            model.saveEditorDraft();
        } else {
            EmailCalendarPendingInvite invite;
            invite.id = u"invite-"_s + calendar;
            invite.uid = invite.id + u"@example.org"_s;
            invite.title = u"Offsite"_s;
            invite.sourceMessageID = u"message-1"_s;
            invite.startDate = at(2041, 2, 4, 14);
            invite.endDate = at(2041, 2, 4, 15);
            model.addInvite(invite, calendar);
        }
    }

    static QString failedStatus(const QString &operation)
    {
        if (operation == u"delete"_s)
            return u"Calendar delete failed."_s;
        if (operation == u"save"_s)
            return u"Calendar save failed."_s;
        return u"Could not add invite."_s;
    }
};

} // namespace

void TstEdsCalendarStore::aStoppedServiceFailsEveryWrite_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("delete") << u"delete"_s;
    QTest::newRow("save") << u"save"_s;
    QTest::newRow("add") << u"add"_s;
}

void TstEdsCalendarStore::aStoppedServiceFailsEveryWrite()
{
    // The row's press is the one that waits out the limit; the others follow while the store
    // still counts the service as unreachable.
    QFETCH(QString, first);
    const QString calendar = test::addLocalCalendar(m_registry, qPrintable(u"Frozen "_s + first), true, "#335577");
    QVERIFY(!calendar.isEmpty());
    constexpr auto callLimit = std::chrono::milliseconds(3000);
    auto store = std::make_shared<EdsCalendarStore>(EdsCalendarStore::defaultAnswerLimit, callLimit);
    const SystemCalendarEvent kept =
        store->save(std::nullopt, changes(calendar, u"Kept"_s, at(2041, 2, 4, 9), at(2041, 2, 4, 10)));
    Screen screen(store);
    screen.model.setSelectedCalendarIDs({calendar});
    const ScreenPress press{screen.model, calendar, kept.id};

    const auto [backend, pid] = serviceOf(m_registry, m_bus, calendar);
    QVERIFY(!backend.isEmpty() && pid > 0);
    QVERIFY(kill(pid, SIGSTOP) == 0);
    auto resume = qScopeGuard([pid = pid] { kill(pid, SIGCONT); });
    QStringList order{first};
    for (const QString &operation : {u"delete"_s, u"save"_s, u"add"_s}) {
        if (operation != first)
            order.append(operation);
    }
    for (const QString &operation : std::as_const(order)) {
        press(operation);
        QCOMPARE(screen.model.statusMessage(), ScreenPress::failedStatus(operation));
        const QString shown = screen.model.lastErrorMessage().value_or(QString());
        QVERIFY2(shown.contains(u"cannot be reached"_s), qPrintable(operation + u": "_s + shown));
        if (operation == u"delete"_s)
            QCOMPARE(screen.model.selectedEventID(), kept.id);
    }

    resume.dismiss();
    kill(pid, SIGCONT);
    // Calls run one after another on the store's thread: once one is answered again, whatever
    // the store still held for the service has reached it.
    QTRY_VERIFY_WITH_TIMEOUT(store->unavailableReason() == std::nullopt, 30000);
    QCOMPARE(titles(store->events(at(2041, 2, 4, 0), at(2041, 2, 5, 0), {calendar})), QStringList{u"Kept"_s});
    EdsCalendarStore elsewhere;
    QCOMPARE(titles(elsewhere.events(at(2041, 2, 4, 0), at(2041, 2, 5, 0), {calendar})), QStringList{u"Kept"_s});
}

void TstEdsCalendarStore::twoQuickSavesMakeOneEvent()
{
    const QString calendar = test::addLocalCalendar(m_registry, "Twice", true, "#557733");
    QVERIFY(!calendar.isEmpty());
    Screen screen(std::make_shared<EdsCalendarStore>());
    screen.model.createEvent(at(2042, 5, 6, 12), calendar);
    auto draft = *screen.model.editorDraft();
    draft.title = u"Lunch"_s;
    screen.model.setEditorDraft(draft);
    // The second press comes while the first one's call waits, with the window's loop turning.
    QTimer::singleShot(0, &screen.model, [&] { screen.model.saveEditorDraft(); });
    screen.model.saveEditorDraft();
    QCoreApplication::processEvents();
    QCOMPARE(screen.model.statusMessage(), u"Saved Lunch."_s);
    EdsCalendarStore elsewhere;
    QCOMPARE(titles(elsewhere.events(at(2042, 5, 6, 0), at(2042, 5, 7, 0), {calendar})), QStringList{u"Lunch"_s});
}

void TstEdsCalendarStore::aSaveSentBeforeTheServiceStoppedMakesOneEvent()
{
    const QString calendar = test::addLocalCalendar(m_registry, "Sent", true, "#775533");
    QVERIFY(!calendar.isEmpty());
    auto store = std::make_shared<EdsCalendarStore>(EdsCalendarStore::defaultAnswerLimit, std::chrono::seconds(3));
    Screen screen(store);
    const auto [backend, pid] = serviceOf(m_registry, m_bus, calendar);
    QVERIFY(!backend.isEmpty() && pid > 0);
    screen.model.createEvent(at(2042, 6, 6, 12), calendar);
    auto draft = *screen.model.editorDraft();
    draft.title = u"Lunch"_s;
    screen.model.setEditorDraft(draft);
    m_stopOnCall.arm("CreateObjects", pid);
    auto resume = qScopeGuard([pid = pid] { kill(pid, SIGCONT); });
    screen.model.saveEditorDraft();
    QVERIFY(m_stopOnCall.struck);
    // The create had left when the service stopped: the failure does not claim nothing was made.
    QCOMPARE(screen.model.statusMessage(), u"Calendar save failed."_s);
    QVERIFY2(screen.model.lastErrorMessage().value_or(QString()).contains(u"may still be made"_s),
             qPrintable(screen.model.lastErrorMessage().value_or(QString())));
    QVERIFY(screen.model.editorDraft());
    resume.dismiss();
    kill(pid, SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(store->unavailableReason() == std::nullopt, 30000);
    // The user saves again: the event the first attempt made is changed, not copied.
    screen.model.saveEditorDraft();
    QCOMPARE(screen.model.statusMessage(), u"Saved Lunch."_s);
    EdsCalendarStore elsewhere;
    QCOMPARE(titles(elsewhere.events(at(2042, 6, 6, 0), at(2042, 6, 7, 0), {calendar})), QStringList{u"Lunch"_s});
}

void TstEdsCalendarStore::aRepeatedCreateChangesTheFirst()
{
    // A create whose answer was lost is sent again with the UID it was first sent with.
    auto c = changes(m_work, u"Retry"_s, at(2043, 1, 5, 9), at(2043, 1, 5, 10));
    c.uid = u"retry-1@halvic.example"_s;
    m_store->save(std::nullopt, c);
    c.title = u"Retry (again)"_s;
    const SystemCalendarEvent again = m_store->save(std::nullopt, c);
    QCOMPARE(again.externalIdentifier, u"retry-1@halvic.example"_s);
    QCOMPARE(titles(m_store->events(at(2043, 1, 5, 0), at(2043, 1, 6, 0), {m_work})), QStringList{u"Retry (again)"_s});
}

void TstEdsCalendarStore::aSeriesTimeChangeIsRefused()
{
    auto c = changes(m_work, u"Sync"_s, at(2044, 3, 7, 10), at(2044, 3, 7, 11));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::weekly, 1, std::nullopt, 4, {}}};
    m_store->save(std::nullopt, c);
    const auto range = [&] { return m_store->events(at(2044, 3, 1, 0), at(2044, 4, 30, 0), {m_work}); };
    const auto occurrences = range();
    QCOMPARE(occurrences.size(), 4);
    m_store->remove(occurrences[1].id, SystemCalendarSpan::thisEvent);
    auto moved = changes(m_work, u"Sync"_s, at(2044, 3, 21, 15), at(2044, 3, 21, 16));
    moved.alarms.reset();
    moved.recurrenceRules.reset();
    m_store->save(occurrences[2].id, moved);
    // The series' own identifier: its calendar and UID, without an occurrence.
    const QString series = occurrences[0].id.section(u':', 0, 1);
    QVERIFY(m_store->event(series));
    auto later = changes(m_work, u"Sync"_s, at(2044, 3, 7, 12), at(2044, 3, 7, 13));
    later.alarms.reset();
    later.recurrenceRules.reset();
    QVERIFY_THROWS_EXCEPTION(SystemCalendarError, m_store->save(series, later));
    const auto after = range();
    QList<Date> starts;
    for (const auto &event : after)
        starts.append(event.startDate);
    QCOMPARE(starts, (QList<Date>{at(2044, 3, 7, 10), at(2044, 3, 21, 15), at(2044, 3, 28, 10)}));
    // A change that keeps the series' times still reaches the whole series.
    auto renamed = changes(m_work, u"Sync (renamed)"_s, at(2044, 3, 7, 10), at(2044, 3, 7, 11));
    renamed.alarms.reset();
    renamed.recurrenceRules.reset();
    m_store->save(series, renamed);
    QCOMPARE(titles(range()), (QStringList{u"Sync (renamed)"_s, u"Sync"_s, u"Sync (renamed)"_s}));
}

void TstEdsCalendarStore::aKilledServiceIsReportedUnreachable_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("delete") << u"delete"_s;
    QTest::newRow("save") << u"save"_s;
}

void TstEdsCalendarStore::aKilledServiceIsReportedUnreachable()
{
    QFETCH(QString, operation);
    const QString calendar = test::addLocalCalendar(m_registry, qPrintable(u"Killed "_s + operation), true, "#773355");
    QVERIFY(!calendar.isEmpty());
    auto store = std::make_shared<EdsCalendarStore>(EdsCalendarStore::defaultAnswerLimit, std::chrono::seconds(30));
    const SystemCalendarEvent kept =
        store->save(std::nullopt, changes(calendar, u"Kept"_s, at(2041, 2, 4, 9), at(2041, 2, 4, 10)));
    Screen screen(store);
    screen.model.setSelectedCalendarIDs({calendar});
    const auto [backend, pid] = serviceOf(m_registry, m_bus, calendar);
    QVERIFY(!backend.isEmpty() && pid > 0);
    // Stopped, and ended while the press waits for its answer.
    QVERIFY(kill(pid, SIGSTOP) == 0);
    QTimer::singleShot(300, [pid = pid] { kill(pid, SIGKILL); });
    ScreenPress{screen.model, calendar, kept.id}(operation);
    QCOMPARE(screen.model.statusMessage(), ScreenPress::failedStatus(operation));
    const QString shown = screen.model.lastErrorMessage().value_or(QString());
    QVERIFY2(shown.contains(u"cannot be reached"_s) && !shown.contains(u"DBus"_s), qPrintable(shown));
}

void TstEdsCalendarStore::removingThisAndFutureSurvivesReopening()
{
    const QString calendar = test::addLocalCalendar(m_registry, "Course", true, "#335533");
    QVERIFY(!calendar.isEmpty());
    auto c = changes(calendar, u"Course"_s, at(2045, 6, 2, 8), at(2045, 6, 2, 9));
    c.recurrenceRules = QList<SystemRecurrenceRule>{{SystemRecurrenceFrequency::daily, 1, std::nullopt, 6, {}}};
    m_store->save(std::nullopt, c);
    const auto range = [&](SystemCalendarStore &store) {
        return shown(store.events(at(2045, 6, 1, 0), at(2045, 6, 30, 0), {calendar}));
    };
    const auto occurrences = m_store->events(at(2045, 6, 1, 0), at(2045, 6, 30, 0), {calendar});
    QCOMPARE(occurrences.size(), 6);
    // An earlier deletion, an earlier moved occurrence and a later one, then the cut.
    m_store->remove(occurrences[2].id, SystemCalendarSpan::thisEvent);
    auto moved = changes(calendar, u"Course (moved)"_s, at(2045, 6, 3, 12), at(2045, 6, 3, 13));
    moved.alarms.reset();
    moved.recurrenceRules.reset();
    m_store->save(occurrences[1].id, moved);
    auto movedLater = changes(calendar, u"Course (late)"_s, at(2045, 6, 7, 13), at(2045, 6, 7, 14));
    movedLater.alarms.reset();
    movedLater.recurrenceRules.reset();
    m_store->save(occurrences[5].id, movedLater);
    m_store->remove(occurrences[4].id, SystemCalendarSpan::futureEvents);

    const QStringList expected{u"Course 2 08:00"_s, u"Course (moved) 3 12:00"_s, u"Course 5 08:00"_s};
    QCOMPARE(range(*m_store), expected);
    EdsCalendarStore elsewhere;
    QCOMPARE(range(elsewhere), expected);
    // The calendar closed (its backend ended) and opened again from what it wrote, once its file
    // holds the last change.
    const QByteArray revision = currentRevision(m_registry, calendar);
    QVERIFY(!revision.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(savedRevision(calendar), revision, 20000);
    const auto [backend, pid] = serviceOf(m_registry, m_bus, calendar);
    QVERIFY(!backend.isEmpty() && pid > 0);
    QVERIFY(kill(pid, SIGKILL) == 0);
    EdsCalendarStore reopened;
    QTRY_COMPARE_WITH_TIMEOUT(range(reopened), expected, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(range(*m_store), expected, 20000);
}

void TstEdsCalendarStore::theTrialShowsTheDesktopsCalendars()
{
    // The window of the synthetic mailbox, without an account (scripts/run).
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(u"defaults.json"_s));
    const auto workspace = EmailWorkspaceViewModel::performanceFixture(defaults, scratch.path());
    EmailCalendarViewModel *calendar = workspace->calendar();
    QVERIFY(calendar);
    calendar->load();
    QVERIFY2(calendar->authorizationState().kind() == EmailCalendarAuthorizationState::Kind::fullAccess,
             qPrintable(calendar->authorizationState().statusText()));
    QStringList titles;
    for (const EmailCalendarSource &source : calendar->calendars())
        titles.append(source.title);
    QVERIFY2(titles.contains(u"Work"_s), qPrintable(titles.join(u", "_s)));
}

QTEST_GUILESS_MAIN(TstEdsCalendarStore)
#include "tst_EdsCalendarStore.moc"
