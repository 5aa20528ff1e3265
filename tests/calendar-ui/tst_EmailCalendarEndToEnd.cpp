// The calendar destination in the application's main window, over Evolution Data Server of its
// own (tests/support/run-with-eds.sh) with a writable and a read-only calendar and a repeating
// event, signed in over the fake sign-in service and cloud, whose mailbox holds two invitations.
#include "AwaitTask.h"
#include "EdsTestCalendars.h"
#include "FakeCloudServer.h"
#include "FakeFrontendApi.h"
#include "FakeMailbox.h"
#include "MainWindowViews.h"
#include "Screenshots.h"

#include "auth/FrontendApiAuthClient.h"
#include "calendar/EdsCalendarStore.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "cloud/mail-records/MailMessageContent.h"
#include "core/calendar-ui/EmailCalendarScreen.h"
#include "core/calendar/EmailCalendarViewModel.h"
#include "core/compose/EmailComposeRouting.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailModelRootWorkspace.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/session/EmailCloudAuth.h"
#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "core/workspace/EmailWorkspaceViewModel.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <libecal/libecal.h>

#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Omitted hour and minute mean midnight, so utc(2026, 12, 9) to utc(2026, 12, 10) spans exactly
// that one day. The application's calendar is set to UTC too, so dates here and on screen agree on
// any machine.
Date utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

// The calendar object travels inside the plain text of the mail, after a greeting and a blank
// line, not as an attachment. `start` and `end` are put in as they stand, so they must already be
// in iCalendar's basic form, such as 20261209T140000Z, where Z marks UTC.
QString invitation(const QString &uid, const QString &title, const QString &start, const QString &end)
{
    return u"You are invited.\n\nBEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:"_s + uid + u"\r\nSUMMARY:"_s
        + title + u"\r\nDTSTART:"_s + start + u"\r\nDTEND:"_s + end
        + u"\r\nORGANIZER;CN=Grace:mailto:grace@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s;
}

// Sorting makes a comparison independent of the order in which the store returns events.
// Duplicates stay, so a series contributes its title once per occurrence, and an event without a
// title counts as an empty string.
QStringList titles(const QList<SystemCalendarEvent> &events)
{
    QStringList list;
    for (const auto &event : events)
        list.append(event.title.value_or(QString()));
    list.sort();
    return list;
}

} // namespace

// The fixture has two lifetimes. What initTestCase makes (calendars, store, defaults, keychains,
// directory, fake services) lasts for the whole run, while startApp and quitApp build and drop the
// application on top of it. A second startApp therefore finds what the first one left behind,
// which is how the test checks that a dismissal survives a restart.
class TstEmailCalendarEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void invitationsEventsAndTheReadOnlyCalendar();

private:
    void startApp();
    void quitApp();
    /// The item named `name` in the window's drawn tree, where repeaters put their items.
    QQuickItem *item(const QString &name) const
    {
        // Breadth-first search: of several items with the same name, the one nearest the window's
        // root wins. Hidden items are found as well, so a caller that cares must check visibility.
        // After quitApp there is no window, the list stays empty and the result is null.
        QList<QQuickItem *> pending;
        if (m_window)
            pending.append(m_window->contentItem());
        while (!pending.isEmpty()) {
            QQuickItem *candidate = pending.takeFirst();
            if (candidate->objectName() == name)
                return candidate;
            pending.append(candidate->childItems());
        }
        return nullptr;
    }
    // Presses a control by keyboard: the key goes to whichever item has active focus, so focus
    // must be set first. True means only that the key was sent; callers check the effect
    // themselves. A missing or hidden item gives false.
    bool press(const QString &name)
    {
        QQuickItem *target = item(name);
        if (!target || !target->isVisible())
            return false;
        target->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window, Qt::Key_Space);
        return true;
    }
    // Valid only between startApp and quitApp, since it dereferences the model.
    EmailCalendarViewModel &calendar() const { return *m_model->calendar(); }
    // Empty until the calendar has read the invitation from its message, so callers poll for a
    // non-empty result. The status is not looked at: an invitation already answered is found too.
    QString inviteID(const QString &title) const
    {
        for (const auto &invite : calendar().pendingInvites()) {
            if (invite.title == title)
                return invite.id;
        }
        return {};
    }
    /// Opens the thread of `messageID`, which loads its body and hands it to the calendar.
    void openMessage(const QString &messageID);

    // Owned: the reference from initTestCase is released in cleanupTestCase.
    ESourceRegistry *m_registry = nullptr;
    QString m_work;
    QString m_holidays;
    // The application gets this same store, and the test also reads it directly to see what was
    // really saved.
    std::shared_ptr<EdsCalendarStore> m_store;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<InMemoryKeychain> m_keychain;
    // Holds the keys of the application's local stores, apart from the sign-in's keychain.
    // startApp wraps it anew each time, so the second run has the same keys for the files the
    // first run wrote.
    std::shared_ptr<InMemoryKeychain> m_storeKeychain;
    std::unique_ptr<test::FakeFrontendApi> m_frontend;
    std::unique_ptr<FrontendApiAuthClient> m_auth;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
    std::unique_ptr<test::FakeCloudServer> m_cloud;
    std::unique_ptr<EmailWorkspaceViewModel> m_model;
    std::unique_ptr<EmailModelRootWorkspace> m_workspace;
    std::unique_ptr<EmailAppRootView> m_rootState;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to the engine as its root object, so quitApp clears it together with the engine.
    QQuickWindow *m_window = nullptr;
};

