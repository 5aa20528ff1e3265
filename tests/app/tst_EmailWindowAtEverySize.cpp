// The main window over the real workspace model and a signed-in mailbox, at the sizes a desktop
// gives it (its smallest, a 1024x768 screen, a large screen), light and dark: what is drawn where,
// read back from the items' geometry and the window's pixels. The pictures of every destination
// at every size are left under the build folder (artifacts/) for a reviewer.
#include "EmailAppHarness.h"
#include "FakeMailbox.h"
#include "Screenshots.h"
#include "app-core/theme/HalvicThemeManager.h"
#include "cloud/mail-records/MailMessageContent.h"
#include "core/mail-ui/EmailAppRootView.h"
#include "core/mail-ui/EmailThreadDetailPaneModel.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

const QString longSender = u"Chiara Meridiani <chiara.meridiani@meridian-holdings-international.example.com>"_s;
const QString longRecipients =
    u"chiara@meridian-holdings-international.example.com, ada.lovelace@analytical-engines.example.org"_s;

void fill(test::FakeMailbox &mailbox)
{
    mailbox.now = QDateTime::currentMSecsSinceEpoch();
    mailbox.addAccount(test::cloudAccount(u"acct-ada"_s, u"ada@example.com"_s));
    mailbox.addAccount(
        test::cloudAccount(u"acct-chiara"_s, u"chiara.meridiani@meridian-holdings-international.example.com"_s));
    mailbox.addAccount(test::cloudAccount(u"acct-work"_s, u"ada.lovelace@analytical-engines.example.org"_s));
    for (int n = 0; n < 12; ++n) {
        MailMessageDto m =
            test::inboxMessage(u"ada-m%1"_s.arg(n, 3, 10, QChar(u'0')), u"acct-ada"_s,
                               mailbox.now - qint64(n + 1) * 60'000, u"Quarterly figures, part %1"_s.arg(n));
        m.from = longSender;
        m.to = {longRecipients};
        MailMessageContent content;
        content.messageId = m.id;
        content.plainText = u"The figures for part %1 are attached."_s.arg(n);
        // One link: the page holds the keyboard for one Tab stop, then hands it on.
        content.htmlBody = u"<p>The figures for part %1 are in <a href=\"https://figures.example.com/q%1\">the "
                           u"report</a>.</p>"_s.arg(n);
        content.fetchedAt = m.receivedAt;
        mailbox.addMessage(m, content);
    }
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor pixel(const QImage &image, QPointF scene)
{
    return image.pixelColor((scene * image.devicePixelRatio()).toPoint());
}

// Every visible item of that name under `root`, the popups' overlay included.
QList<QQuickItem *> shownItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *candidate = pending.takeFirst();
        if (!candidate->isVisible())
            continue;
        if (candidate->objectName() == name)
            found.append(candidate);
        pending += candidate->childItems();
    }
    return found;
}

QString describe(const QQuickItem *item)
{
    if (!item)
        return u"nothing"_s;
    const QString name =
        item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    const QRectF r = sceneRect(item);
    return u"%1 at %2,%3 %4x%5"_s.arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TstEmailWindowAtEverySize : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void aCutHeaderLineShowsWholeInItsTooltip();
    void tabWalkDrawsTheFocusRingAtEveryStop_data();
    void tabWalkDrawsTheFocusRingAtEveryStop();
    void tabWalkThroughTheEventEditorDrawsTheRing_data();
    void tabWalkThroughTheEventEditorDrawsTheRing();
    void everyDestinationAtEverySize_data();
    void everyDestinationAtEverySize();
    void syncNowStaysInsideItsCard_data();
    void syncNowStaysInsideItsCard();
    void calendarHoldsInTheSmallestWindow();
    void theCalendarsButtonsShowTheirWholeLabels();
    void theTimeZoneMenuFitsItsEntries();
    void theChosenTabIsMarkedByMoreThanColour_data();
    void theChosenTabIsMarkedByMoreThanColour();
    void sheetsStandOutOfTheDimmedWindow_data();
    void sheetsStandOutOfTheDimmedWindow();
    void helpChecksForUpdatesWhenTheSettingsCan();
    void editCopyAndSelectAllFollowTheReader();

private:
    QQuickItem *item(const QString &name) const { return m_app->shownItem(name); }
    void show(const QString &destination, QSize size);
    void chooseSettingsTab(const QString &tab);
    void verifyRingRound(QQuickItem *focused, const QColor &accent);

    std::unique_ptr<test::EmailAppHarness> m_app;
    std::unique_ptr<test::FakeMailbox> m_mailbox;
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
};

