// The main window's menu bar as a desktop user reaches it: with the pointer and with Alt or F10
// while a sheet covers the window, each item by its underlined letter, and the window manager's
// close from every state. The application's end is its engine's quit, the one way out its
// windows have.
#include "EmailAppHarness.h"
#include "FakeMailbox.h"
#include "QuickItemSearch.h"
#include "Screenshots.h"
#include "core/compose/EmailComposeWindowPresenter.h"
#include "core/compose/EmailDraftComposer.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QScopeGuard>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;
using halvic::test::findIn;

namespace {

QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TstEmailMenuBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void theBarOpensOverEverySheetAndQuits_data();
    void theBarOpensOverEverySheetAndQuits();
    void theWindowManagersCloseQuitsFromEveryState_data();
    void theWindowManagersCloseQuitsFromEveryState();
    void everyItemHasItsOwnUnderlinedMnemonic();
    void altAndAnItemsLetterTriggerIt_data();
    void altAndAnItemsLetterTriggerIt();
    void closeWindowsKeyWorksOverASheet();
    void everyControlThatTakesFocusIsNamed();

private:
    /// Starts the application, signed in unless `signedIn` is false, with the mailbox on screen.
    void start(bool signedIn = true);
    /// Opens what `state` names over the main window; the sheet's popup, or null for a destination.
    QObject *open(const QString &state);
    QObject *bar() const { return m_app->window->findChild<QObject *>(u"email.menuBar"_s); }
    QObject *menu(const QString &name) const { return m_app->window->findChild<QObject *>(name); }
    QObject *action(const QString &name) const { return m_app->window->findChild<QObject *>(name); }
    /// The bar's title of `menu`.
    QQuickItem *titleOf(QObject *menu) const;
    /// The items `menu` made, separators left out; it has been opened once.
    QList<QQuickItem *> itemsOf(QObject *menu) const;
    QQuickItem *itemTitled(QObject *menu, const QString &text) const;

    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
};

void TstEmailMenuBar::init()
{
    auto [app, mailbox] = test::adaAtTheWindow(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app = std::move(app);
    m_mailbox = std::move(mailbox);
    for (int n = 0; n < 3; ++n)
        m_mailbox->addMessage(test::inboxMessage(u"ada-m%1"_s.arg(n), u"acct-ada"_s, m_mailbox->now - (n + 1) * 60'000,
                                                 u"Note number %1"_s.arg(n)),
                              std::nullopt);
}

void TstEmailMenuBar::cleanup()
{
    EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
    for (const QString &draft : presenter.openDraftIDs())
        if (QQuickWindow *window = presenter.window(draft))
            window->close();
    // A row can end a second after the start, while the list's first thread is still being read
    // from the store for the reader; its wait would be left suspended when the window goes.
    QTest::qWait(1500);
    m_app.reset();
}

void TstEmailMenuBar::start(bool signedIn)
{
    m_app->startApp();
    if (signedIn) {
        m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_app->model->snapshot().messages.size()), 3, 30000);
    }
    m_app->rootState->selectDestination(u"allMail"_s);
    QTRY_COMPARE(m_app->rootState->destinationText(), u"allMail"_s);
    QVERIFY(QTest::qWaitForWindowActive(m_app->window));
}

QObject *TstEmailMenuBar::open(const QString &state)
{
    const auto popup = [this](const QString &name) { return m_app->window->findChild<QObject *>(name); };
    QObject *sheet = nullptr;
    if (state == u"sign-in") {
        m_app->rootState->setProperty("isCloudSignInPresented", true);
        sheet = popup(u"email.signInSheet"_s);
    } else if (state == u"mail operations") {
        QQuickItem *button = m_app->shownItem(u"mail.operations"_s);
        if (!button || !button->isEnabled())
            return nullptr;
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centreOf(button));
        sheet = popup(u"mail.operations.sheet"_s);
    } else if (state == u"keyboard shortcuts") {
        m_app->rootState->setProperty("isKeyboardShortcutsPresented", true);
        sheet = popup(u"email.keyboardShortcutsSheet"_s);
    } else if (state == u"about") {
        QMetaObject::invokeMethod(action(u"menu.about"_s), "trigger");
        sheet = popup(u"email.aboutSheet"_s);
    } else if (state == u"settings") {
        m_app->rootState->selectDestination(u"settings"_s);
        if (!QTest::qWaitFor([this] { return m_app->shownItem(u"inbox.settings"_s) != nullptr; }))
            return nullptr;
        return m_app->window;
    }
    if (!sheet || !QTest::qWaitFor([sheet] { return sheet->property("opened").toBool(); }))
        return nullptr;
    return sheet;
}

