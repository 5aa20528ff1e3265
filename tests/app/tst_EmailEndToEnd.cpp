// The application's main window over the real workspace model, signed in through the hosted
// sign-in service's Frontend API and fed by the cloud's stateful mailbox, both fakes on loopback
// sockets: what a user does from the first sign-in to switching to another person's account.
#include "AwaitTask.h"
#include "EmailAppHarness.h"
#include "FakeMailbox.h"
#include "Screenshots.h"
#include "app-core/theme/HalvicThemeManager.h"
#include "cloud/mail-records/MailMessageContent.h"
#include "core/compose/EmailComposeWindowPresenter.h"
#include "core/drafts/EmailDraftExportSettingsViewModel.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/drafts/EmailMailCommandJournal.h"
#include "core/drafts/EmailMailCommandsViewModel.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/session/EmailCloudAuth.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionStore.h"
#include "core/workspace/EmailWorkspaceMailActions.h"
#include "core/workspace/EmailWorkspaceRecordedOperations.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// `count` unread inbox messages of `owner`'s account, newest first, one minute apart. Each
// subject carries `owner`, so that a leak of one person's mail into another's is visible.
void fill(test::FakeMailbox &mailbox, const QString &owner, const QString &accountId, int count,
          bool withBodies = false)
{
    mailbox.now = QDateTime::currentMSecsSinceEpoch();
    mailbox.addAccount(test::cloudAccount(accountId, owner + u"@example.com"_s));
    for (int n = 0; n < count; ++n) {
        MailMessageDto m = test::inboxMessage(u"%1-m%2"_s.arg(owner).arg(n, 3, 10, QChar(u'0')), accountId,
                                              mailbox.now - qint64(n + 1) * 60'000,
                                              u"Private note of %1 number %2"_s.arg(owner).arg(n));
        m.from = u"Sender <sender@example.com>"_s;
        MailMessageContent content;
        content.messageId = m.id;
        content.plainText = u"Hello from %1, message %2."_s.arg(owner).arg(n);
        content.fetchedAt = m.receivedAt;
        mailbox.addMessage(m, withBodies ? std::optional(content) : std::nullopt);
    }
}

// Whether any file under `folder` holds `text` as UTF-8 or UTF-16.
QStringList filesHolding(const QString &folder, const QString &text)
{
    QStringList found;
    const QByteArray utf8 = text.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (bytes.contains(utf8) || bytes.contains(utf16))
                found.append(QDir(folder).relativeFilePath(file.fileName()));
        }
    }
    return found;
}

// The QML warnings printed while it lives: each is a fault of the views, and one printed among
// others would be missed. The program's own categories and the web engine's graphics notices are
// not the views'.
bool isQmlWarning(const QMessageLogContext &context, const QString &message)
{
    // Qt 6.4's web engine module on its own types, once per process; the application drops these
    // lines from its output before this log sees them only when it is installed first.
    if (message.startsWith(u"QWebEngine"_s) && message.endsWith(u"You should not use it as a QML type."_s))
        return false;
    const QByteArray category(context.category ? context.category : "");
    if (category == "qml" || category == "js" || category.startsWith("qt.qml") || category.startsWith("qt.quick"))
        return true;
    if (context.file && QByteArray(context.file).endsWith(".qml"))
        return true;
    return message.contains(u".qml"_s) || message.contains(u"QML"_s) || message.startsWith(u"QQml"_s)
        || message.contains(u"in the process of being created"_s) || message.contains(u"Binding"_s);
}