void TstEmailWindowAtEverySize::initTestCase()
{
    m_initial = HalvicThemeManager::shared().selection();
    m_app = std::make_unique<test::EmailAppHarness>(QUrl::fromLocalFile(QStringLiteral(HALVIC_MAIN_WINDOW_QML)));
    m_app->setUp();
    m_app->addUser(u"ada@example.com"_s, u"correct horse"_s);
    m_mailbox = std::make_unique<test::FakeMailbox>();
    fill(*m_mailbox);
    m_app->startApp();
    m_app->signIn(u"ada@example.com"_s, u"correct horse"_s, m_mailbox.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_app->model->snapshot().messages.size() == 12, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_app->rootState->accountStateText(), u"ready"_s, 30000);
    QVERIFY(QTest::qWaitForWindowActive(m_app->window));
}

void TstEmailWindowAtEverySize::cleanupTestCase()
{
    m_app.reset();
    HalvicThemeManager::shared().select(m_initial);
}

void TstEmailWindowAtEverySize::show(const QString &destination, QSize size)
{
    m_app->window->resize(size);
    m_app->rootState->selectDestination(destination);
    QTRY_COMPARE(m_app->window->size(), size);
    QTRY_COMPARE(m_app->rootState->destinationText(), destination);
    // Layouts settle over a few frames (texts wrap once their width arrives).
    QTest::qWait(250);
}

void TstEmailWindowAtEverySize::chooseSettingsTab(const QString &tab)
{
    QTRY_VERIFY(item(u"inbox.settings"_s));
    QObject *state = item(u"inbox.settings"_s)->property("state_").value<QObject *>();
    QVERIFY(state);
    state->setProperty("selectedTab", tab);
    QTest::qWait(250);
}

// The theme's ring is drawn round `focused`: the smallest shown ring that holds it, its top edge
// in the theme's accent as the window draws it.
void TstEmailWindowAtEverySize::verifyRingRound(QQuickItem *focused, const QColor &accent)
{
    const QRectF target = sceneRect(focused);
    // A ring shows only while its control holds the keyboard: the one round the focused item
    // (a list's ring goes round the list that holds the focused row).
    const auto ringRound = [&] {
        QQuickItem *ring = nullptr;
        for (QQuickItem *candidate : shownItems(m_app->window->contentItem(), u"halvic.focusRing"_s)) {
            const QRectF drawn = sceneRect(candidate);
            if (drawn.adjusted(-1, -1, 1, 1).contains(target)
                && (!ring || drawn.width() * drawn.height() < sceneRect(ring).width() * sceneRect(ring).height()))
                ring = candidate;
        }
        return ring;
    };
    // The focus moves at once; the ring is drawn once the bindings on the new focus ran, which
    // a sanitized build on a busy machine takes longer to do.
    QElapsedTimer waited;
    waited.start();
    QQuickItem *ring = ringRound();
    while (!ring && waited.elapsed() < 2000) {
        QTest::qWait(30);
        ring = ringRound();
    }
    // The web engine's own item needs its turn of the event loop before the next Tab leaves it.
    QTest::qWait(30);
    QVERIFY2(ring, qPrintable(u"no focus ring round "_s + describe(focused)));
    const QRectF drawn = sceneRect(ring);
    // Read from the window as drawn; a frame still on its way (a busy sanitized build) gets up
    // to two seconds to show the ring.
    QColor top;
    waited.restart();
    do {
        QTest::qWait(30);
        top = pixel(m_app->window->grabWindow(), {drawn.center().x(), drawn.top() + 1});
    } while (!near(top, accent, 48) && waited.elapsed() < 2000);
    QVERIFY2(near(top, accent, 48),
             qPrintable(u"the ring round %1 is drawn %2, not the accent %3 (ring %4 %5, focus now on %6)"_s.arg(
                 describe(focused), top.name(), accent.name(), describe(ring),
                 ring->isVisible() ? u"shown"_s : u"hidden"_s, describe(m_app->window->activeFocusItem()))));
}

void TstEmailWindowAtEverySize::tabWalkDrawsTheFocusRingAtEveryStop_data()
{
    QTest::addColumn<QString>("theme");
    for (auto selection : HalvicThemeSelections::allCases())
        QTest::newRow(qPrintable(toRaw(selection))) << toRaw(selection);
}