QQuickItem *TstEmailMenuBar::titleOf(QObject *menu) const
{
    for (QQuickItem *child : bar()->findChildren<QQuickItem *>())
        if (child->inherits("QQuickMenuBarItem") && child->property("menu").value<QObject *>() == menu)
            return child;
    return nullptr;
}

QList<QQuickItem *> TstEmailMenuBar::itemsOf(QObject *menu) const
{
    QList<QQuickItem *> items;
    const int count = menu->property("count").toInt();
    for (int n = 0; n < count; ++n) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, n));
        if (item && item->inherits("QQuickMenuItem") && item->isVisible())
            items.append(item);
    }
    return items;
}

QQuickItem *TstEmailMenuBar::itemTitled(QObject *menu, const QString &text) const
{
    for (QQuickItem *item : itemsOf(menu))
        if (item->property("text").toString() == text)
            return item;
    return nullptr;
}

void TstEmailMenuBar::theBarOpensOverEverySheetAndQuits_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("sheet");
    QTest::newRow("sign-in sheet") << u"sign-in"_s << false << true;
    QTest::newRow("mail operations") << u"mail operations"_s << true << true;
    QTest::newRow("keyboard shortcuts") << u"keyboard shortcuts"_s << true << true;
    QTest::newRow("about") << u"about"_s << true << true;
    QTest::newRow("settings") << u"settings"_s << true << false;
}

// Under a sheet the bar opens from its title's press, from Alt with the title's letter and from
// F10; what would act on the window behind the sheet is disabled, Quit never is, and Quit chosen
// with the pointer ends the application.
void TstEmailMenuBar::theBarOpensOverEverySheetAndQuits()
{
    QFETCH(QString, state);
    QFETCH(bool, signedIn);
    QFETCH(bool, sheet);
    start(signedIn);
    QObject *shown = open(state);
    QVERIFY2(shown, qPrintable(state + u" did not open"_s));
    QObject *file = menu(u"menu.file"_s);
    QQuickItem *fileTitle = titleOf(file);
    QVERIFY(file && fileTitle);
    QSignalSpy quit(m_app->engine.get(), &QQmlEngine::quit);
    const auto stillShown = [&] { return shown->property(sheet ? "opened" : "visible").toBool(); };

    // The keyboard's ways, each closed again with Escape, the sheet still open beneath.
    for (const auto &[key, modifiers] :
         {std::pair{Qt::Key_F, Qt::AltModifier}, std::pair{Qt::Key_F10, Qt::NoModifier}}) {
        QTest::keyClick(m_app->window, key, modifiers);
        QTRY_VERIFY2(file->property("opened").toBool(), qPrintable(QKeySequence(key | modifiers).toString()));
        QVERIFY(stillShown());
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!file->property("visible").toBool());
        QVERIFY(stillShown());
    }

    // The pointer's: a press and release on the title, where the window's dimming is not.
    QTest::mouseMove(m_app->window, centreOf(fileTitle));
    QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centreOf(fileTitle));
    QTRY_VERIFY(file->property("opened").toBool());
    QVERIFY(stillShown());
    QVERIFY(!test::saveWindowShot(m_app->window, u"menu-file-over-"_s + state).isNull());
    // Under a sheet nothing acts on the content behind it; Quit, Close Window, About and the text
    // items do (the sheet's fields are theirs).
    for (const QString &name : {u"menu.saveAsPDF"_s, u"menu.print"_s, u"menu.settings"_s, u"menu.archive"_s,
                                u"menu.trash"_s, u"menu.destination.1"_s, u"menu.keyboardShortcuts"_s})
        QVERIFY2(action(name)->property("enabled").toBool() == !sheet, qPrintable(name));
    for (const QString &name : {u"menu.quit"_s, u"menu.closeWindow"_s, u"menu.about"_s})
        QVERIFY2(action(name)->property("enabled").toBool(), qPrintable(name));
    QQuickItem *quitItem = itemTitled(file, u"Quit"_s);
    QVERIFY(quitItem);
    QTest::mouseMove(m_app->window, centreOf(quitItem));
    QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centreOf(quitItem));
    QTRY_COMPARE(quit.size(), 1);
}

void TstEmailMenuBar::theWindowManagersCloseQuitsFromEveryState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("sign-in sheet") << u"sign-in"_s << false;
    QTest::newRow("mail operations") << u"mail operations"_s << true;
    QTest::newRow("keyboard shortcuts") << u"keyboard shortcuts"_s << true;
    QTest::newRow("about") << u"about"_s << true;
    QTest::newRow("settings") << u"settings"_s << true;
    QTest::newRow("a compose window with a draft") << u"compose"_s << true;
}