class WarningLog
{
public:
    WarningLog() { s_previous = qInstallMessageHandler(&WarningLog::handle); }
    ~WarningLog() { qInstallMessageHandler(s_previous); }
    Q_DISABLE_COPY_MOVE(WarningLog)
    QStringList take()
    {
        const QMutexLocker lock(&s_mutex);
        return std::exchange(s_lines, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if ((type == QtWarningMsg || type == QtCriticalMsg) && isQmlWarning(context, message)) {
            const QMutexLocker lock(&s_mutex);
            s_lines.append(message);
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

int countItems(QQuickItem *root, const QString &name)
{
    int count = root->objectName() == name ? 1 : 0;
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        count += countItems(child, name);
    return count;
}

void collectTexts(QQuickItem *root, const QString &name, QStringList &texts)
{
    if (root->objectName() == name && root->isVisible())
        texts.append(root->property("text").toString());
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        collectTexts(child, name, texts);
}

} // namespace

class TstEmailEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signInShowsTheMailboxAndSignOutLeavesNothing();
    void triageFromTheKeyboard();
    void everyDestinationMenuAndSheetWithoutAWarning();
    void aChangeAskedForAtQuitGoesOutAtTheNextStart_data();
    void aChangeAskedForAtQuitGoesOutAtTheNextStart();
    void syncMailEndsSyncedWhenTheRunReportsItsEnd_data();
    void syncMailEndsSyncedWhenTheRunReportsItsEnd();

private:
    void signIn(const QString &email);
    void signOut() { m_app->signOut(); }
    void startApp() { m_app->startApp(); }
    void quitApp() { m_app->quitApp(); }
    QImage saveShot(const QString &name);
    /// The owner's ids the window's model holds on screen, the first screen included.
    QSet<QString> shownMessageOwners() const;
    QQuickItem *item(const QString &name) const { return m_app->item(name); }
    /// POST requests to `path`; with `carrying`, only those whose body holds it.
    int postsTo(const QByteArray &path, const QString &carrying = {}) const;
    /// No file of the test's folder holds `text` readably.
    void verifyNothingInTheClear(const QString &text) const;

    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_adaMailbox;
    std::unique_ptr<test::FakeMailbox> m_bobMailbox;
};

void TstEmailEndToEnd::init()
{
    m_app = std::make_unique<test::EmailAppHarness>(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app->setUp();
    m_app->addUser(u"ada@example.com"_s, u"correct horse"_s);
    m_app->addUser(u"bob@example.com"_s, u"battery staple"_s);
    m_adaMailbox = std::make_unique<test::FakeMailbox>();
    fill(*m_adaMailbox, u"ada"_s, u"acct-ada"_s, 24);
    m_bobMailbox = std::make_unique<test::FakeMailbox>();
    fill(*m_bobMailbox, u"bob"_s, u"acct-bob"_s, 5);
}

void TstEmailEndToEnd::cleanup()
{
    m_app.reset();
}

void TstEmailEndToEnd::signIn(const QString &email)
{
    const bool ada = email.startsWith(u"ada"_s);
    m_app->signIn(email, ada ? u"correct horse"_s : u"battery staple"_s, ada ? m_adaMailbox.get() : m_bobMailbox.get());
}

QImage TstEmailEndToEnd::saveShot(const QString &name)
{
    return test::saveWindowShot(m_app->window, name);
}

QSet<QString> TstEmailEndToEnd::shownMessageOwners() const
{
    QSet<QString> owners;
    for (const EmailMessageProjection &message : m_app->model->snapshot().messages)
        owners.insert(message.id.section(u'-', 0, 0));
    if (const auto &display = m_app->model->initialDisplay())
        for (const EmailThreadProjection &thread : display->threads)
            owners.insert(thread.subject.toString().section(u' ', 3, 3));
    return owners;
}

void TstEmailEndToEnd::verifyNothingInTheClear(const QString &text) const
{
    const QStringList files = filesHolding(m_app->dir->path(), text);
    QVERIFY2(files.isEmpty(), qPrintable(u"readable in "_s + files.join(u", "_s)));
}

void TstEmailEndToEnd::signInShowsTheMailboxAndSignOutLeavesNothing()
{
    startApp();
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->hasLoadedSnapshotFromStore(), 30000);
    QCOMPARE(m_app->rootState->accountStateText(), u"signedOut"_s);
    QVERIFY(item(u"email.signIn"_s) && item(u"email.signIn"_s)->isVisible());

    // Sign-in: the owner's database opens and the first sync brings the whole mailbox.
    signIn(u"ada@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 24, 30000);
    QCOMPARE(shownMessageOwners(), QSet<QString>{u"ada"_s});
    QVERIFY(m_app->model->cloudSessionIsAuthorized());
    const std::optional<EmailOverviewCacheSession> adaSession = m_app->model->activeOwnerSession();
    QVERIFY(adaSession.has_value());
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QVERIFY(item(u"mail.allMail"_s) && item(u"mail.allMail"_s)->isVisible());
    saveShot(u"end-to-end-signed-in"_s);

    // The application starts again for the same person: the stored mail shows at once, read
    // from the owner's database, with the cloud out of reach.
    quitApp();
    m_app->currentMailbox = nullptr;
    startApp();
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->hasLoadedSnapshotFromStore(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_app->model->snapshot().messages.size()), 24, 30000);
    QCOMPARE(m_app->model->activeOwnerSession()->owner, adaSession->owner);
    QCOMPARE(shownMessageOwners(), QSet<QString>{u"ada"_s});
    m_app->currentMailbox = m_adaMailbox.get();

    // Sign-out: the screen empties at once, and the clean-up leaves nothing of her mail.
    signOut();
    QVERIFY(m_app->model->snapshot().messages.isEmpty());
    QVERIFY(!m_app->model->initialDisplay().has_value());
    QVERIFY(m_app->workspace->hasSignOutCleanupTask());
    QVERIFY(test::awaitTask(m_app->workspace->signOutCleanupResult()));
    QCOMPARE(m_app->rootState->accountStateText(), u"signedOut"_s);
    QVERIFY(item(u"email.signIn"_s)->isVisible());
    m_app->model->flushPendingSnapshotWritesAndWait();
    verifyNothingInTheClear(u"Private note of ada"_s);
    {
        EmailProjectionStore store(m_app->defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
                                   std::nullopt, QUrl::fromLocalFile(m_app->dir->filePath(u"tenants"_s)), std::nullopt,
                                   std::make_shared<EmailKeychainLocalKeys>(m_app->storeKeychain), std::nullopt);
        store.activateOwner(adaSession->owner);
        QVERIFY(store.loadSnapshot(false).messages.isEmpty());
    }

    // Another person signs in: at no moment does the window hold anything of the first.
    QSet<QString> everShown;
    const auto record = [&] { everShown.unite(shownMessageOwners()); };
    connect(m_app->model.get(), &EmailWorkspaceViewModel::snapshotWritten, this, record);
    connect(m_app->model.get(), &EmailWorkspaceViewModel::initialDisplayChanged, this, record);
    signIn(u"bob@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 5, 30000);
    QVERIFY(m_app->model->activeOwnerSession()->owner != adaSession->owner);
    QCOMPARE(everShown, QSet<QString>{u"bob"_s});
    QCOMPARE(m_app->defaults->string(EmailAppRootView::cacheOwnerKey), m_app->model->activeOwnerSession()->owner);
    saveShot(u"end-to-end-second-owner"_s);
}

void TstEmailEndToEnd::triageFromTheKeyboard()
{
    // Her messages have bodies the cloud serves when a thread is opened.
    m_adaMailbox = std::make_unique<test::FakeMailbox>();
    fill(*m_adaMailbox, u"ada"_s, u"acct-ada"_s, 24, true);
    startApp();
    // Signed in at once, while the window's first load may still be reading: the mail shows all
    // the same.
    signIn(u"ada@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 24, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);

    // The list shows one row per thread of the mailbox, newest first.
    QVERIFY2(m_app->model->metaObject()->indexOfProperty("threadRows") >= 0,
             "the workspace model has no thread rows, so the list shows none and no keyboard step can run");
    QQuickItem *list = item(u"mail.list"_s);
    QVERIFY(list);
    QTRY_COMPARE(list->property("count").toInt(), 24);
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        HalvicThemeManager::shared().selectById(theme);
        QVERIFY(!saveShot(u"window-with-mail-"_s + theme).isNull());
    }
    HalvicThemeManager::shared().selectById(u"light"_s);

    // Open the second thread from the keyboard: its message shows beside the list, fetched from
    // the cloud and rendered in the detail's web view.
    list->forceActiveFocus();
    QTest::keyClick(m_app->window, Qt::Key_J);
    const QString opened = u"t-ada-m001"_s;
    QTRY_VERIFY(m_app->model->selection()->selectedThreadID().value_or(QString()).endsWith(opened));
    // The thread view is made when a thread is first shown.
    QTRY_VERIFY(item(u"thread.detail"_s));
    QQuickItem *detail = item(u"thread.detail"_s);
    QTRY_VERIFY(detail->isVisible());
    auto *pane = m_app->window->findChild<EmailThreadDetailPaneModel *>();
    QVERIFY(pane);
    QTRY_VERIFY_WITH_TIMEOUT(pane->detail()->usesWebLayout(), 15000);
    QVERIFY(pane->detail()->renderDocumentValue().html.contains(u"Hello from ada, message 1."_s));
    QQuickItem *web = item(u"thread.detail.web"_s);
    QVERIFY(web && web->isVisible());
    QTRY_VERIFY(web->property("currentView").value<QQuickItem *>());
    // Shown for 0.4 s as the only selected thread: it turns read, in the cloud too.
    const auto isUnread = [this](const QString &threadID) {
        for (const EmailThreadProjection &thread : m_app->model->snapshot().threads)
            if (thread.id.endsWith(threadID))
                return thread.isUnread;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!isUnread(opened), 15000);
    QCOMPARE(m_adaMailbox->message(u"ada-m001"_s)->isRead, std::optional<bool>(true));
    QVERIFY(!saveShot(u"window-reading-light"_s).isNull());

    // Archive it with "e": it leaves the list and the cloud archives it.
    QTest::keyClick(m_app->window, Qt::Key_E);
    QTRY_COMPARE(list->property("count").toInt(), 23);
    const auto inInbox = [this](const QString &id) {
        const std::optional<MailMessageDto> message = m_adaMailbox->message(id);
        return message && message->labels.value_or(QStringList()).contains(u"INBOX"_s);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!inInbox(u"ada-m001"_s), 15000);

    // "Mail operations" lists what was done, the archive among it.
    QQuickItem *operations = item(u"mail.operations"_s);
    QVERIFY(operations && operations->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(operations, "clicked"));
    QTRY_VERIFY(item(u"mail.command.list"_s) && item(u"mail.command.list"_s)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(item(u"mail.command.list"_s)->property("count").toInt() >= 1, 15000);
    QVERIFY(!saveShot(u"window-mail-operations-light"_s).isNull());
    QQuickItem *closeOperations = item(u"mail.command.close"_s);
    QVERIFY(closeOperations);
    QVERIFY(QMetaObject::invokeMethod(closeOperations, "clicked"));
    QTRY_VERIFY(!item(u"mail.command.list"_s) || !item(u"mail.command.list"_s)->isVisible());

    // "u" changes the focused thread's read state. The thread the archive moved the focus to is
    // shown, so it turns read once its body is in and it was shown for 0.4 s: the keys below
    // wait for that, here and in the list, so they toggle a known state.
    list->forceActiveFocus();
    const QString focused = m_app->model->selection()->selectedThreadID().value_or(QString());
    QVERIFY(!focused.isEmpty());
    const auto unreadHere = [this](const QString &threadID) {
        for (const EmailThreadProjection &thread : m_app->model->snapshot().threads)
            if (thread.id == threadID)
                return thread.isUnread;
        return true;
    };
    const auto readEverywhere = [this, &unreadHere](const QString &threadID) {
        const std::optional<EmailThreadProjection> row = m_app->model->allMailRows().thread(threadID);
        return !unreadHere(threadID) && row && !row->isUnread;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readEverywhere(focused), 15000);
    QTest::keyClick(m_app->window, Qt::Key_U);
    QTRY_VERIFY(unreadHere(focused));
    // A read change moves the focus on to the next thread, as an archive does.
    const QString shownNext = m_app->model->selection()->selectedThreadID().value_or(QString());
    QVERIFY(!shownNext.isEmpty() && shownNext != focused);

    // Ctrl+Z in the list at once, before the cloud has answered: the change is taken back, here
    // and in the cloud.
    const auto unreadInCloud = [this](const QString &id) {
        const std::optional<MailMessageDto> message = m_adaMailbox->message(id);
        return message && !message->isRead.value_or(false);
    };
    QString focusedMessage;
    for (const EmailThreadProjection &thread : m_app->model->snapshot().threads)
        if (thread.id == focused)
            focusedMessage = thread.messageIDs.value(0);
    QVERIFY(m_adaMailbox->message(focusedMessage));
    list->forceActiveFocus();
    QTest::keyClick(m_app->window, Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!unreadInCloud(focusedMessage) && !unreadHere(focused), 15000);
    QObject *undo = m_app->window->findChild<QObject *>(u"menu.undo"_s);
    QVERIFY(undo);
    // Its title marks its first letter as its mnemonic.
    QTRY_COMPARE(undo->property("text").toString(), u"&Undo"_s);
    // Nothing to take back in the list or the cloud: neither Undo nor Redo is offered.
    QVERIFY(!undo->property("enabled").toBool());
    QObject *redo = m_app->window->findChild<QObject *>(u"menu.redo"_s);
    QVERIFY(redo && !redo->property("enabled").toBool());

    // Once the cloud confirmed a change, the menu's Undo names it, and takes it back. The key
    // acts on the thread shown now, once it turned read by being shown.
    QTRY_VERIFY_WITH_TIMEOUT(readEverywhere(shownNext), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->pendingLocalActionThreadIDs().isEmpty(), 15000);
    list->forceActiveFocus();
    QTest::keyClick(m_app->window, Qt::Key_U);
    QTRY_COMPARE_WITH_TIMEOUT(undo->property("text").toString(), u"&Undo mark unread"_s, 15000);
    QVERIFY(undo->property("enabled").toBool());
    QVERIFY(!redo->property("enabled").toBool());
    QTRY_VERIFY(unreadHere(shownNext));
    QVERIFY(QMetaObject::invokeMethod(undo, "trigger"));
    QTRY_VERIFY_WITH_TIMEOUT(!unreadHere(shownNext), 15000);
    QTRY_COMPARE(undo->property("text").toString(), u"&Undo"_s);

    // "/" moves to the search field; the list narrows to the threads that match.
    QTest::keyClick(m_app->window, Qt::Key_Slash);
    QQuickItem *search = item(u"mail.list.search"_s);
    QVERIFY(search);
    QTRY_VERIFY(search->hasActiveFocus());
    for (const QChar c : u"number 17"_s)
        QTest::keyClick(m_app->window, c.toLatin1());
    QTRY_COMPARE(list->property("count").toInt(), 1);
    QVERIFY(!saveShot(u"window-search-light"_s).isNull());

    // The menu's Settings, by its key, opens the settings' tabs over this window's models: the
    // account, the connections and the workspace's sync state on Sync, the unsent draft recovery
    // section on Mail.
    QObject *settings = m_app->window->findChild<QObject *>(u"menu.settings"_s);
    QVERIFY(settings);
    QCOMPARE(settings->property("shortcut").toString(), u"Ctrl+,"_s);
    QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+,"_s));
    QTRY_COMPARE(m_app->rootState->destinationText(), u"settings"_s);
    const auto shownItem = [this](const QString &name) { return m_app->shownItem(name); };
    QTRY_VERIFY(shownItem(u"inbox.settings.tab.mail"_s));
    QQuickItem *page = shownItem(u"inbox.settings"_s);
    QVERIFY(page);
    // The tab is chosen through the settings' state, as the root view's QML test does.
    QObject *tabs = page->property("state_").value<QObject *>();
    QVERIFY(tabs->setProperty("selectedTab", u"sync"_s));
    QTRY_VERIFY(shownItem(u"email.settings.account.detail"_s));
    QCOMPARE(shownItem(u"email.settings.account.detail"_s)->property("text").toString(),
             u"Signed in as ada@example.com."_s);
    QVERIFY(shownItem(u"email.settings.connections"_s));
    QCOMPARE(shownItem(u"inbox.sync.badge"_s)->property("text").toString(), m_app->model->providerSyncBadgeText());
    QCOMPARE(shownItem(u"inbox.sync.summary"_s)->property("text").toString(), m_app->model->syncSummary());
    QVERIFY(tabs->setProperty("selectedTab", u"mail"_s));
    QTRY_VERIFY(shownItem(u"draft-export"_s));
    QQuickItem *backUp = shownItem(u"draft-backup.prepare"_s);
    QVERIFY(backUp && backUp->isVisible() && backUp->isEnabled());
}

void TstEmailEndToEnd::everyDestinationMenuAndSheetWithoutAWarning()
{
    WarningLog warnings;
    m_adaMailbox = std::make_unique<test::FakeMailbox>();
    fill(*m_adaMailbox, u"ada"_s, u"acct-ada"_s, 24, true);
    startApp();

    // Signed out, the header's Sign in opens the sign-in sheet; Escape closes it.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->hasLoadedSnapshotFromStore(), 30000);
    QCOMPARE(m_app->rootState->accountStateText(), u"signedOut"_s);
    QVERIFY(QTest::qWaitForWindowActive(m_app->window));
    QObject *signInSheet = m_app->window->findChild<QObject *>(u"email.signInSheet"_s);
    QVERIFY(signInSheet);
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        HalvicThemeManager::shared().selectById(theme);
        QQuickItem *signInButton = m_app->shownItem(u"email.signIn"_s);
        QVERIFY(signInButton && signInButton->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(signInButton, "clicked"));
        QTRY_VERIFY(signInSheet->property("opened").toBool());
        QTest::qWait(100);
        QVERIFY(!saveShot(u"sheet-sign-in-"_s + theme).isNull());
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!signInSheet->property("visible").toBool());
    }

    signIn(u"ada@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 24, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QQuickItem *list = item(u"mail.list"_s);
    QVERIFY(list);
    QTRY_COMPARE(list->property("count").toInt(), 24);
    QVERIFY(QTest::qWaitForWindowActive(m_app->window));

    // The destinations are the rail's own rows, so one added to the rail is driven here too.
    const QStringList destinations = m_app->rootState->railDestinations();
    QVERIFY(destinations.contains(u"allMail"_s) && destinations.contains(u"settings"_s));
    QQuickItem *destination = item(u"email.destination"_s);
    QVERIFY(destination);
    const auto show = [&](const QString &name) {
        m_app->rootState->selectDestination(name);
        QTRY_COMPARE(m_app->rootState->destinationText(), name);
        QTRY_VERIFY(destination->property("item").value<QQuickItem *>());
    };
    // Ctrl+1 to Ctrl+4 go to the destinations in the rail's order.
    for (qsizetype n = 0; n < destinations.size(); ++n) {
        QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+%1"_s.arg(n + 1)));
        QTRY_COMPARE(m_app->rootState->destinationText(), destinations.at(n));
    }
    const auto openThread = [&] {
        show(u"allMail"_s);
        QTRY_VERIFY(item(u"mail.list"_s));
        list = item(u"mail.list"_s);
        list->forceActiveFocus();
        QTest::keyClick(m_app->window, Qt::Key_J);
        QTRY_VERIFY(item(u"thread.detail"_s) && item(u"thread.detail"_s)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(item(u"thread.detail.web"_s)->property("currentView").value<QQuickItem *>(), 15000);
    };

    QObject *bar = m_app->window->findChild<QObject *>(u"email.menuBar"_s);
    QVERIFY(bar);
    QList<QObject *> menus;
    QStringList titles;
    for (QObject *child : bar->findChildren<QObject *>()) {
        if (child->inherits("QQuickMenu")) {
            menus.append(child);
            titles.append(child->property("title").toString());
        }
    }
    // The menus a desktop user looks in, About and Quit where desktops put them.
    QCOMPARE(titles, (QStringList{u"&File"_s, u"&Edit"_s, u"&View"_s, u"&Message"_s, u"&Help"_s}));
    const auto barItemOf = [&](QObject *menu) -> QQuickItem * {
        for (QQuickItem *child : bar->findChildren<QQuickItem *>())
            if (child->inherits("QQuickMenuBarItem") && child->property("menu").value<QObject *>() == menu)
                return child;
        return nullptr;
    };
    const auto popup = [&](const QString &name) { return m_app->window->findChild<QObject *>(name); };
    const auto closeWithEscape = [&](QObject *sheet) {
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("visible").toBool());
    };

    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        HalvicThemeManager::shared().selectById(theme);
        for (const QString &name : destinations) {
            show(name);
            QVERIFY(!saveShot(u"destination-"_s + name + u'-' + theme).isNull());
        }
        openThread();
        QVERIFY(!saveShot(u"destination-reading-"_s + theme).isNull());

        // The menus of the screen itself: the reader's More actions (twice: its items are made
        // when it first opens) and the list's title menu.
        QQuickItem *more = item(u"mail.strip.more"_s);
        QVERIFY(more && more->isEnabled());
        QObject *moreMenu = nullptr;
        for (QObject *child : more->findChildren<QObject *>())
            if (child->inherits("QQuickMenu"))
                moreMenu = child;
        QVERIFY(moreMenu);
        for (int opening = 0; opening < 2; ++opening) {
            QVERIFY(QMetaObject::invokeMethod(more, "clicked"));
            QTRY_VERIFY(moreMenu->property("opened").toBool());
            QCOMPARE(moreMenu->property("count").toInt(), 3);
            QVERIFY(!saveShot(u"menu-more-actions-"_s + theme).isNull());
            closeWithEscape(moreMenu);
        }
        QObject *scopeMenu = popup(u"mail.list.scopeMenu"_s);
        QVERIFY(scopeMenu);
        QVERIFY(QMetaObject::invokeMethod(scopeMenu, "open"));
        QTRY_VERIFY(scopeMenu->property("opened").toBool());
        closeWithEscape(scopeMenu);

        // Every menu opens from its title in the bar with one click, each key written beside its
        // item, and closes with Escape while the pointer still rests on its title; the pointer
        // then moves straight on to the next title, which must not open on hover alone. (Only the
        // run on the X server hovers the titles as a desktop does.)
        for (QObject *menu : std::as_const(menus)) {
            QQuickItem *title = barItemOf(menu);
            QVERIFY(title);
            const QPoint onTitle = title->mapToScene({title->width() / 2, title->height() / 2}).toPoint();
            QTest::mouseMove(m_app->window, onTitle);
            QVERIFY(!menu->property("visible").toBool());
            QTest::mouseClick(m_app->window, Qt::LeftButton, {}, onTitle);
            QTRY_VERIFY(menu->property("opened").toBool());
            QVERIFY(!saveShot(u"menu-"_s + menu->objectName().section(u'.', 1) + u'-' + theme).isNull());
            // Every item with a key shows it, the list's own single keys in View too.
            const QHash<QString, QStringList> shownKeys{
                {u"menu.file"_s, {u"Ctrl+S"_s, u"Ctrl+P"_s, u"Ctrl+W"_s, u"Ctrl+Q"_s}},
                {u"menu.edit"_s, {u"Ctrl+Z"_s, u"Ctrl+Shift+Z"_s, u"Ctrl+X"_s, u"Ctrl+C"_s, u"Ctrl+V"_s, u"Ctrl+A"_s}},
                {u"menu.view"_s, {u"Ctrl+1"_s, u"Ctrl+2"_s, u"Ctrl+3"_s, u"J"_s, u"K"_s, u"X"_s, u"Esc"_s}},
                {u"menu.message"_s, {u"Ctrl+N"_s, u"Ctrl+R"_s, u"Ctrl+Shift+R"_s, u"Ctrl+E"_s, u"Ctrl+Del"_s}},
                {u"menu.help"_s, {u"Ctrl+/"_s}}};
            QStringList keys;
            collectTexts(m_app->window->contentItem(), u"menu.item.shortcut"_s, keys);
            for (const QString &key : shownKeys.value(menu->objectName()))
                QVERIFY2(keys.contains(key), qPrintable(menu->objectName() + u": "_s + keys.join(u", "_s)));
            QTest::keyClick(m_app->window, Qt::Key_Escape);
            QTRY_VERIFY(!menu->property("visible").toBool());
        }

        // The menus open from the keyboard by their mnemonics. The pointer leaves the bar first: a
        // title under a resting pointer is hovered again at the next frame, and an open bar follows
        // the hovered title, so Alt+F would open File and at once hand over to the title below it.
        QTest::mouseMove(m_app->window, list->mapToScene(QPointF(list->width() / 2, list->height() / 2)).toPoint());
        for (const auto &[key, name] : {std::pair{Qt::Key_F, u"menu.file"_s}, std::pair{Qt::Key_H, u"menu.help"_s}}) {
            list->forceActiveFocus();
            QObject *menu = popup(name);
            QVERIFY(menu);
            QTest::keyClick(m_app->window, key, Qt::AltModifier);
            QTRY_VERIFY2(menu->property("opened").toBool(), qPrintable(name));
            closeWithEscape(menu);
        }

        // The keyboard reference, from "?" in the list and from Help; Escape closes it.
        QObject *shortcuts = popup(u"email.keyboardShortcutsSheet"_s);
        QVERIFY(shortcuts);
        list->forceActiveFocus();
        QTest::keyClick(m_app->window, Qt::Key_Question, Qt::ShiftModifier);
        QTRY_VERIFY(shortcuts->property("opened").toBool());
        // The list's five groups, the destinations' keys and the menu bar's.
        QTRY_COMPARE(countItems(m_app->window->contentItem(), u"mail.shortcuts.group"_s), 7);
        QStringList rows;
        collectTexts(m_app->window->contentItem(), u"mail.shortcuts.row.keys"_s, rows);
        QVERIFY2(rows.contains(u"Ctrl+%1"_s.arg(destinations.size())), qPrintable(rows.join(u", "_s)));
        QVERIFY2(rows.contains(u"F10"_s), qPrintable(rows.join(u", "_s)));
        QVERIFY(!saveShot(u"sheet-keyboard-shortcuts-"_s + theme).isNull());
        closeWithEscape(shortcuts);
        QVERIFY(!m_app->rootState->isKeyboardShortcutsPresented());
        QVERIFY(QMetaObject::invokeMethod(m_app->window->findChild<QObject *>(u"menu.keyboardShortcuts"_s), "trigger"));
        QTRY_VERIFY(shortcuts->property("opened").toBool());
        closeWithEscape(shortcuts);

        QObject *about = popup(u"email.aboutSheet"_s);
        QVERIFY(about);
        QVERIFY(QMetaObject::invokeMethod(m_app->window->findChild<QObject *>(u"menu.about"_s), "trigger"));
        QTRY_VERIFY(about->property("opened").toBool());
        QVERIFY(!saveShot(u"sheet-about-"_s + theme).isNull());
        closeWithEscape(about);

        // The account button's menu.
        QQuickItem *account = m_app->shownItem(u"email.accountButton"_s);
        if (account) {
            QObject *accountMenu = nullptr;
            for (QObject *child : account->findChildren<QObject *>())
                if (child->inherits("QQuickMenu"))
                    accountMenu = child;
            QVERIFY(accountMenu);
            QVERIFY(QMetaObject::invokeMethod(account, "clicked"));
            QTRY_VERIFY(accountMenu->property("opened").toBool());
            closeWithEscape(accountMenu);
        }

        // The calendar's menus, each of its views, and the pickers of a new event's editor.
        show(u"calendar"_s);
        QObject *calendarScreen = item(u"calendar.view"_s)->property("screen").value<QObject *>();
        QVERIFY(calendarScreen);
        for (const QString &name : {u"calendar.filterMenu"_s, u"calendar.timeZoneMenu"_s, u"calendar.pendingMenu"_s}) {
            QQuickItem *button = m_app->shownItem(name);
            QVERIFY2(button, qPrintable(name));
            QObject *menu = button->findChild<QObject *>(name + u".menu"_s);
            QVERIFY2(menu, qPrintable(name));
            QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
            QTRY_VERIFY2(menu->property("opened").toBool(), qPrintable(name));
            QVERIFY(!saveShot(u"menu-"_s + name.section(u'.', 1) + u'-' + theme).isNull());
            QTest::keyClick(m_app->window, Qt::Key_Escape);
            QTRY_VERIFY2(!menu->property("visible").toBool(), qPrintable(name));
        }
        const int viewMode = calendarScreen->property("viewMode").toInt();
        for (int mode = 0; mode < 4; ++mode) {
            QQuickItem *modeButton = m_app->shownItem(u"calendar.viewMode.%1"_s.arg(mode));
            QVERIFY(modeButton);
            QVERIFY(QMetaObject::invokeMethod(modeButton, "clicked"));
            QTRY_COMPARE(calendarScreen->property("viewMode").toInt(), mode);
            QTest::qWait(50);
        }
        QVERIFY(calendarScreen->setProperty("viewMode", viewMode));
        QVERIFY(QMetaObject::invokeMethod(calendarScreen, "newEvent"));
        QTRY_VERIFY(m_app->shownItem(u"calendar.editor.title"_s));
        for (const QString &name : {u"calendar.editor.calendar"_s, u"calendar.editor.availability"_s,
                                    u"calendar.editor.repeats"_s, u"calendar.editor.alert"_s}) {
            QQuickItem *picker = m_app->shownItem(name);
            QVERIFY2(picker, qPrintable(name));
            if (!picker->isEnabled())
                continue;
            auto *rows = picker->property("popup").value<QObject *>();
            QVERIFY(rows);
            // From the keyboard, as the pick list holds it while its rows are shown.
            picker->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(m_app->window, Qt::Key_Space);
            QTRY_VERIFY2(rows->property("opened").toBool(), qPrintable(name));
            QTest::keyClick(m_app->window, Qt::Key_Escape);
            QTRY_VERIFY2(!rows->property("visible").toBool(), qPrintable(name));
        }
        QQuickItem *startDate = m_app->shownItem(u"calendar.dateField.Starts"_s);
        QVERIFY(startDate);
        QObject *datePicker = m_app->window->findChild<QObject *>(u"calendar.datePicker.Starts"_s);
        QVERIFY(datePicker);
        QVERIFY(QMetaObject::invokeMethod(startDate, "clicked"));
        QTRY_VERIFY(datePicker->property("opened").toBool());
        QVERIFY(!saveShot(u"calendar-editor-date-"_s + theme).isNull());
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!datePicker->property("visible").toBool());
        QVERIFY(!saveShot(u"calendar-editor-"_s + theme).isNull());
        QVERIFY(QMetaObject::invokeMethod(calendarScreen, "cancelDraft"));

        // Every tab of the settings.
        show(u"settings"_s);
        QTRY_VERIFY(m_app->shownItem(u"inbox.settings"_s));
        QObject *settingsTabs = m_app->shownItem(u"inbox.settings"_s)->property("state_").value<QObject *>();
        QVERIFY(settingsTabs);
        const QStringList tabNames = settingsTabs->property("visibleTabs").toStringList();
        QVERIFY(tabNames.size() >= 2);
        for (const QString &tab : tabNames) {
            QVERIFY(settingsTabs->setProperty("selectedTab", tab));
            QTest::qWait(50);
            QVERIFY(!saveShot(u"settings-"_s + tab + u'-' + theme).isNull());
        }
        show(u"allMail"_s);
        list = item(u"mail.list"_s);

        // A compose window, closed again with Close Window's key.
        EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
        list->forceActiveFocus();
        QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
        QTRY_COMPARE(presenter.openDraftIDs().size(), 1);
        QQuickWindow *compose = presenter.window(presenter.openDraftIDs().first());
        QVERIFY(compose && QTest::qWaitForWindowExposed(compose));
        QVERIFY(!test::saveWindowShot(compose, u"compose-"_s + theme).isNull());
        QTest::keySequence(compose, QKeySequence(u"Ctrl+W"_s));
        QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
        m_app->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_app->window));

