/*
 * Tests two static text decisions of the row item and one property of whole rows in a live list.
 * headLength and needsShaping are pure functions checked against tables of strings. The last test
 * loads a ListView from inline QML, walks its items and looks for any that carry the
 * ItemObservesViewport flag, first at rest and then after each jump of contentY. Rows are reused
 * there, so recycled rows are checked along with new ones.
 */
#include "core/mail-ui/EmailAllMailViewModel.h"
#include "core/mail-ui/EmailThreadListRowItem.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

// Where a row gives a long text to its item by a head, and where only the whole text will do.
// Whether the head shows what the whole text would is tests/mail-ui/tst_EmailThreadListRow.qml.
// And what the list walks each time it scrolls.
class TstEmailThreadListRowItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutsAHeadOnlyWhereItLaysOutAsTheWhole_data();
    void cutsAHeadOnlyWhereItLaysOutAsTheWhole();
    void shapesOnlyTextThatLooksOtherwiseUnshaped_data();
    void shapesOnlyTextThatLooksOtherwiseUnshaped();
    void noItemOfARowFollowsItsPlaceInTheView_data();
    void noItemOfARowFollowsItsPlaceInTheView();
};

void TstEmailThreadListRowItem::cutsAHeadOnlyWhereItLaysOutAsTheWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("head"); // empty: the whole text

    // Five words of four letters, 24 characters in all, with spaces at 4, 9, 14 and 19. Limit 12
    // falls inside "cccc", so the cut goes back to the space at 9; limit 14 hits a space and cuts
    // right there.
    const QString words = u"aaaa bbbb cccc dddd eeee"_s;
    QTest::newRow("within the limit") << words << 24 << QString();
    QTest::newRow("no limit") << words << 0 << QString();
    QTest::newRow("before the space under the limit") << words << 12 << u"aaaa bbbb"_s;
    QTest::newRow("before a space at the limit") << words << 14 << u"aaaa bbbb cccc"_s;
    // The last space within the limit is at 4, less than half of 12. So short a head is not used
    // and the whole text is given.
    QTest::newRow("a word longer than half the limit") << u"aaaa bbbbbbbbbbbbbbbbbbbb"_s << 12 << QString();
    QTest::newRow("right to left in the head") << u"aaaa \u05E9\u05DC\u05D5\u05DD cccc dddd"_s << 12 << QString();
    // Right-to-left letters after the cut do no harm, because "aaaa" has already fixed the
    // direction as left to right.
    QTest::newRow("right to left past the head")
        << u"aaaa bbbb cccc \u05E9\u05DC\u05D5\u05DD"_s << 12 << u"aaaa bbbb"_s;
    QTest::newRow("an explicit direction in the head") << u"aaaa \u202Bbbb cccc dddd"_s << 12 << QString();
    // Digits and spaces do not fix a direction. The whole text takes its direction from the Hebrew
    // at its end, which a head of digits alone would lose.
    QTest::newRow("no strong character in the head") << u"1234 5678 9012 \u05E9\u05DC\u05D5\u05DD"_s << 12 << QString();
    QTest::newRow("a surrogate in the head") << u"aaaa \U0001F600 cccc dddd eeee"_s << 12 << QString();
    QTest::newRow("a line break in the head") << u"aaaa\nbbbb cccc dddd eeee"_s << 12 << QString();
    // Unlike right-to-left letters, a line break rules out a head even when it lies beyond the
    // cut.
    QTest::newRow("a line break past the head") << u"aaaa bbbb cccc dddd\neeee"_s << 12 << QString();
    QTest::newRow("a line separator past the head") << u"aaaa bbbb cccc dddd\u2028eeee"_s << 12 << QString();
    // Qt's Text element reads U+009C as the separator between longer and shorter variants of one
    // text, so a head cut before it would lose the other variants.
    QTest::newRow("an abbreviation separator past the head") << u"aaaa bbbb cccc dddd\u009Ceeee"_s << 12 << QString();
    // Letters with accents and punctuation count as plain text: the space at 9 is the last one
    // within 12, which leaves the first two words.
    QTest::newRow("accents and punctuation")
        << u"\u00E9t\u00E9, d\u00E9j\u00E0 (vu) cccc"_s << 12 << u"\u00E9t\u00E9, d\u00E9j\u00E0"_s;
}