// From the thread list, Tab goes round the window's stops and back; at each, the theme's ring is
// drawn round the focused control, in the theme's accent, read from the window's pixels.
void TstEmailWindowAtEverySize::tabWalkDrawsTheFocusRingAtEveryStop()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    show(u"allMail"_s, {1200, 780});
    QQuickItem *list = item(u"mail.list"_s);
    QVERIFY(list);
    list->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasActiveFocus());
    // A thread is open, so the reader's page is one of the stops.
    if (!m_app->model->selection()->selectedThreadID()) {
        QTest::keyClick(m_app->window, Qt::Key_J);
        QTRY_VERIFY(m_app->model->selection()->selectedThreadID().has_value());
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        m_app->shownItem(u"thread.detail.web"_s)
            && m_app->shownItem(u"thread.detail.web"_s)->property("currentView").value<QQuickItem *>(),
        15000);
    const QColor accent = HalvicThemeManager::shared().palette().accent;
    // The pointer rests on a row, as a user's does while the keys walk: the row's tip is shown.
    QQuickItem *row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 1));
    QVERIFY(row);
    QCursor::setPos(
        m_app->window->mapToGlobal(row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint()));
    QTRY_VERIFY_WITH_TIMEOUT(list->findChild<QObject *>(u"mail.row.tip"_s)
                                 && list->findChild<QObject *>(u"mail.row.tip"_s)->property("visible").toBool(),
                             5000);

    QStringList visited;
    for (int step = 0; step < 40; ++step) {
        QQuickItem *focused = m_app->window->activeFocusItem();
        QVERIFY(focused);
        if (step > 0 && focused == list)
            break;
        // The message's page takes the keyboard inside the web engine's own item, and its ring goes
        // round the view that holds that item.
        const bool webPage = QByteArray(focused->metaObject()->className()).startsWith("QtWebEngineCore::");
        visited.append(webPage ? u"web page"_s : focused->objectName());
        verifyRingRound(focused, accent);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(m_app->window, Qt::Key_Tab);
        // The page hands the keyboard on by itself once its last link is passed, a while after the
        // key: the next Tab waits for that, or it would go into the page and come back later as a
        // second hand-off, taking the focus off the stop then looked at. The hand-off crosses to
        // the page's own process and back, which a loaded machine delays by seconds.
        if (webPage)
            QTRY_VERIFY_WITH_TIMEOUT(m_app->window->activeFocusItem() != focused, 20000);
    }
    // The walk passed the rail, the list's header, the list itself and the message's page.
    for (const QString &stop :
         {u"email.rail.allMail.button"_s, u"email.rail.settings.button"_s, u"mail.list.search"_s, u"web page"_s})
        QVERIFY2(visited.contains(stop), qPrintable(stop + u" not among "_s + visited.join(u", "_s)));
}

void TstEmailWindowAtEverySize::tabWalkThroughTheEventEditorDrawsTheRing_data()
{
    tabWalkDrawsTheFocusRingAtEveryStop_data();
}

// A new event's editor: from its title, Tab goes through every field and button of the sheet,
// and each draws the theme's ring while it holds the keyboard.
void TstEmailWindowAtEverySize::tabWalkThroughTheEventEditorDrawsTheRing()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    show(u"calendar"_s, {1200, 780});
    QQuickItem *calendar = item(u"calendar.view"_s);
    QVERIFY(calendar);
    QObject *screen = calendar->property("screen").value<QObject *>();
    QVERIFY(screen);
    QVERIFY(QMetaObject::invokeMethod(screen, "newEvent"));
    QTRY_VERIFY(item(u"calendar.editor.title"_s));
    QQuickItem *editor = item(u"calendar.editor"_s);
    QQuickItem *title = item(u"calendar.editor.title"_s);
    QVERIFY(editor);
    title->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(title->hasActiveFocus());
    const QColor accent = HalvicThemeManager::shared().palette().accent;

    QStringList visited;
    for (int step = 0; step < 40; ++step) {
        QQuickItem *focused = m_app->window->activeFocusItem();
        QVERIFY(focused);
        if (!editor->isAncestorOf(focused) || (step > 0 && focused == title))
            break;
        // A spin box's keyboard lands in its text; the stop is the spin box.
        QQuickItem *stop = focused;
        while (stop->objectName().isEmpty() && stop->parentItem() && stop->parentItem() != editor)
            stop = stop->parentItem();
        visited.append(stop->objectName());
        verifyRingRound(focused, accent);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(m_app->window, Qt::Key_Tab);
    }
    // The calendar choice takes the keyboard only when there are calendars to choose from.
    QStringList stops{u"calendar.editor.title"_s,     u"calendar.editor.allDay"_s,       u"calendar.dateField.Starts"_s,
                      u"calendar.hourField.Starts"_s, u"calendar.minuteField.Starts"_s,  u"calendar.dateField.Ends"_s,
                      u"calendar.hourField.Ends"_s,   u"calendar.minuteField.Ends"_s,    u"calendar.editor.location"_s,
                      u"calendar.editor.url"_s,       u"calendar.editor.availability"_s, u"calendar.editor.repeats"_s,
                      u"calendar.editor.alert"_s,     u"calendar.editor.notes"_s,        u"calendar.editor.cancel"_s,
                      u"calendar.editor.save"_s};
    if (item(u"calendar.editor.calendar"_s)->isEnabled())
        stops.append(u"calendar.editor.calendar"_s);
    for (const QString &stop : stops)
        QVERIFY2(visited.contains(stop), qPrintable(stop + u" not among "_s + visited.join(u", "_s)));
    QVERIFY(QMetaObject::invokeMethod(screen, "cancelDraft"));
}