        QQuickItem *operations = item(u"mail.operations"_s);
        QVERIFY(operations && operations->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(operations, "clicked"));
        QTRY_VERIFY(item(u"mail.command.list"_s) && item(u"mail.command.list"_s)->isVisible());
        QVERIFY(!saveShot(u"sheet-mail-operations-"_s + theme).isNull());
        QVERIFY(QMetaObject::invokeMethod(item(u"mail.command.close"_s), "clicked"));
        QTRY_VERIFY(!item(u"mail.command.list"_s) || !item(u"mail.command.list"_s)->isVisible());
    }

    // The smallest window fits a 1366 x 768 screen with a panel and a title bar, and every
    // destination lays out in it without losing its edges.
    const QSize smallest = m_app->window->minimumSize();
    QVERIFY2(smallest.width() <= 1366 && smallest.height() <= 768 - 96,
             qPrintable(u"%1 x %2"_s.arg(smallest.width()).arg(smallest.height())));
    m_app->window->resize(smallest);
    QTRY_COMPARE(m_app->window->size(), smallest);
    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        HalvicThemeManager::shared().selectById(theme);
        for (const QString &name : destinations) {
            show(name);
            QVERIFY(!saveShot(u"smallest-"_s + name + u'-' + theme).isNull());
            if (name != u"calendar")
                continue;
            // The calendar's toolbar ends before the inspector column, its range title whole.
            QQuickItem *inspector = item(u"calendar.inspectorColumn"_s);
            QVERIFY(inspector);
            const qreal edge = inspector->isVisible() ? inspector->mapToScene({0, 0}).x() : m_app->window->width();
            for (const QString &control : {u"calendar.inspectorToggle"_s, u"calendar.search"_s,
                                           u"calendar.pendingMenu"_s, u"calendar.viewMode"_s}) {
                QQuickItem *shown = item(control);
                QVERIFY2(shown, qPrintable(control));
                const qreal right = shown->mapToScene({shown->width(), 0}).x();
                QVERIFY2(right <= edge,
                         qPrintable(u"%1 ends at %2, the column at %3"_s.arg(control).arg(right).arg(edge)));
            }
            QVERIFY(!item(u"calendar.title"_s)->property("truncated").toBool());
        }
        openThread();
        QQuickItem *detail = item(u"thread.detail"_s);
        const QPointF right = detail->mapToScene({detail->width(), detail->height()});
        QVERIFY2(right.x() <= m_app->window->width() && right.y() <= m_app->window->height(),
                 qPrintable(u"the reading pane ends at %1, %2"_s.arg(right.x()).arg(right.y())));
        QVERIFY(!saveShot(u"smallest-reading-"_s + theme).isNull());
    }
    HalvicThemeManager::shared().selectById(u"light"_s);

    const QStringList printed = warnings.take();
    QVERIFY2(printed.isEmpty(), qPrintable(printed.join(u'\n')));
}