// The close a window manager sends (the window's close event, from outside the application): the
// main window's ends the application as Quit does, whatever is open over it or beside it; a
// compose window's closes only that window, and keeps its draft.
void TstEmailMenuBar::theWindowManagersCloseQuitsFromEveryState()
{
    QFETCH(QString, state);
    QFETCH(bool, signedIn);
    start(signedIn);
    if (state == u"compose") {
        EmailComposeWindowPresenter &presenter = EmailComposeWindowPresenter::shared();
        QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
        QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs().size(), 1, 15000);
        const QString draftID = presenter.openDraftIDs().first();
        QQuickWindow *compose = presenter.window(draftID);
        QVERIFY(compose && QTest::qWaitForWindowExposed(compose));
        QQuickItem *subject = findIn(compose->contentItem(), u"composer.subject"_s);
        QVERIFY(subject);
        subject->forceActiveFocus();
        for (const QChar c : u"Not sent"_s)
            QTest::keyClick(compose, c.toLatin1());
        QTRY_COMPARE(presenter.composer(draftID)->property("subject").toString(), u"Not sent"_s);

        QSignalSpy quitFromCompose(m_app->engine.get(), &QQmlEngine::quit);
        compose->close();
        QTRY_VERIFY(presenter.openDraftIDs().isEmpty());
        QTest::qWait(200);
        QCOMPARE(quitFromCompose.size(), 0);
        QVERIFY(m_app->window->isVisible());
        const auto kept = [this, &draftID] {
            for (const EmailDraftWorkItem &draft : m_app->model->snapshot().drafts)
                if (draft.id == draftID)
                    return draft.subject == u"Not sent"_s;
            return false;
        };
        QTRY_VERIFY(kept());
        // Kept on the disk too: the next start reads it back from the store.
        m_app->quitApp();
        m_app->startApp();
        QTRY_VERIFY_WITH_TIMEOUT(kept(), 15000);
        QVERIFY(QTest::qWaitForWindowActive(m_app->window));
        // Another compose window stays open beside the main window as it is closed.
        QTest::keySequence(m_app->window, QKeySequence(u"Ctrl+N"_s));
        QTRY_COMPARE_WITH_TIMEOUT(presenter.openDraftIDs().size(), 1, 15000);
        QVERIFY(QTest::qWaitForWindowExposed(presenter.window(presenter.openDraftIDs().first())));
    } else {
        QVERIFY2(open(state), qPrintable(state + u" did not open"_s));
    }
    QSignalSpy quit(m_app->engine.get(), &QQmlEngine::quit);

    // Refused, so the window stays on screen while the application records what it must on the way out.
    QVERIFY(!m_app->window->close());
    QCOMPARE(quit.size(), 1);
    QVERIFY(m_app->window->isVisible());
}

// Each item of each menu has a letter of its own in its menu, drawn underlined in its title.
void TstEmailMenuBar::everyItemHasItsOwnUnderlinedMnemonic()
{
    start();
    QStringList menus;
    for (QObject *child : bar()->findChildren<QObject *>())
        if (child->inherits("QQuickMenu"))
            menus.append(child->objectName());
    QCOMPARE(menus.size(), 5);
    for (const QString &name : std::as_const(menus)) {
        QObject *shown = menu(name);
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centreOf(titleOf(shown)));
        QTRY_VERIFY(shown->property("opened").toBool());
        const QList<QQuickItem *> items = itemsOf(shown);
        QVERIFY(items.size() >= 3);
        QStringList letters;
        for (QQuickItem *item : items) {
            const QString title = item->property("text").toString();
            const QString letter = item->property("mnemonic").toString();
            QVERIFY2(letter.size() == 1 && title.contains(letter, Qt::CaseInsensitive),
                     qPrintable(name + u": "_s + title + u" has no mnemonic"_s));
            QVERIFY2(!letters.contains(letter), qPrintable(name + u": "_s + letter + u" twice"_s));
            letters.append(letter);
            QVERIFY(!title.contains(u'&'));
        }
        // The underline is drawn: the same title with its mark hidden draws other pixels.
        QQuickItem *label = findIn(items.first(), u"menu.item.title"_s);
        QVERIFY(label);
        const QRect area = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect();
        const QImage marked = m_app->window->grabWindow();
        QVERIFY(label->setProperty("mnemonicVisible", false));
        QTRY_VERIFY(m_app->window->grabWindow().copy(area) != marked.copy(area));
        QVERIFY(label->setProperty("mnemonicVisible", true));
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!shown->property("visible").toBool());
    }
}

