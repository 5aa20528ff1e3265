// A message card's body in a window: plain text with no web engine in the process, an HTML body
// in a mail web view whose module, and with it the engine's libraries, is loaded only when such
// a body is to be shown. The first thread of a loaded mailbox is made of such cards in the turn
// its rows reach the list, which loading the engine there held back.
#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailThreadViews.h"

#include <QtCore/QFile>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// Whether a library whose file name holds `name` is mapped into this process.
bool libraryIsLoaded(const QByteArray &name)
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(name);
}

bool webEngineIsLoaded()
{
    return libraryIsLoaded("libQt6WebEngineQuick.so") || libraryIsLoaded("libHalvicEmailWeb.so");
}

const QByteArray cardSource = R"(
import QtQuick
import Halvic.Email

EmailThreadMessageCard {
    width: 640
    messageID: "m1"
    sender: "Ann <ann@example.com>"
    recipientsText: "To: Bob <bob@example.com>"
    ccText: ""
    dateText: "Today"
    isUnread: false
    hasContent: true
    htmlBody: ""
    plainText: "Plain body of m1."
    pendingText: ""
    showsLoadingText: false
    summaryText: "Plain"
    attachments: null
    attachmentHintsText: ""
    fullCard: true
}
)";

} // namespace

class TstEmailRichContentView : public QObject
{
    Q_OBJECT
public:
    // As the application starts: nothing of the engine is loaded before a view needs it.
    static void initMain() { EmailMailWebEngine::prepareApplication(); }

private Q_SLOTS:
    void theWebEngineLoadsOnlyForAnHTMLBody();
};

void TstEmailRichContentView::theWebEngineLoadsOnlyForAnHTMLBody()
{
    // Nothing in this test program loads the engine before the card asks for it.
    QVERIFY(!webEngineIsLoaded());

    QQuickWindow window;
    window.resize(640, 800);
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData(cardSource, QUrl(u"file:///card.qml"_s));
    std::unique_ptr<QObject> created(component.create());
    QVERIFY2(created, qPrintable(component.errorString()));
    auto *card = qobject_cast<QQuickItem *>(created.get());
    QVERIFY(card);
    card->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A plain body is shown as text, and the engine is not loaded for it.
    QTest::qWait(50);
    QVERIFY2(!webEngineIsLoaded(), "a card with a plain body loaded the web engine");
    auto *plain = card->findChild<QQuickItem *>(u"message.plainBody"_s);
    auto *html = card->findChild<QQuickItem *>(u"message.htmlBody"_s);
    QVERIFY(plain && html);
    QVERIFY(plain->isVisible());
    QCOMPARE(plain->property("text").toString(), u"Plain body of m1."_s);
    QVERIFY(!html->isVisible());
    QVERIFY(!html->property("item").value<QObject *>());

    // An HTML body arrives: it is shown in a mail web view in the same turn.
    card->setProperty("htmlBody", u"<p>Rich body of m1.</p>"_s);
    auto *rich = html->property("item").value<QQuickItem *>();
    QVERIFY(rich);
    QVERIFY(html->isVisible());
    QVERIFY(!plain->isVisible());
    QVERIFY(webEngineIsLoaded());
    auto *web = rich->findChild<QQuickItem *>(u"message.htmlBody.web"_s);
    QVERIFY(web);
    const QUrl firstPage = web->property("documentUrl").toUrl();
    QVERIFY(firstPage.isValid() && !firstPage.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(web->property("loadProgress").toInt() == 100 && !web->property("loading").toBool(), 20000);
    QCOMPARE(web->property("url").toUrl(), firstPage);
    // The view grows to the page it shows.
    QTRY_VERIFY_WITH_TIMEOUT(web->property("contentsSize").toSizeF().height() > 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rich->property("htmlHeight").toDouble(),
                              EmailThreadViews::messageBodyHeight(web->property("contentsSize").toSizeF().height()),
                              20000);
    QTRY_COMPARE(html->height(), rich->implicitHeight());

    // A changed body reaches the view that is already made.
    card->setProperty("htmlBody", u"<p>Another body of m1.</p>"_s);
    QCOMPARE(html->property("item").value<QQuickItem *>(), rich);
    const QUrl secondPage = web->property("documentUrl").toUrl();
    QVERIFY(secondPage.isValid() && secondPage != firstPage);
    QTRY_COMPARE_WITH_TIMEOUT(web->property("url").toUrl(), secondPage, 20000);

    // Back to plain text: the web view goes.
    card->setProperty("htmlBody", u"  "_s);
    QVERIFY(!html->property("item").value<QObject *>());
    QVERIFY(!html->isVisible());
    QVERIFY(plain->isVisible());
    QCOMPARE(plain->property("text").toString(), u"Plain body of m1."_s);
}

QTEST_MAIN(TstEmailRichContentView)
#include "tst_EmailRichContentView.moc"