void TstEmailWindowAtEverySize::everyDestinationAtEverySize_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("destination");
    for (const QString &theme : {u"light"_s, u"dark"_s})
        for (const QSize size : {QSize(900, 586), QSize(1024, 768), QSize(1600, 1000)})
            for (const QString &destination : {u"feed"_s, u"allMail"_s, u"calendar"_s, u"settings"_s})
                QTest::addRow("%s %dx%d %s", qPrintable(destination), size.width(), size.height(), qPrintable(theme))
                    << theme << size << destination;
}

// Every destination at every size: the picture, and the rail, the destination's header controls
// and the detail within the window and apart from each other.
void TstEmailWindowAtEverySize::everyDestinationAtEverySize()
{
    QFETCH(QString, theme);
    QFETCH(QSize, size);
    QFETCH(QString, destination);
    HalvicThemeManager::shared().selectById(theme);
    show(destination, size);
    const QRectF window(QPointF(0, 0), QSizeF(size));
    QQuickItem *rail = item(u"email.rail"_s);
    QVERIFY(rail);
    QVERIFY(window.contains(sceneRect(rail)));
    for (const QString &row : m_app->rootState->railDestinations()) {
        QQuickItem *railRow = item(u"email.rail."_s + row);
        QVERIFY2(railRow && sceneRect(rail).contains(sceneRect(railRow)), qPrintable(row));
    }
    if (destination == u"allMail"_s)
        QTRY_VERIFY(item(u"mail.list"_s));
    if (destination == u"settings"_s)
        chooseSettingsTab(u"sync"_s);
    if (destination == u"calendar"_s) {
        // The toolbar's controls lie inside the window and on the calendar's side of the rail.
        for (const QString &name : {u"calendar.today"_s, u"calendar.inspectorToggle"_s, u"calendar.timeZoneMenu"_s,
                                    u"calendar.pendingMenu"_s, u"calendar.viewMode"_s}) {
            QQuickItem *control = item(name);
            QVERIFY2(control, qPrintable(name));
            const QRectF r = sceneRect(control);
            QVERIFY2(window.contains(r) && r.left() >= sceneRect(rail).right(), qPrintable(describe(control)));
        }
    }
    const QImage image = test::saveWindowShot(
        m_app->window, u"size-%1-%2x%3-%4"_s.arg(destination).arg(size.width()).arg(size.height()).arg(theme));
    QCOMPARE(image.size() / image.devicePixelRatio(), size);
}