void TstEmailMenuBar::altAndAnItemsLetterTriggerIt_data()
{
    QTest::addColumn<Qt::Key>("title");
    QTest::addColumn<Qt::Key>("item");
    QTest::addColumn<QString>("what");
    QTest::newRow("File, Quit") << Qt::Key_F << Qt::Key_Q << u"quit"_s;
    QTest::newRow("View, Calendar") << Qt::Key_V << Qt::Key_C << u"calendar"_s;
    QTest::newRow("Help, About") << Qt::Key_H << Qt::Key_A << u"about"_s;
    QTest::newRow("Help, Keyboard Shortcuts") << Qt::Key_H << Qt::Key_K << u"keyboard shortcuts"_s;
    QTest::newRow("Help, Check for Updates") << Qt::Key_H << Qt::Key_U << u"settings"_s;
}

// Alt with the title's letter opens the menu, the item's letter alone triggers the item; the
// letter does nothing once no menu is open.
void TstEmailMenuBar::altAndAnItemsLetterTriggerIt()
{
    QFETCH(Qt::Key, title);
    QFETCH(Qt::Key, item);
    QFETCH(QString, what);
    start();
    QSignalSpy quit(m_app->engine.get(), &QQmlEngine::quit);
    QObject *about = m_app->window->findChild<QObject *>(u"email.aboutSheet"_s);
    QVERIFY(about);
    const auto done = [&] {
        if (what == u"quit")
            return quit.size() == 1;
        if (what == u"calendar" || what == u"settings")
            return m_app->rootState->destinationText() == what;
        if (what == u"keyboard shortcuts")
            return m_app->rootState->property("isKeyboardShortcutsPresented").toBool();
        return about->property("opened").toBool();
    };
    QVERIFY(!done());
    QTest::keyClick(m_app->window, title, Qt::AltModifier);
    QObject *opened = nullptr;
    QTRY_VERIFY([&] {
        for (QObject *child : bar()->findChildren<QObject *>())
            if (child->inherits("QQuickMenu") && child->property("opened").toBool())
                opened = child;
        return opened != nullptr;
    }());
    QTest::keyClick(m_app->window, item);
    QTRY_VERIFY(done());
    QTRY_VERIFY(!opened->property("visible").toBool());
    QCOMPARE(quit.size(), what == u"quit" ? 1 : 0);
}

// Ctrl+W over a sheet does what File > Close Window does there: the window closes, which ends
// the application.
void TstEmailMenuBar::closeWindowsKeyWorksOverASheet()
{
    start();
    QVERIFY(open(u"keyboard shortcuts"_s));
    QSignalSpy quit(m_app->engine.get(), &QQmlEngine::quit);
    QTest::keyClick(m_app->window, Qt::Key_W, Qt::ControlModifier);
    QTRY_COMPARE(quit.size(), 1);
}

// As a screen reader finds them: each control the keyboard can reach, and each item of the menus
// the header opens, is named.
void TstEmailMenuBar::everyControlThatTakesFocusIsNamed()
{
    // Active from the start, as with a screen reader running: controls take their names as they
    // are made.
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
    start();
    const std::function<void(QQuickItem *, QStringList &)> unnamed = [&unnamed](QQuickItem *item, QStringList &found) {
        if (!item->isVisible())
            return;
        const QVariant policy = item->property("focusPolicy");
        const bool takesFocus = item->activeFocusOnTab()
            || (policy.isValid() && (policy.toInt() & Qt::TabFocus) && item->isEnabled())
            || item->inherits("QQuickMenuItem");
        if (takesFocus && !item->inherits("QQuickMenuSeparator")) {
            // A button or menu item without a name of its own is named by its text.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
            if (name.trimmed().isEmpty() && item->property("text").toString().trimmed().isEmpty())
                found.append(item->objectName().isEmpty() ? QString::fromUtf8(item->metaObject()->className())
                                                          : item->objectName());
        }
        for (QQuickItem *child : item->childItems())
            unnamed(child, found);
    };
    QStringList found;
    unnamed(m_app->window->contentItem(), found);
    // The menus of the account button and of the list's title.
    for (const QString &name : {u"email.accountButton"_s, u"mail.list.title"_s}) {
        QQuickItem *button = m_app->shownItem(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, centreOf(button));
        QObject *menu = nullptr;
        QTRY_VERIFY([&] {
            for (QObject *child : m_app->window->findChildren<QObject *>())
                if (child->inherits("QQuickMenu") && child->property("opened").toBool())
                    menu = child;
            return menu != nullptr;
        }());
        unnamed(menu->property("contentItem").value<QQuickItem *>(), found);
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u", "_s)));
}

int main(int argc, char **argv)
{
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailMenuBar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailMenuBar.moc"