void TstEmailThreadListRowItem::cutsAHeadOnlyWhereItLaysOutAsTheWhole()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, head);
    const qsizetype length = EmailThreadListRowItem::headLength(text, limit);
    // A length of 0 stands for the whole text and is mapped to the empty string used in the table.
    QCOMPARE(length > 0 ? text.left(length) : QString(), head);
}

void TstEmailThreadListRowItem::shapesOnlyTextThatLooksOtherwiseUnshaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("needsShaping");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("plain words and punctuation") << u"Re: Q3 planning (draft #2) - 50% done!"_s << false;
    QTest::newRow("precomposed accents") << u"\u00C9t\u00E9 \u00E0 Z\u00FCrich, \u0141\u00F3d\u017A"_s << false;
    QTest::newRow("Greek and Cyrillic")
        << u"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u041F\u0440\u0438\u0432\u0435\u0442"_s << false;
    QTest::newRow("Vietnamese letters") << u"Ti\u1EBFng Vi\u1EC7t"_s << false;
    QTest::newRow("dashes, quotes, currency and arrows")
        << u"\u201CDeal\u201D \u2013 \u20AC20 \u2192 \u00A3 \u2122"_s << false;
    // The same sun sign appears again further down followed by U+FE0F, and there it needs shaping:
    // the selector decides, not the symbol.
    QTest::newRow("a symbol of the first plane") << u"\u2600 Sunny"_s << false;
    // The accent is a separate character that has to be placed over the e. The precomposed letters
    // above need no such step.
    QTest::newRow("a combining accent") << u"Cafe\u0301"_s << true;
    QTest::newRow("a Cyrillic combining mark") << u"\u0430\u0483"_s << true;
    QTest::newRow("an emoji past the first plane") << u"Party \U0001F389"_s << true;
    QTest::newRow("a joined emoji sequence") << u"\U0001F469\u200D\U0001F4BB at work"_s << true;
    QTest::newRow("a variation selector") << u"\u2600\uFE0F Sunny"_s << true;
    QTest::newRow("a keycap") << u"1\u20E3 first"_s << true;
    // Characters with no shape of their own, such as joiners, direction marks and soft hyphens,
    // need shaping too, even between plain Latin letters.
    QTest::newRow("a zero-width non-joiner") << u"ab\u200Ccd"_s << true;
    QTest::newRow("a direction mark") << u"abc\u200F"_s << true;
    QTest::newRow("a direction isolate") << u"abc\u2067def\u2069"_s << true;
    QTest::newRow("a soft hyphen") << u"news\u00ADletter"_s << true;
    QTest::newRow("a line separator") << u"abc\u2028def"_s << true;
    QTest::newRow("Armenian") << u"\u0532\u0561\u0580\u0587"_s << true;
    QTest::newRow("Hebrew") << u"\u05E9\u05DC\u05D5\u05DD"_s << true;
    QTest::newRow("Arabic") << u"\u0645\u0631\u062D\u0628\u0627"_s << true;
    QTest::newRow("Devanagari") << u"\u0928\u092E\u0938\u094D\u0924\u0947"_s << true;
    QTest::newRow("Japanese") << u"\u4F1A\u8B70\u306E\u304A\u77E5\u3089\u305B"_s << true;
}

void TstEmailThreadListRowItem::shapesOnlyTextThatLooksOtherwiseUnshaped()
{
    QFETCH(QString, text);
    QFETCH(bool, needsShaping);
    QCOMPARE(EmailThreadListRowItem::needsShaping(text), needsShaping);
}

void TstEmailThreadListRowItem::noItemOfARowFollowsItsPlaceInTheView_data()
{
    QTest::addColumn<bool>("showsAccount");
    // The account's text is never filled while one account is in scope.
    QTest::newRow("one account in scope") << false;
    QTest::newRow("several accounts in scope") << true;
}