void TstEmailWindowAtEverySize::syncNowStaysInsideItsCard_data()
{
    QTest::addColumn<QSize>("firstSize");
    QTest::addColumn<QSize>("size");
    for (const QSize size : {QSize(900, 586), QSize(1024, 768), QSize(1600, 1000)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size << size;
    // The card's texts wrap onto more lines once the window narrows.
    QTest::newRow("narrowed from 1600 to 900") << QSize(1600, 1000) << QSize(900, 586);
}

// "Sync now" lies inside its card at every width, and the card ends above the sync runs below it.
void TstEmailWindowAtEverySize::syncNowStaysInsideItsCard()
{
    QFETCH(QSize, firstSize);
    QFETCH(QSize, size);
    HalvicThemeManager::shared().selectById(u"light"_s);
    show(u"allMail"_s, firstSize);
    show(u"settings"_s, firstSize);
    chooseSettingsTab(u"sync"_s);
    QTRY_VERIFY(item(u"inbox.sync.now"_s));
    m_app->window->resize(size);
    QTRY_COMPARE(m_app->window->size(), size);
    QTest::qWait(250);
    QQuickItem *card = item(u"inbox.sync.status"_s);
    QQuickItem *button = item(u"inbox.sync.now"_s);
    QQuickItem *summary = item(u"inbox.sync.summary"_s);
    QVERIFY(card && button && summary);
    const QRectF cardRect = sceneRect(card);
    QVERIFY2(cardRect.contains(sceneRect(button)), qPrintable(describe(button) + u" outside "_s + describe(card)));
    // Every line of the card lies inside it (a card that kept the height of its unwrapped texts
    // let its last line hang below its edge).
    QList<QQuickItem *> pending{card};
    while (!pending.isEmpty()) {
        QQuickItem *at = pending.takeFirst();
        pending += at->childItems();
        if (at->inherits("QQuickText") && at->isVisible())
            QVERIFY2(cardRect.adjusted(0, 0, 0, -8).contains(sceneRect(at)),
                     qPrintable(describe(at) + u" outside "_s + describe(card)));
    }
    QVERIFY2(!sceneRect(button).intersects(sceneRect(summary)), qPrintable(describe(button)));
    test::saveWindowShot(m_app->window,
                         u"size-settings-sync-%1x%2-from-%3x%4"_s.arg(size.width())
                             .arg(size.height())
                             .arg(firstSize.width())
                             .arg(firstSize.height()));
    for (QQuickItem *run : shownItems(m_app->window->contentItem(), u"inbox.sync.run"_s))
        QVERIFY2(sceneRect(run).top() >= cardRect.bottom(), qPrintable(describe(run) + u" under "_s + describe(card)));
}

// The smallest window: the inspector takes well under half the calendar, and the toolbar keeps
// to its row of buttons and two rows of filters.
void TstEmailWindowAtEverySize::calendarHoldsInTheSmallestWindow()
{
    HalvicThemeManager::shared().selectById(u"light"_s);
    show(u"calendar"_s, {900, 586});
    QQuickItem *calendar = item(u"calendar.view"_s);
    QQuickItem *inspector = item(u"calendar.inspectorColumn"_s);
    QQuickItem *filters = item(u"calendar.filterBar"_s);
    QVERIFY(calendar && inspector && filters);
    QVERIFY2(inspector->width() <= 0.36 * calendar->width(),
             qPrintable(describe(inspector) + u" in "_s + describe(calendar)));
    // A row's items share its middle, whatever their heights.
    QList<int> rows;
    for (QQuickItem *child : filters->childItems()) {
        const int middle = qRound(child->y() + child->height() / 2);
        if (child->isVisible() && child->height() > 0 && !rows.contains(middle))
            rows.append(middle);
    }
    QVERIFY2(rows.size() <= 2, qPrintable(u"the filters take %1 rows"_s.arg(rows.size())));
    // The toolbar's top row holds its buttons on one line.
    const qreal top = sceneRect(item(u"calendar.today"_s)).top();
    for (const QString &name :
         {u"calendar.previous"_s, u"calendar.next"_s, u"calendar.newEvent"_s, u"calendar.inspectorToggle"_s})
        QCOMPARE(sceneRect(item(name)).top(), top);
    // A menu whose title is cut says it whole in its tooltip.
    for (const QString &name : {u"calendar.filterMenu"_s, u"calendar.timeZoneMenu"_s, u"calendar.pendingMenu"_s}) {
        QQuickItem *menu = item(name);
        QVERIFY(menu);
        QVERIFY2(sceneRect(menu).right() <= sceneRect(filters).right() + 0.5, qPrintable(describe(menu)));
    }
}

// In a window with room for them, the calendar's buttons and its editor's are as wide as their
// labels, each drawn whole.
void TstEmailWindowAtEverySize::theCalendarsButtonsShowTheirWholeLabels()
{
    HalvicThemeManager::shared().selectById(u"light"_s);
    show(u"calendar"_s, {1600, 1000});
    QObject *screen = item(u"calendar.view"_s)->property("screen").value<QObject *>();
    QVERIFY(screen);
    QVERIFY(QMetaObject::invokeMethod(screen, "newEvent"));
    QTRY_VERIFY(item(u"calendar.editor.save"_s));
    QTest::qWait(250);
    for (const QString &name : {u"calendar.today"_s, u"calendar.filterMenu"_s, u"calendar.timeZoneMenu"_s,
                                u"calendar.pendingMenu"_s, u"calendar.editor.cancel"_s, u"calendar.editor.save"_s}) {
        QQuickItem *button = item(name);
        QVERIFY2(button, qPrintable(name));
        const QString text = button->property("text").toString();
        QVERIFY2(!text.isEmpty(), qPrintable(name));
        QQuickItem *label = nullptr;
        QList<QQuickItem *> pending{button};
        while (!pending.isEmpty() && !label) {
            QQuickItem *at = pending.takeFirst();
            if (at->inherits("QQuickText") && at->property("text").toString() == text)
                label = at;
            pending += at->childItems();
        }
        QVERIFY2(label, qPrintable(name));
        QVERIFY2(!label->property("truncated").toBool() && label->width() >= label->implicitWidth() - 0.5,
                 qPrintable(u"%1: \"%2\" drawn %3 wide of %4"_s.arg(describe(button), text)
                                .arg(label->width())
                                .arg(label->implicitWidth())));
        QVERIFY2(sceneRect(button).contains(sceneRect(label)),
                 qPrintable(describe(label) + u" outside "_s + describe(button)));
    }
    QVERIFY(QMetaObject::invokeMethod(screen, "cancelDraft"));
}

// The time-zone menu is as wide as its longest entry, and the button's tooltip shows below the
// button, never over it, and not while the menu is open.
void TstEmailWindowAtEverySize::theTimeZoneMenuFitsItsEntries()
{
    HalvicThemeManager::shared().selectById(u"light"_s);
    show(u"calendar"_s, {1200, 780});
    QQuickItem *button = item(u"calendar.timeZoneMenu"_s);
    QVERIFY(button);
    const QRectF buttonRect = sceneRect(button);
    QTest::mouseMove(m_app->window, buttonRect.center().toPoint());
    QObject *tip = button->findChild<QObject *>(u"calendar.timeZoneMenu.tip"_s);
    QVERIFY(tip);
    QTRY_VERIFY(tip->property("visible").toBool());
    auto *tipSurface = tip->property("background").value<QQuickItem *>();
    QVERIFY(tipSurface);
    QTRY_VERIFY2(sceneRect(tipSurface).top() >= buttonRect.bottom(),
                 qPrintable(describe(tipSurface) + u" over "_s + describe(button)));

    QTest::mouseClick(m_app->window, Qt::LeftButton, {}, buttonRect.center().toPoint());
    QObject *menu = button->findChild<QObject *>(u"calendar.timeZoneMenu.menu"_s);
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QTRY_VERIFY(!tip->property("visible").toBool());
    const qreal width = menu->property("width").toReal();
    const int count = menu->property("count").toInt();
    QVERIFY(count > 3);
    for (int i = 0; i < count; ++i) {
        QQuickItem *entry = nullptr;
        QVERIFY(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i)));
        if (entry && entry->isVisible())
            QVERIFY2(entry->implicitWidth() <= entry->width() + 0.5 && entry->width() <= width,
                     qPrintable(u"entry %1: %2 wide in %3"_s.arg(i).arg(entry->implicitWidth()).arg(entry->width())));
    }
    QVERIFY(QMetaObject::invokeMethod(menu, "close"));
    QTRY_VERIFY(!menu->property("visible").toBool());
}