void TstEmailCalendarEndToEnd::initTestCase()
{
    // This check must come before the registry is opened, because everything after it creates
    // calendars and events in whichever data server the session offers.
    QVERIFY2(qEnvironmentVariable("XDG_DATA_HOME").startsWith(u"/tmp/halvic-eds."_s),
             "run through tests/support/run-with-eds.sh, never against the user's own calendars");
    GError *error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    QVERIFY2(m_registry, error ? error->message : "no registry");
    // The last argument decides whether the calendar can be written: Work can, Holidays cannot.
    m_work = test::addLocalCalendar(m_registry, "Work", true);
    m_holidays = test::addLocalCalendar(m_registry, "Holidays", false);
    QVERIFY(!m_work.isEmpty() && !m_holidays.isEmpty());
    m_store = std::make_shared<EdsCalendarStore>();
    QCOMPARE(m_store->unavailableReason(), std::nullopt);

    // A weekly stand-up, four times from Monday 7 December 2026.
    SystemCalendarEventChanges standup;
    standup.calendarId = m_work;
    standup.title = u"Stand-up"_s;
    standup.startDate = utc(2026, 12, 7, 9);
    standup.endDate = utc(2026, 12, 7, 9, 30);
    standup.alarms = QList<SystemCalendarAlarm>{};
    SystemRecurrenceRule weekly;
    weekly.frequency = SystemRecurrenceFrequency::weekly;
    // The occurrences fall on 7, 14, 21 and 28 December. The query below runs to 31 January, where
    // a fifth one on 4 January would show, so a result of 4 proves that the count ends the series.
    weekly.occurrenceCount = 4;
    standup.recurrenceRules = QList<SystemRecurrenceRule>{weekly};
    m_store->save(std::nullopt, standup);
    QCOMPARE(m_store->events(utc(2026, 12, 1), utc(2027, 1, 31), {m_work}).size(), 4);

    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    m_defaults->setValue(EmailCalendarViewModel::selectedTimeZoneKey, u"UTC"_s);
    m_keychain = std::make_unique<InMemoryKeychain>();
    m_storeKeychain = std::make_shared<InMemoryKeychain>();
    m_frontend = std::make_unique<test::FakeFrontendApi>();
    m_frontend->addUser(u"ada@example.com"_s, u"correct horse"_s);
    m_auth = std::make_unique<FrontendApiAuthClient>(*m_keychain);
    // The sign-in state is static, so it is cleared before being set up. install takes plain
    // pointers: the client, keychain and defaults must outlive it until the reset in
    // cleanupTestCase.
    EmailCloudAuth::resetForTesting();
    EmailCloudAuth::install(
        {m_auth.get(), m_auth.get(), u"com.halvicworks.email.mac"_s, m_keychain.get(), m_defaults.get()});
    const HalvicProcessEnvironment environment{{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, m_frontend->publishableKey()},
                                               {u"HALVIC_EMAIL_CLERK_PROXY_URL"_s, m_frontend->baseUrl().toString()}};
    EmailCloudAuth::bootstrap(Bundle({{u"HALVIC_EMAIL_CLERK_PUBLISHABLE_KEY"_s, m_frontend->publishableKey()}}),
                              environment, {u"halvic-email"_s, u"--halvic-email-env-overrides"_s});
    QVERIFY(test::awaitTask(EmailCloudAuth::waitUntilLoaded()));

    m_mailbox = std::make_unique<test::FakeMailbox>();
    m_mailbox->now = QDateTime::currentMSecsSinceEpoch();
    m_mailbox->addAccount(test::cloudAccount(u"acct-ada"_s, u"ada@example.com"_s));
    // The two invitations lie on neighbouring days of one week, so both show in the same week view
    // while a query for 9 December alone can return only the offsite.
    const std::pair<QString, QString> invites[] = {
        {u"offsite"_s,
         invitation(u"offsite@example.com"_s, u"Team offsite"_s, u"20261209T140000Z"_s, u"20261209T160000Z"_s)},
        {u"dinner"_s,
         invitation(u"dinner@example.com"_s, u"Year-end dinner"_s, u"20261210T190000Z"_s, u"20261210T210000Z"_s)}};
    int n = 0;
    for (const auto &[id, body] : invites) {
        // Each message is a minute older than the one before: the offsite arrived one minute ago,
        // the dinner two.
        MailMessageDto message =
            test::inboxMessage(id, u"acct-ada"_s, m_mailbox->now - (++n) * 60'000, u"Invitation"_s);
        MailMessageContent content;
        content.messageId = message.id;
        content.plainText = body;
        content.fetchedAt = message.receivedAt;
        m_mailbox->addMessage(message, content);
    }
    m_cloud = std::make_unique<test::FakeCloudServer>();
    // The handler looks up the mailbox at each request, so the mailbox must exist for as long as
    // the server answers.
    m_cloud->setHandler([this](const test::FakeHttpRequest &request) { return m_mailbox->handle(request); });
}

// The order follows who uses whom: the application goes first, then the static sign-in state that
// points at the client, then the client and its service. The store goes before the registry. The
// registry is null when initTestCase stopped at its first check.
void TstEmailCalendarEndToEnd::cleanupTestCase()
{
    quitApp();
    EmailCloudAuth::resetForTesting();
    m_cloud.reset();
    m_auth.reset();
    m_frontend.reset();
    m_store.reset();
    if (m_registry)
        g_object_unref(m_registry);
}

void TstEmailCalendarEndToEnd::startApp()
{
    EmailWorkspaceViewModel::Dependencies dependencies(*m_defaults);
    auto keys = std::make_shared<EmailKeychainLocalKeys>(m_storeKeychain);
    // The paths and keys are the same at every start, so a later run opens the files of the
    // earlier one.
    dependencies.store = std::make_shared<EmailProjectionStore>(
        m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(m_dir->filePath(u"tenants"_s)), std::nullopt, keys, std::nullopt);
    dependencies.contentStore =
        std::make_shared<EmailContentStore>(QUrl::fromLocalFile(m_dir->filePath(u"content"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, true);
    dependencies.ruleStore =
        std::make_shared<EmailFeedRuleStore>(m_defaults.get(), EmailFeedRuleStore::customRulesKey, std::nullopt);
    HalvicMailCloudClient client(HalvicCloudConfiguration(m_cloud->baseUrl(), std::nullopt, 50),
                                 HalvicMailCloudClient::networkAccessFetch());
    // On the first start nobody has signed in yet, so the client is given the shared session to
    // read tokens from instead of a token.
    client.readTokensFrom(HalvicCloudSessionBridge::shared());
    dependencies.cloudClient = std::move(client);
    // Differs between the two starts: signed out at first, still signed in at the second, because
    // quitApp leaves the sign-in state alone.
    dependencies.cloudSessionIsAuthorized = EmailWorkspaceViewModel::initialAuthorization(
        EmailCloudAuth::currentState().isSignedIn, EmailCloudAuth::isAvailable(), true);
    dependencies.calendarStore = m_store;
    m_model = std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies));
    m_model->selection()->setDestination(EmailDestination::allMail);
    m_workspace = std::make_unique<EmailModelRootWorkspace>(m_model.get(), HalvicAppIdentity::emailMac);
    EmailAppRootView::Dependencies root;
    root.workspace = m_workspace.get();
    root.defaults = m_defaults.get();
    // An empty function keeps the test from setting a badge on the desktop.
    root.setDockBadge = [](const std::optional<QString> &) {};
    root.observesApplicationState = false;
    m_rootState = std::make_unique<EmailAppRootView>(std::move(root));

    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Routing has to be installed before the initial properties are set, as it supplies two of
    // them, and those must be set before load, which creates the root object with them.
    EmailComposeRouting *routing = EmailComposeRouting::install(m_model.get(), m_engine.get());
    QVERIFY(routing);
    m_engine->setInitialProperties({{u"rootState"_s, QVariant::fromValue(m_rootState.get())},
                                    {u"workspace"_s, QVariant::fromValue(m_model.get())},
                                    {u"mailCommandHistory"_s, QVariant::fromValue(routing->mailCommandHistory())},
                                    {u"draftRecovery"_s, QVariant::fromValue(routing->draftRecovery())}});
    m_engine->load(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    // load returns nothing; a failure shows only as an empty list of root objects.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(test::awaitMainWindowViews(m_window));
}

// Pending snapshot writes are flushed first, so that the next start reads the final state. Then
// the engine goes before the objects its QML refers to, and the model last, since the workspace
// and the routing were built on it. Does nothing when no application is running.
void TstEmailCalendarEndToEnd::quitApp()
{
    if (m_model)
        m_model->flushPendingSnapshotWritesAndWait();
    m_engine.reset();
    m_window = nullptr;
    m_rootState.reset();
    m_workspace.reset();
    m_model.reset();
}

// Selection works by thread, so the message's thread is looked up first. This only sets the
// selection; the body arrives later, and callers wait for the invitation to appear.
void TstEmailCalendarEndToEnd::openMessage(const QString &messageID)
{
    for (const EmailThreadProjection &thread : m_model->snapshot().threads) {
        if (thread.messageIDs.contains(messageID)) {
            m_model->selection()->setSelectedThreadIDs({thread.id});
            return;
        }
    }
    QFAIL(qPrintable(u"no thread holds "_s + messageID));
}

void TstEmailCalendarEndToEnd::invitationsEventsAndTheReadOnlyCalendar()
{
    startApp();
    QTRY_VERIFY_WITH_TIMEOUT(m_model->hasLoadedSnapshotFromStore(), 30000);
    test::awaitTask(EmailCloudAuth::signInFlow()->signInWithPassword(u"ada@example.com"_s, u"correct horse"_s));
    QVERIFY(EmailCloudAuth::isSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(int(m_model->snapshot().messages.size()), 2, 30000);
    // One thread is selected at a time, so the first invitation must have been read before the
    // selection moves to the second message.
    openMessage(u"offsite"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!inviteID(u"Team offsite"_s).isEmpty(), 30000);
    openMessage(u"dinner"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!inviteID(u"Year-end dinner"_s).isEmpty(), 30000);

    // The rail's entry opens the calendar; the week of the invitations is shown.
    m_model->selection()->setDestination(EmailDestination::calendar);
    QTRY_VERIFY(item(u"calendar.view"_s));
    EmailCalendarScreen *screen = item(u"calendar.view"_s)->property("screen").value<EmailCalendarScreen *>();
    QVERIFY(screen);
    calendar().setVisibleDate(utc(2026, 12, 9, 12));
    calendar().refreshCalendarData();
    const QString offsite = inviteID(u"Team offsite"_s);
    const QString dinner = inviteID(u"Year-end dinner"_s);
    QTRY_VERIFY(item(u"calendar.invite.add."_s + offsite));
    QTRY_VERIFY(item(u"calendar.invite.add."_s + dinner));
    test::saveWindowShot(m_window, u"calendar-end-to-end-pending"_s);

    // With the filter on Work and Holidays, Add puts it into Work, the writable one of the two;
    // read back from the store.
    for (const EmailCalendarSource &source : calendar().calendars()) {
        // Toggling switches a calendar off only if it was on, so this relies on the filter
        // starting with all calendars selected. The comparison below confirms that exactly the two
        // are left.
        if (source.id != m_work && source.id != m_holidays)
            screen->toggleCalendar(source.id);
    }
    QTRY_COMPARE(calendar().selectedCalendarIDs(), (QSet<QString>{m_work, m_holidays}));
    QVERIFY(press(u"calendar.invite.add."_s + offsite));
    QTRY_VERIFY(!item(u"calendar.invite.add."_s + offsite));
    QVERIFY(titles(m_store->events(utc(2026, 12, 9), utc(2026, 12, 10), {m_work})).contains(u"Team offsite"_s));
    QVERIFY(titles(m_store->events(utc(2026, 12, 9), utc(2026, 12, 10), {m_holidays})).isEmpty());

    // The added event is selected, so the column shows it; with nothing selected the pending
    // invitations come back. Dismiss hides the other, also after the application starts again.
    QTRY_VERIFY(item(u"calendar.inspector"_s));
    // An empty identifier clears the selection.
    screen->select(QString());
    QTRY_VERIFY(item(u"calendar.pendingPanel"_s));
    QVERIFY(press(u"calendar.invite.dismiss."_s + dinner));
    QTRY_VERIFY(!item(u"calendar.invite.add."_s + dinner));
    quitApp();
    startApp();
    QTRY_COMPARE_WITH_TIMEOUT(int(m_model->snapshot().messages.size()), 2, 30000);
    openMessage(u"dinner"_s);
    // Answered invitations stay in this list with a changed status, hence two. Only the dinner is
    // opened in this run, so the offsite must have come back without its message being selected.
    QTRY_VERIFY_WITH_TIMEOUT(calendar().pendingInvites().size() == 2, 30000);
    for (const auto &invite : calendar().pendingInvites())
        QVERIFY2(invite.status != EmailCalendarPendingInviteStatus::pending, qPrintable(invite.title));
    m_model->selection()->setDestination(EmailDestination::calendar);
    QTRY_VERIFY(item(u"calendar.view"_s));
    // Fetched again because the earlier pointer came from the window that was closed.
    screen = item(u"calendar.view"_s)->property("screen").value<EmailCalendarScreen *>();
    // Waiting for the panel first gives the next check its meaning: the button is absent from a
    // panel that is there, not from one still to be drawn.
    QTRY_VERIFY(item(u"calendar.pendingPanel"_s));
    QVERIFY(!item(u"calendar.invite.add."_s + dinner));

    // Editing the second stand-up leaves the other three as they were.
    calendar().setVisibleDate(utc(2026, 12, 16, 12));
    calendar().refreshCalendarData();
    QString second;
    for (const auto &event : calendar().visibleEvents()) {
        if (event.title == u"Stand-up"_s)
            second = event.id;
    }
    QVERIFY(!second.isEmpty());
    screen->select(second);
    QTRY_VERIFY(item(u"calendar.editor"_s));
    screen->setDraftTitle(u"Stand-up, moved"_s);
    QVERIFY(press(u"calendar.editor.save"_s));
    QTRY_VERIFY(item(u"calendar.inspector"_s));
    // Five titles: three untouched stand-ups, the renamed one and the offsite added earlier. The
    // dismissed dinner is not among them. "Stand-up" sorts before "Stand-up, moved" because it is
    // a prefix of it.
    QCOMPARE(titles(m_store->events(utc(2026, 12, 1), utc(2027, 1, 31), {m_work})),
             (QStringList{u"Stand-up"_s, u"Stand-up"_s, u"Stand-up"_s, u"Stand-up, moved"_s, u"Team offsite"_s}));

    // The read-only calendar refuses with its title, shown in the banner; the draft stays.
    screen->newEvent();
    QTRY_VERIFY(item(u"calendar.editor"_s));
    // The draft's calendar is chosen by its position in the list, so one copy is kept for both the
    // search and the distance from its beginning.
    const auto calendars = calendar().calendars();
    const auto holidays =
        std::find_if(calendars.begin(), calendars.end(), [&](const auto &c) { return c.id == m_holidays; });
    QVERIFY(holidays != calendars.end());
    screen->setDraftCalendar(int(holidays - calendars.begin()));
    screen->setDraftTitle(u"Day off"_s);
    QVERIFY(press(u"calendar.editor.save"_s));
    // The banner may be in the tree while hidden, so being found is not enough.
    QTRY_VERIFY(item(u"calendar.banner"_s) && item(u"calendar.banner"_s)->isVisible());
    QVERIFY(screen->bannerText().contains(u"Holidays"_s));
    QVERIFY(item(u"calendar.editor"_s));
    QVERIFY(m_store->events(utc(2026, 12, 1), utc(2027, 1, 31), {m_holidays}).isEmpty());
    test::saveWindowShot(m_window, u"calendar-end-to-end-read-only"_s);
}

int main(int argc, char **argv)
{
    // The mail module's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    // The test object is declared after the application and so destroyed before it, which lets any
    // windows and engine it still holds go while the application exists.
    QApplication app(argc, argv);
    TstEmailCalendarEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_EmailCalendarEndToEnd.moc"