// Every move of a list's content walks the items under it that follow their place in the view,
// and every item above them: one such item a row, and each frame of a scroll walks every row whole.
void TstEmailThreadListRowItem::noItemOfARowFollowsItsPlaceInTheView()
{
    QFETCH(bool, showsAccount);
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Halvic.Email
Window {
    id: window
    property bool showsAccount
    width: 320; height: 400; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        reuseItems: true
        model: 80
        delegate: EmailThreadListRow {
            required property int index
            width: 320
            showsAccountIndicator: window.showsAccount
            threadID: "t" + index
            subject: "Quarterly numbers " + index
            senderLine: "Ada Lovelace"
            preview: "The figures for the third quarter are in"
            dateLabel: "09:41"
            accessibleLabel: "Ada Lovelace"
            isUnread: index % 2 === 0
            isFlagged: index % 3 === 0
            accountIndicator: "ada@example.com"
            accountColor: "#2f7de1"
            lastUserAction: index % 4 === 0 ? "replied" : ""
            attachmentCount: index % 5
        }
    }
}
)",
                      QUrl(u"qrc:/tst_EmailThreadListRowItem.qml"_s));
    // Initial properties are set before the bindings are first evaluated, so rows are made with
    // the right value from the start. The root is declared after the engine and is therefore
    // destroyed before it.
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{u"showsAccount"_s, showsAccount}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *list = window->findChild<QQuickItem *>(u"list"_s);
    QVERIFY(list);

    auto *content = list->property("contentItem").value<QQuickItem *>();
    QVERIFY(content);
    // Collects the given item and everything below it, depth first. The lambda is held in a
    // std::function because it calls itself.
    const auto itemsUnder = [](QQuickItem *top) {
        QList<QQuickItem *> found;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            found << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(top);
        return found;
    };
    const auto followers = [&] {
        QStringList names;
        for (const QQuickItem *item : itemsUnder(content)) {
            // An item without an object name still adds an empty string, so the comparison with an
            // empty list fails for unnamed items too.
            if (item->flags().testFlag(QQuickItem::ItemObservesViewport))
                names << item->objectName();
        }
        return names;
    };
    // The row drawn at the top of the list, by its thread.
    const auto topRow = [&] {
        const qreal top = list->property("contentY").toReal();
        for (QQuickItem *row : content->childItems()) {
            // The upper edge belongs to the row and the lower edge does not, so a position on the
            // border between two rows matches just the lower one.
            if (row->isVisible() && row->y() <= top && top < row->y() + row->height())
                return row->property("threadID").toString();
        }
        return QString();
    };

    // Makes sure that there are rows to look at; with none, the check for followers would pass
    // without testing anything. At 72 a row, the 400 high window holds five full rows and part of
    // a sixth.
    QVERIFY(content->childItems().size() >= 5);
    QCOMPARE(followers(), QStringList());
    const QList<QQuickItem *> items = itemsUnder(content);
    const auto accountText = std::find_if(items.cbegin(), items.cend(), [](const QQuickItem *item) {
        return item->objectName() == u"mail.row.accountText"_s;
    });
    QVERIFY(accountText != items.cend());
    // Confirms that the two data rows really differ: the account text is filled in one and empty
    // in the other.
    QCOMPARE((*accountText)->property("text").toString().isEmpty(), !showsAccount);

    // Rows made and reused while the list scrolls: each move shows the rows of its place.
    for (int step = 1; step <= 6; ++step) {
        // Jumps of 500 are longer than the window is high, so each step replaces the rows on view.
        // The last position, 3000, is well within 80 rows of 72, which make 5760.
        list->setProperty("contentY", step * 500);
        // Whole-number division by the row height of 72 gives the expected row: 500 / 72 is 6, so
        // t6, and 3000 / 72 is 41, so t41.
        QCOMPARE(topRow(), u"t"_s + QString::number(step * 500 / 72));
        QCOMPARE(followers(), QStringList());
    }
}

QTEST_MAIN(TstEmailThreadListRowItem)
#include "tst_EmailThreadListRowItem.moc"