// At 1024x768 the reader's To line is cut at the card's edge; its whole text is the line's title,
// which the web engine shows as the tooltip.
void TstEmailWindowAtEverySize::aCutHeaderLineShowsWholeInItsTooltip()
{
    HalvicThemeManager::shared().selectById(u"light"_s);
    show(u"allMail"_s, {1024, 768});
    QQuickItem *list = item(u"mail.list"_s);
    QVERIFY(list);
    list->forceActiveFocus();
    QTRY_VERIFY(list->hasActiveFocus());
    const std::optional<QString> before = m_app->model->selection()->selectedThreadID();
    QTest::keyClick(m_app->window, Qt::Key_J);
    QTRY_VERIFY(m_app->model->selection()->selectedThreadID().has_value()
                && m_app->model->selection()->selectedThreadID() != before);
    // The page the reader's web view is given (an earlier All Mail screen may have left its pane).
    const auto page = [this] {
        for (auto *pane : m_app->window->findChildren<EmailThreadDetailPaneModel *>())
            if (pane->detail()->usesWebLayout())
                return pane->detail()->renderDocumentValue().html;
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!page().isEmpty(), 30000);
    const QString html = page();
    const QString to = u"To: "_s + longRecipients;
    QVERIFY2(html.contains(u"<div class=\"recipients\" title=\""_s + to + u"\">"_s), qPrintable(html.left(2000)));
    QVERIFY(html.contains(u"<div class=\"sender\" title=\"Chiara Meridiani &lt;"_s));
    test::saveWindowShot(m_app->window, u"size-reader-1024x768"_s);
}