int TstEmailEndToEnd::postsTo(const QByteArray &path, const QString &carrying) const
{
    int count = 0;
    for (const test::FakeHttpRequest &request : m_app->cloud->requests())
        count += request.method == "POST" && request.path == path && request.body.contains(carrying.toUtf8()) ? 1 : 0;
    return count;
}

void TstEmailEndToEnd::aChangeAskedForAtQuitGoesOutAtTheNextStart_data()
{
    QTest::addColumn<int>("action");
    /// The journal's name of the operation, and where the cloud takes it.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("archive") << int(MailMessageAction::archive) << u"archive"_s << "/api/archive"_ba;
    QTest::newRow("trash") << int(MailMessageAction::trash) << u"trash"_s << "/api/mail/messages/trash"_ba;
    QTest::newRow("mark read") << int(MailMessageAction::markRead) << u"set_read_state"_s
                               << "/api/mail/messages/read"_ba;
}

void TstEmailEndToEnd::aChangeAskedForAtQuitGoesOutAtTheNextStart()
{
    QFETCH(int, action);
    QFETCH(QString, operation);
    QFETCH(QByteArray, path);
    startApp();
    signIn(u"ada@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 24, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY(m_app->model->mailActions().actionCommitTasksByAccountID().isEmpty());

    const QString messageID = u"ada-m005"_s;
    const auto thread = [this, &messageID]() -> std::optional<EmailThreadProjection> {
        for (const EmailThreadProjection &candidate : m_app->model->snapshot().threads)
            if (candidate.messageIDs.contains(messageID))
                return candidate;
        return std::nullopt;
    };
    const auto doneHere = [&]() {
        for (const EmailMessageProjection &message : m_app->model->snapshot().messages) {
            if (message.id != messageID)
                continue;
            switch (MailMessageAction(action)) {
            case MailMessageAction::archive: return message.isArchivedMessage() && !message.isInboxResident();
            case MailMessageAction::trash: return message.isTrashMessage();
            default: return !message.isUnread;
            }
        }
        return false;
    };
    const auto doneInCloud = [&]() {
        const std::optional<MailMessageDto> message = m_adaMailbox->message(messageID);
        const QStringList labels = message ? message->labels.value_or(QStringList()) : QStringList();
        switch (MailMessageAction(action)) {
        case MailMessageAction::archive: return labels.contains(u"ARCHIVE"_s) && !labels.contains(u"INBOX"_s);
        case MailMessageAction::trash: return labels.contains(u"TRASH"_s);
        default: return message && message->isRead.value_or(false);
        }
    };
    QVERIFY(thread() && !doneHere());
    // The bodies fetched for the screen are in, so that no fetch is left for the end of the run.
    const auto contentSettled = [this] {
        const std::shared_ptr<WorkspaceTask<>> &warmup = m_app->model->preloadCoordinator().warmupTask();
        return (!warmup || warmup->isFinished()) && m_app->model->preloadCoordinator().fetchTasks().isEmpty();
    };

    // Asked for, and the application quits in the same turn of the event loop: the commit has
    // not begun. The way out records it and sends nothing.
    QVERIFY(m_app->model->perform(MailMessageAction(action), {*thread()}, std::nullopt,
                                  ThreadActionFocusPreference::automatic));
    quitApp();
    QCOMPARE(postsTo(path), 0);
    QVERIFY(!doneInCloud());

    // The next start finds it in the journal and sends it, once, under the id it was recorded with.
    m_app->cloud->clearRequests();
    startApp();
    const auto resumed = [this] {
        const std::shared_ptr<WorkspaceTask<>> run = m_app->model->recordedOperations().resumeTask();
        return run && run->isFinished();
    };
    QTRY_VERIFY_WITH_TIMEOUT(resumed(), 30000);
    const std::optional<EmailOverviewCacheSession> session = m_app->model->activeOwnerSession();
    QVERIFY(session);
    // The message's own entries: a neighbour the action moved the focus to may have been shown
    // long enough to be marked read on the way out too.
    QList<EmailMailCommandEntry> entries =
        test::awaitTask(m_app->model->mailCommands()->journal()->entries(0, *session));
    entries.removeIf([&messageID](const EmailMailCommandEntry &entry) {
        return std::none_of(entry.messages.cbegin(), entry.messages.cend(),
                            [&messageID](const EmailMessageProjection &message) { return message.id == messageID; });
    });
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().action, operation);
    QVERIFY(entries.first().mailbox.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(doneHere(), 15000);
    QVERIFY(doneInCloud());
    QCOMPARE(postsTo(path, entries.first().id), 1);
    QCOMPARE(m_adaMailbox->applications(entries.first().id), 1);
    QTRY_VERIFY_WITH_TIMEOUT(contentSettled(), 15000);
}

void TstEmailEndToEnd::syncMailEndsSyncedWhenTheRunReportsItsEnd_data()
{
    QTest::addColumn<QString>("finished"); // the cloud's word for the run's end
    QTest::newRow("complete") << u"complete"_s;
    QTest::newRow("completed") << u"completed"_s;
}

void TstEmailEndToEnd::syncMailEndsSyncedWhenTheRunReportsItsEnd()
{
    QFETCH(QString, finished);
    // The cloud's index was last brought up to date eight minutes ago.
    m_adaMailbox->indexFreshAsOf = QDateTime::currentMSecsSinceEpoch() - 8 * 60'000;
    startApp();
    signIn(u"ada@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 24, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->rootState->isSyncing(), 30000);
    // What the header's sync strip shows, in All Mail while a sync runs, elsewhere always.
    const auto shown = [this] { return m_app->rootState->syncStatusText(); };
    QTRY_VERIFY2(shown().startsWith(u"Synced with Gmail 8m ago."_s), qPrintable(shown()));

    // Sync mail: the run goes on, then ends; the cloud's index is fresh by then.
    m_adaMailbox->syncRunStatuses = {u"running"_s, finished};
    m_adaMailbox->indexFreshAsOf = QDateTime::currentMSecsSinceEpoch();
    QQuickItem *sync = m_app->shownItem(u"email.sync"_s);
    if (!sync)
        sync = m_app->shownItem(u"email.sync.compact"_s);
    QVERIFY(sync && sync->isEnabled());
    const QPointF centre = sync->mapToScene(QPointF(sync->width() / 2, sync->height() / 2));
    QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centre.toPoint());
    QTRY_COMPARE_WITH_TIMEOUT(m_adaMailbox->syncTriggers, 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->rootState->isSyncing() && sync->isEnabled(), 60000);
    QVERIFY2(shown().startsWith(u"Synced with Gmail just now."_s), qPrintable(shown()));
}

int main(int argc, char **argv)
{
    // The mail module's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailEndToEnd.moc"