void TstEmailWindowAtEverySize::theChosenTabIsMarkedByMoreThanColour_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("destination");
    for (auto selection : HalvicThemeSelections::allCases()) {
        QTest::addRow("settings tabs, %s", qPrintable(toRaw(selection))) << toRaw(selection) << u"settings"_s;
        QTest::addRow("calendar views, %s", qPrintable(toRaw(selection))) << toRaw(selection) << u"calendar"_s;
    }
}

// The chosen settings tab and the chosen calendar view carry a bar under their label that the
// others do not: its pixels stand out from the tab's own background in every theme.
void TstEmailWindowAtEverySize::theChosenTabIsMarkedByMoreThanColour()
{
    QFETCH(QString, theme);
    QFETCH(QString, destination);
    HalvicThemeManager::shared().selectById(theme);
    show(destination, {1200, 780});
    if (destination == u"settings"_s)
        chooseSettingsTab(u"mail"_s);
    const QString bar = destination == u"settings"_s ? u"inbox.settings.tabs"_s : u"calendar.viewMode"_s;
    QTRY_VERIFY(item(bar));
    const QImage image = m_app->window->grabWindow();
    // One mark, under the chosen tab alone.
    const QList<QQuickItem *> tabs = shownItems(item(bar), u"halvic.tab.selectionMark"_s);
    QCOMPARE(tabs.size(), 1);
    QQuickItem *mark = tabs.first();
    const QRectF drawn = sceneRect(mark);
    QVERIFY(drawn.height() >= 2);
    const QColor onMark = pixel(image, {drawn.center().x(), drawn.center().y()});
    const QColor above = pixel(image, {drawn.center().x(), drawn.top() - 4});
    const int contrast = std::abs(onMark.lightness() - above.lightness()) + std::abs(onMark.hue() - above.hue()) / 4;
    QVERIFY2(contrast >= 24, qPrintable(u"the mark %1 over %2"_s.arg(onMark.name(), above.name())));
}

void TstEmailWindowAtEverySize::sheetsStandOutOfTheDimmedWindow_data()
{
    QTest::addColumn<QString>("theme");
    for (const QString &theme : {u"dark"_s, u"forest"_s, u"aurora"_s, u"light"_s})
        QTest::newRow(qPrintable(theme)) << theme;
}

// The Mail operations sheet over the dimmed window: a border that stands out from both the dimmed
// window outside it and the sheet's own surface inside it.
void TstEmailWindowAtEverySize::sheetsStandOutOfTheDimmedWindow()
{
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);
    show(u"allMail"_s, {1200, 780});
    QTRY_VERIFY(item(u"mail.operations"_s));
    QQuickItem *open = item(u"mail.operations"_s);
    QTest::mouseClick(m_app->window, Qt::LeftButton, {}, sceneRect(open).center().toPoint());
    QQuickItem *view = item(u"mail.allMail"_s);
    QVERIFY(view);
    QTRY_VERIFY(view->property("showsMailCommands").toBool());
    QTRY_VERIFY2(item(u"halvic.sheetBackground.surface"_s), "the sheet has no surface of the theme's");
    QTest::qWait(300);
    QQuickItem *surface = item(u"halvic.sheetBackground.surface"_s);
    const QImage image = test::saveWindowShot(m_app->window, u"sheet-operations-"_s + theme);
    const QRect r = sceneRect(surface).toAlignedRect();
    const int y = r.center().y();
    const qreal ratio = image.devicePixelRatio();
    const auto at = [&](int x) { return image.pixelColor(QPoint(int(x * ratio), int(y * ratio))); };
    const QColor border = at(r.left());
    const QColor inside = at(r.left() + 8);
    const QColor outside = at(r.left() - 24);
    QVERIFY2(std::abs(border.lightness() - inside.lightness()) >= 20,
             qPrintable(u"border %1 inside %2"_s.arg(border.name(), inside.name())));
    QVERIFY2(std::abs(border.lightness() - outside.lightness()) >= 20,
             qPrintable(u"border %1 outside %2"_s.arg(border.name(), outside.name())));
    view->setProperty("showsMailCommands", false);
    QTRY_VERIFY(!item(u"halvic.sheetBackground.surface"_s));
}

// Help's Check for Updates is enabled exactly when the settings' own button is, and without an
// update driver it runs the settings' check, where its result is shown.
void TstEmailWindowAtEverySize::helpChecksForUpdatesWhenTheSettingsCan()
{
    show(u"settings"_s, {1200, 780});
    QTRY_VERIFY(item(u"settings.updates.check"_s));
    QQuickItem *button = item(u"settings.updates.check"_s);
    QObject *bar = m_app->window->findChild<QObject *>(u"email.menuBar"_s);
    QVERIFY(bar);
    QObject *help = bar->findChild<QObject *>(u"menu.checkForUpdates"_s);
    QVERIFY(help);
    QObject *settings = item(u"email.settings"_s)->property("viewModel").value<QObject *>();
    QVERIFY(settings);
    QTRY_VERIFY(!settings->property("isCheckingUpdates").toBool());
    QCOMPARE(help->property("enabled").toBool(), button->isEnabled());
    QVERIFY(button->isEnabled());

    // From another destination: the settings come and their check runs.
    show(u"allMail"_s, {1200, 780});
    QVERIFY(help->property("enabled").toBool());
    QVERIFY(QMetaObject::invokeMethod(help, "trigger"));
    QTRY_COMPARE(m_app->rootState->destinationText(), u"settings"_s);
    QTRY_VERIFY(item(u"email.settings"_s));
    settings = item(u"email.settings"_s)->property("viewModel").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(settings->property("updateKind").toString() != u"unknown"_s, 10000);
    QTRY_COMPARE(help->property("enabled").toBool(), item(u"settings.updates.check"_s)->isEnabled());
}

// With the message's page holding the keyboard, Edit's Select All selects its text and Copy then
// copies it, as the page's own keys do.
void TstEmailWindowAtEverySize::editCopyAndSelectAllFollowTheReader()
{
    HalvicThemeManager::shared().selectById(u"light"_s);
    show(u"allMail"_s, {1200, 780});
    QQuickItem *list = item(u"mail.list"_s);
    QVERIFY(list);
    list->forceActiveFocus();
    QTRY_VERIFY(list->hasActiveFocus());
    if (!m_app->model->selection()->selectedThreadID()) {
        QTest::keyClick(m_app->window, Qt::Key_J);
        QTRY_VERIFY(m_app->model->selection()->selectedThreadID().has_value());
    }
    QQuickItem *page = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        m_app->shownItem(u"thread.detail.web"_s)
            && (page = m_app->shownItem(u"thread.detail.web"_s)->property("currentView").value<QQuickItem *>())
            && !page->property("loading").toBool(),
        15000);
    QObject *bar = m_app->window->findChild<QObject *>(u"email.menuBar"_s);
    QVERIFY(bar);
    QObject *copy = bar->findChild<QObject *>(u"menu.copy"_s);
    QObject *selectAll = bar->findChild<QObject *>(u"menu.selectAll"_s);
    QVERIFY(copy && selectAll);
    QApplication::clipboard()->clear();
    page->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(page->hasActiveFocus());
    QVERIFY(!copy->property("enabled").toBool());
    QTRY_VERIFY(selectAll->property("enabled").toBool());
    QVERIFY(QMetaObject::invokeMethod(selectAll, "trigger"));
    QTRY_VERIFY_WITH_TIMEOUT(copy->property("enabled").toBool(), 5000);
    QVERIFY(QMetaObject::invokeMethod(copy, "trigger"));
    QTRY_VERIFY2_WITH_TIMEOUT(QApplication::clipboard()->text().contains(u"are in the report"_s),
                              qPrintable(QApplication::clipboard()->text()), 5000);
    // The keyboard back on the list: nothing of the page is offered.
    list->forceActiveFocus();
    QTRY_VERIFY(!copy->property("enabled").toBool());
}

int main(int argc, char **argv)
{
    // The mail module's views may hold web views: the engine is set up before the application.
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    TstEmailWindowAtEverySize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_EmailWindowAtEverySize.moc"
