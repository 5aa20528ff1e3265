/*
 * Exercises a rich-text mail editor that sits over the document of a live QML TextEdit and keeps a
 * plain and an HTML body in step with it. Values travel inward when a test sets the bound bodies
 * and the editor applies them, and outward when a cursor changes the document and the `edited`
 * signal reports plain text as argument 0 and HTML as argument 1. A fresh TextEdit and editor are
 * built for each test row, so counters and applied values never carry over. Tests that look at one
 * direction must keep the other quiet, which is why several spin the event loop at a chosen
 * moment. Export, import and snippet rules are also checked through static calls on plain
 * documents.
 */
#include "SkipOutsideCI.h"
#include "core/compose/EmailRichTextEditor.h"
#include "core/compose/EmailRichTextQuotes.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// Lets the editor's deferred work (the update after a bound change, the flag reset) run.
void nextTurn()
{
    // Posted events go first, then the loop spins so that zero-length timers can fire, and the
    // last call picks up whatever those handlers queued.
    QCoreApplication::sendPostedEvents();
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

} // namespace

// QtTest pairs a slot with the one of the same name plus `_data`, and runs the slot once for each
// row, with init() and cleanup() around each run.
class TstEmailRichTextEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void boundTextIsShown_data();
    void boundTextIsShown();
    void emptyDocumentExportsAnEmptyParagraph();
    void exportCarriesTheBodysOwnMarkup();
    void aStoredBodyExportsCleanHTML_data();
    void aStoredBodyExportsCleanHTML();
    void updatesThatWouldOnlyRepeatAreSkipped_data();
    void updatesThatWouldOnlyRepeatAreSkipped();
    void markedTextHoldsBackBoundChanges();
    void editFlagClearsOnTheTurnAfterTheLatestEdit();
    void selectionIsClampedToTheNewText();
    void importedFormattingKeepsItsFonts();
    void graphicsAreNeverImported();
    void snippetAppendix_data();
    void snippetAppendix();
    void snippetReachesBothBodies();
    void toggleStylesTheSelection();
    void quotesKeepTheirShapeAroundTheUsersText_data();
    void quotesKeepTheirShapeAroundTheUsersText();

private:
    /// Makes a rich-text TextEdit with an editor over its document, showing `plain` / `html`.
    void make(const QString &plain, const std::optional<QString> &html);
    // The document belongs to the TextEdit, so the pointer is good only while `m_textEdit` lives
    // and after make() has attached it.
    QTextDocument *document() const { return m_editor->document(); }
    void userTypes(const QString &text);

    // Members are destroyed in reverse order, so the engine, declared first, outlives the item
    // created from it, and the editor goes before both.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickItem> m_textEdit;
    std::unique_ptr<EmailRichTextEditor> m_editor;
};

void TstEmailRichTextEditor::init()
{
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.RichText; width: 400 }", QUrl());
    // A component that fails to load yields null here, and so does a root object that isn't an
    // item; the check below then prints the QML error.
    m_textEdit.reset(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(m_textEdit, qPrintable(component.errorString()));
    m_editor = std::make_unique<EmailRichTextEditor>();
}

void TstEmailRichTextEditor::cleanup()
{
    // The editor goes first because it works on a document owned by the TextEdit.
    m_editor.reset();
    m_textEdit.reset();
}

void TstEmailRichTextEditor::make(const QString &plain, const std::optional<QString> &html)
{
    // Both bodies are in place before the editor gets a document, so its first update already has
    // the complete pair to choose from.
    m_editor->setPlainText(plain);
    m_editor->setHtmlBody(html);
    m_editor->setTextArea(m_textEdit.get());
    // The property holds Qt Quick's wrapper object, not the QTextDocument itself.
    m_editor->setTextDocument(m_textEdit->property("textDocument").value<QQuickTextDocument *>());
    QVERIFY(m_editor->document());
    // The first update is deferred; without this turn a caller could inspect the document before
    // the bound values reach it.
    nextTurn();
}

// Changes the document directly through a cursor, so no window, focus or key event is needed. The
// editor notices the change from the document, and callers rely on one call giving exactly one
// `edited` signal before it returns.
void TstEmailRichTextEditor::userTypes(const QString &text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void TstEmailRichTextEditor::boundTextIsShown_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QVariant>("html"); // null: absent
    QTest::addColumn<QString>("shown");

    QTest::newRow("no HTML") << u"Plain words"_s << QVariant() << u"Plain words"_s;
    // HTML made only of white space counts as no HTML, so the plain text is shown instead of an
    // empty body.
    QTest::newRow("blank HTML") << u"Plain words"_s << QVariant(u" \n  "_s) << u"Plain words"_s;
    QTest::newRow("HTML wins over plain text")
        << u"ignored"_s << QVariant(u"<p>Rich <b>words</b></p>"_s) << u"Rich words"_s;
}

void TstEmailRichTextEditor::boundTextIsShown()
{
    QFETCH(QString, plain);
    QFETCH(QVariant, html);
    QFETCH(QString, shown);
    // Going through the variant setter puts its conversion under test too: a null variant has to
    // come back from htmlBody() as an absent value for the "no HTML" row to hold.
    m_editor->setHtmlBodyVariant(html);
    make(plain, m_editor->htmlBody());
    QCOMPARE(document()->toPlainText(), shown);
    // Both values are recorded as applied, the blank HTML as given.
    QCOMPARE(m_editor->lastAppliedPlainText(), std::optional(plain));
    QCOMPARE(m_editor->lastAppliedHTMLBody(), m_editor->htmlBody());
}

void TstEmailRichTextEditor::emptyDocumentExportsAnEmptyParagraph()
{
    // Even an empty QTextDocument has one block, hence one empty paragraph and not an empty
    // string.
    QTextDocument empty;
    QCOMPARE(EmailRichTextEditor::exportHTMLBody(empty), u"<p></p>"_s);
}

void TstEmailRichTextEditor::exportCarriesTheBodysOwnMarkup()
{
    // Typed text that looks like markup, a run of spaces and a bold word.
    QTextDocument typed;
    // An explicit default font gives the export a font family it could leak, so the `font-family`
    // check below has something to catch.
    typed.setDefaultFont(QFont(u"Sans Serif"_s, 9));
    QTextCursor cursor(&typed);
    cursor.insertText(u"<img src=x><b>x   spaced "_s);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(u"loud"_s, bold);
    cursor.insertBlock();
    // A new block carries on the bold format of the text before it; the blank format keeps
    // "second" plain.
    cursor.insertText(u"second"_s, QTextCharFormat());
    const QString html = EmailRichTextEditor::exportHTMLBody(typed);
    // `<img` is in the list because the typed text contains it: finding it raw would mean typed
    // characters had turned into markup.
    for (const QString &internal :
         {u"DOCTYPE"_s, u"qrichtext"_s, u"<style"_s, u"<html"_s, u"<head"_s, u"<body"_s, u"font-family"_s, u"<img"_s})
        QVERIFY2(!html.contains(internal, Qt::CaseInsensitive), qPrintable(internal + u" in "_s + html));
    QVERIFY2(html.startsWith(u"<p"_s) && html.count(u"<p"_s) == 2, qPrintable(html));
    QVERIFY2(html.contains(u"&lt;img src=x&gt;&lt;b&gt;x   spaced"_s), qPrintable(html));
    QVERIFY2(html.contains(u"font-weight:700;\">loud</span>"_s), qPrintable(html));
    // The three spaces are exported as they are, and HTML would fold them into one without this
    // style.
    QVERIFY2(html.contains(u"white-space:pre-wrap"_s), qPrintable(html));

    // Read back as the composer reads a draft's body: the same text and the same bold word.
    const std::optional<QTextDocumentFragment> fragment = EmailRichTextEditor::importHTMLBody(html);
    QVERIFY(fragment);
    QTextDocument read;
    QTextCursor(&read).insertFragment(*fragment);
    QCOMPARE(read.toPlainText(), typed.toPlainText());
    QTextCursor at(&read);
    // charFormat() describes the character before the cursor, so the position must lie one past
    // the first letter. Here "loud" starts at index 25, and position 26 reads the format of its
    // "l".
    at.setPosition(int(read.toPlainText().indexOf(u"loud"_s)) + 1);
    QCOMPARE(at.charFormat().fontWeight(), int(QFont::Bold));
}

// Each row's `styled` word must be bold, italic or underlined, as the test ends by requiring one
// of the three.
void TstEmailRichTextEditor::aStoredBodyExportsCleanHTML_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("styled"); // a word that keeps its style, read back
    QTest::newRow("a bold word") << u"<p>Hello <b>there</b></p>"_s << u"there"_s;
    QTest::newRow("an empty paragraph between two") << u"<p>one</p><p></p><p><i>two</i></p>"_s << u"two"_s;
    QTest::newRow("a list and a quote") << u"<ul><li><u>item</u></li></ul><blockquote>said</blockquote>"_s << u"item"_s;
}

void TstEmailRichTextEditor::aStoredBodyExportsCleanHTML()
{
    // A draft's body read into the editor (through its template, with the editor's own font),
    // then edited: what goes out is the body's HTML, with nothing of the editor's making.
    QFETCH(QString, stored);
    QFETCH(QString, styled);
    make(QString(), stored);
    QSignalSpy edited(m_editor.get(), &EmailRichTextEditor::edited);
    userTypes(u"!"_s);
    QCOMPARE(edited.count(), 1);
    const QString html = edited.last().at(1).toString();
    // `-qt-` marks Qt's private CSS properties, while an empty style attribute or a bare span is
    // what remains when styles are stripped but their carrier is kept.
    for (const QString &internal : {u"-qt-"_s, u"font-family"_s, u"style=\"\""_s, u"<span>"_s})
        QVERIFY2(!html.contains(internal), qPrintable(internal + u" in "_s + html));
    const std::optional<QTextDocumentFragment> fragment = EmailRichTextEditor::importHTMLBody(html);
    QVERIFY(fragment);
    QTextDocument read;
    QTextCursor(&read).insertFragment(*fragment);
    QCOMPARE(read.toPlainText(), document()->toPlainText());
    QTextCursor at(&read);
    at.setPosition(int(read.toPlainText().indexOf(styled)) + 1);
    // The reference is the live document, not fixed values, so one body of checks serves a bold,
    // an italic and an underlined row.
    QTextCursor was(document());
    was.setPosition(int(document()->toPlainText().indexOf(styled)) + 1);
    QCOMPARE(at.charFormat().fontWeight(), was.charFormat().fontWeight());
    QCOMPARE(at.charFormat().fontItalic(), was.charFormat().fontItalic());
    QCOMPARE(at.charFormat().fontUnderline(), was.charFormat().fontUnderline());
    // Guards the comparisons above: had the first import dropped the style, both sides would be
    // plain and would still match.
    QVERIFY(was.charFormat().fontWeight() >= QFont::Bold || was.charFormat().fontItalic()
            || was.charFormat().fontUnderline());
}

void TstEmailRichTextEditor::updatesThatWouldOnlyRepeatAreSkipped_data()
{
    // Selects the case of the switch in the test, so the numbers have to stay in step with it.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("applied");

    QTest::newRow("the pair the last edit produced") << 0 << false;
    QTest::newRow("the pair last applied") << 1 << false;
    QTest::newRow("plain text equals the shown text, HTML differs") << 2 << false;
    QTest::newRow("a new pair from outside") << 3 << true;
}

void TstEmailRichTextEditor::updatesThatWouldOnlyRepeatAreSkipped()
{
    QFETCH(int, kind);
    QFETCH(bool, applied);
    make(u"Start"_s, std::nullopt);
    QSignalSpy edited(m_editor.get(), &EmailRichTextEditor::edited);
    userTypes(u" typed"_s);
    QCOMPARE(edited.count(), 1);
    // Bound changes are held back while an edit is being delivered. If the flag were still set,
    // the rows expecting a skip would pass for the wrong reason.
    nextTurn(); // the edit has been delivered
    QVERIFY(!m_editor->isUpdatingFromTextView());
    // make() has already applied a pair, so only growth from this point counts.
    const int applies = m_editor->applyCount();
    switch (kind) {
    case 0:
        // Plays the part of a binding that hands the editor's own output straight back.
        m_editor->setPlainText(edited.last().at(0).toString());
        m_editor->setHtmlBodyVariant(edited.last().at(1));
        break;
    case 1:
        m_editor->setPlainText(u"Start"_s); // back to what was applied, while the view shows the edit
        m_editor->setHtmlBody(std::nullopt);
        break;
    case 2:
        // The document shows "Start typed" already, and matching plain text is enough to skip the
        // update even though the HTML is new.
        m_editor->setPlainText(u"Start typed"_s);
        m_editor->setHtmlBody(u"<p>something else</p>"_s);
        break;
    case 3:
        m_editor->setPlainText(u"Replaced"_s);
        m_editor->setHtmlBody(std::nullopt);
        break;
    }
    // Called directly so that the result doesn't depend on when the deferred update would run.
    m_editor->updateViews();
    QCOMPARE(m_editor->applyCount() > applies, applied);
    QCOMPARE(edited.count(), 1); // applying bound values is not an edit
}

void TstEmailRichTextEditor::markedTextHoldsBackBoundChanges()
{
    make(u"Start"_s, std::nullopt);
    // Input-method text reaches only an item with active focus in a window that has it.
    QQuickWindow window;
    m_textEdit->setParentItem(window.contentItem());
    // Declared after the window, so it runs before the window is destroyed, on early returns from
    // a failed check as well.
    const auto unparent = qScopeGuard([this] { m_textEdit->setParentItem(nullptr); });
    window.resize(420, 200);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    m_textEdit->forceActiveFocus();
    // Preedit text with no commit string: a composition is open, but its text is not yet part of
    // the document.
    QInputMethodEvent composing(u"ka"_s, {});
    QCoreApplication::sendEvent(m_textEdit.get(), &composing);
    // If the item took no preedit text, nothing is being composed and the checks below would prove
    // nothing.
    if (m_textEdit->property("preeditText").toString().isEmpty())
        HALVIC_SKIP_OUTSIDE_CI("the text item takes no input-method text without a window");
    m_editor->setPlainText(u"From outside"_s);
    m_editor->updateViews();
    QCOMPARE(document()->toPlainText().left(5), u"Start"_s);
    // An event with neither preedit nor commit text ends the composition and inserts nothing.
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QCoreApplication::sendEvent(m_textEdit.get(), &commit);
    // The value held back earlier is not lost: this update applies it without its being set again.
    m_editor->updateViews();
    QCOMPARE(document()->toPlainText(), u"From outside"_s);
}

void TstEmailRichTextEditor::editFlagClearsOnTheTurnAfterTheLatestEdit()
{
    make(u"a"_s, std::nullopt);
    userTypes(u"b"_s);
    userTypes(u"c"_s);
    // Exactly one step for each insertion; loading "a" in make() must not count. No event loop may
    // run between the typing and the next check, or the flag would already be cleared.
    QCOMPARE(m_editor->textViewUpdateVersion(), 2);
    QVERIFY(m_editor->isUpdatingFromTextView());
    // A bound change arriving while edits are delivered does not overwrite them.
    m_editor->setPlainText(u"stale"_s);
    m_editor->updateViews();
    QCOMPARE(document()->toPlainText(), u"abc"_s);
    // A single turn is enough, although two edits were made.
    nextTurn();
    QVERIFY(!m_editor->isUpdatingFromTextView());
}

void TstEmailRichTextEditor::selectionIsClampedToTheNewText()
{
    make(QString(100, u'x'), std::nullopt);
    QMetaObject::invokeMethod(m_textEdit.get(), "select", Q_ARG(int, 50), Q_ARG(int, 55));
    // Confirms that the selection took effect, since otherwise the clamped values below would say
    // little.
    QCOMPARE(m_textEdit->property("selectionStart").toInt(), 50);
    m_editor->setPlainText(QString(10, u'y'));
    m_editor->updateViews();
    QCOMPARE(document()->toPlainText(), QString(10, u'y'));
    // Both ends are limited to the new length: 50 and 55 each become 10, leaving an empty
    // selection at the end of the text and not at its start.
    QCOMPARE(m_textEdit->property("selectionStart").toInt(), 10);
    QCOMPARE(m_textEdit->property("selectionEnd").toInt(), 10);
}

void TstEmailRichTextEditor::importedFormattingKeepsItsFonts()
{
    make(QString(), u"<p>plain <b>bold</b> <i>italic</i> <code>mono</code></p>"_s);
    auto formatAt = [&](const QString &word) {
        QTextCursor cursor(document());
        // One past the word's first letter, because charFormat() looks at the character before the
        // cursor.
        cursor.setPosition(document()->toPlainText().indexOf(word) + 1);
        return cursor.charFormat();
    };
    QCOMPARE(document()->defaultFont(), QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    QVERIFY(formatAt(u"bold"_s).fontWeight() >= QFont::Bold);
    QVERIFY(formatAt(u"italic"_s).fontItalic());
    QVERIFY(!formatAt(u"plain"_s).fontItalic());
    QVERIFY(formatAt(u"mono"_s).fontFamilies().toStringList().contains(u"monospace"_s));
    // The next edit exports the formatting it kept.
    QSignalSpy edited(m_editor.get(), &EmailRichTextEditor::edited);
    userTypes(u"!"_s);
    QVERIFY(edited.last().at(1).toString().contains(u"font-weight"_s));
}

// Two ways in are covered: an image inside the text, and a background picture set on a table.
void TstEmailRichTextEditor::graphicsAreNeverImported()
{
    make(QString(),
         u"<p>before<img src=\"http://127.0.0.1:9/pixel.png\">after</p>"
         "<table background=\"http://127.0.0.1:9/bg.png\"><tr><td>cell</td></tr></table>"_s);
    // An imported image would leave a placeholder character between the words, so the first 11
    // characters (6 + 5) match only if it is gone.
    QCOMPARE(document()->toPlainText().left(11), u"beforeafter"_s);
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        QVERIFY(!block.blockFormat().hasProperty(QTextFormat::BackgroundImageUrl));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isImageFormat());
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::BackgroundImageUrl));
        }
    }
    // The walk above sees blocks and their text but not the table's own format; the exported HTML
    // covers that as well.
    QVERIFY(!document()->toHtml().contains(u"127.0.0.1"_s));
}

void TstEmailRichTextEditor::snippetAppendix_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("snippet");
    // When true, a line feed closes the snippet. The separator in front depends on the body: a
    // space after a word, as in "Hi `code`", and nothing if the body is empty or ends in a line
    // feed, or if the snippet brings its own line feed.
    QTest::addColumn<bool>("endsLine");
    QTest::addColumn<QString>("result");

    const QString quote = u"\n> quoted text"_s;
    QTest::newRow("quote on an empty body") << QString() << quote << true << u"\n> quoted text\n"_s;
    QTest::newRow("second quote") << u"\n> quoted text\n"_s << quote << true << u"\n> quoted text\n\n> quoted text\n"_s;
    QTest::newRow("list item after a word") << u"Hi"_s << u"\n- list item"_s << true << u"Hi\n- list item\n"_s;
    QTest::newRow("code after a word") << u"Hi"_s << u"`code`"_s << false << u"Hi `code`"_s;
    QTest::newRow("code after a line feed") << u"Hi\n"_s << u"`code`"_s << false << u"Hi\n`code`"_s;
    QTest::newRow("link on an empty body")
        << QString() << u"[link text](https://example.com)"_s << false << u"[link text](https://example.com)"_s;
}

void TstEmailRichTextEditor::snippetAppendix()
{
    QFETCH(QString, body);
    QFETCH(QString, snippet);
    QFETCH(bool, endsLine);
    QFETCH(QString, result);
    // The function returns only the text to add, so the row's result is the body followed by it.
    QCOMPARE(body + EmailRichTextEditor::snippetAppendix(body, snippet, endsLine), result);
}

void TstEmailRichTextEditor::snippetReachesBothBodies()
{
    // A reply carries an HTML body: the snippet must reach it, not only the plain text.
    make(u"Thanks"_s, u"<p>Thanks</p>"_s);
    QMetaObject::invokeMethod(m_textEdit.get(), "select", Q_ARG(int, 1), Q_ARG(int, 3));
    QSignalSpy edited(m_editor.get(), &EmailRichTextEditor::edited);
    m_editor->insertMarkdownSnippet(u"\n> quoted text"_s, true);
    // Inserting may be reported in more than one step; only the last signal is sure to hold the
    // finished bodies.
    QVERIFY(edited.count() >= 1);
    const QString plain = edited.last().at(0).toString();
    QVERIFY2(plain.endsWith(u"Thanks\n> quoted text\n"_s), qPrintable(plain));
    // The Markdown sign reaches the HTML as an escaped character, not as a blockquote.
    QVERIFY(edited.last().at(1).toString().contains(u"&gt; quoted text"_s));
    // The snippet went to the end, not over the selection.
    QVERIFY(plain.startsWith(u"Thanks"_s));
}

void TstEmailRichTextEditor::toggleStylesTheSelection()
{
    make(u"one two"_s, std::nullopt);
    QSignalSpy edited(m_editor.get(), &EmailRichTextEditor::edited);
    m_editor->toggleBoldface(); // nothing selected: the text is left as it is
    QCOMPARE(edited.count(), 0);
    // Selects "two", characters 4 to 6 of "one two". Position 6 then reads the format of its "w",
    // and position 2 that of the "n" in "one".
    QMetaObject::invokeMethod(m_textEdit.get(), "select", Q_ARG(int, 4), Q_ARG(int, 7));
    m_editor->toggleBoldface();
    QCOMPARE(edited.count(), 1);
    QTextCursor cursor(document());
    cursor.setPosition(6);
    QVERIFY(cursor.charFormat().fontWeight() >= QFont::Bold);
    // Works on the same selection, so the first toggle must have left it in place.
    m_editor->toggleBoldface();
    cursor.setPosition(6);
    QVERIFY(cursor.charFormat().fontWeight() < QFont::Bold);
    m_editor->toggleItalics();
    m_editor->toggleUnderline();
    cursor.setPosition(6);
    // Both styles must hold together: underlining may not replace the italics set just before.
    QVERIFY(cursor.charFormat().fontItalic() && cursor.charFormat().fontUnderline());
    cursor.setPosition(2);
    QVERIFY(!cursor.charFormat().fontItalic());
}

void TstEmailRichTextEditor::quotesKeepTheirShapeAroundTheUsersText_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("html");
    // Entries keep their HTML escapes, such as `&lt;`, because the test strips tags from the
    // export but does not decode entities.
    QTest::addColumn<QStringList>("quoteOpenings"); // each quote's first paragraph, in order
    // The plain body is rebuilt from the shown document, not patched from the bound text. That is
    // why the forward row's bound text has "Forwarded message:" but its typed result has no colon,
    // just like its HTML.
    QTest::addColumn<QString>("typedPlain"); // the plain body once "Hi" is typed at the start

    // As a reply and a forward begin.
    QTest::newRow("a reply quoting two messages")
        << u"\n\nOn 14 Dec 2026, 15:05, ann@example.com wrote:\nHello\nthere\n\nOn 13 Dec 2026, 09:00, Bob "
           "<bob@example.com> wrote:\nEarlier"_s
        << u"<p></p>\n<blockquote>\n<p>On 14 Dec 2026, 15:05, ann@example.com wrote:</p>\n<p>Hello<br>there</p>\n"
           "</blockquote>\n<blockquote>\n<p>On 13 Dec 2026, 09:00, Bob &lt;bob@example.com&gt; wrote:</p>\n"
           "<div><p style=\"color:#b42318\">Earlier</p></div>\n</blockquote>"_s
        << QStringList{u"On 14 Dec 2026, 15:05, ann@example.com wrote:"_s,
                       u"On 13 Dec 2026, 09:00, Bob &lt;bob@example.com&gt; wrote:"_s}
        << u"Hi\n\nOn 14 Dec 2026, 15:05, ann@example.com wrote:\nHello\nthere\n\nOn 13 Dec 2026, 09:00, Bob "
           "<bob@example.com> wrote:\nEarlier"_s;
    // The forwarded headers stand outside the blockquote, so this row has one opening, the message
    // text itself.
    QTest::newRow("a forward")
        << u"\n\nForwarded message:\nFrom: ann@example.com\nSubject: Plans\n\nSee the plan."_s
        << u"<p></p>\n<hr>\n<p><strong>Forwarded message</strong><br>From: ann@example.com<br>Subject: Plans</p>\n"
           "<blockquote><p>See the plan.</p></blockquote>"_s
        << QStringList{u"See the plan."_s}
        << u"Hi\n\nForwarded message\nFrom: ann@example.com\nSubject: Plans\n\nSee the plan."_s;
}

void TstEmailRichTextEditor::quotesKeepTheirShapeAroundTheUsersText()
{
    QFETCH(QString, plain);
    QFETCH(QString, html);
    QFETCH(QStringList, quoteOpenings);
    QFETCH(QString, typedPlain);
    make(plain, html);
    // Room to write above the quotes: the caret's first place is an empty paragraph.
    QVERIFY2(document()->firstBlock().text().isEmpty(), qPrintable(document()->firstBlock().text()));
    QVERIFY(document()->blockCount() > 1);

    QSignalSpy edited(m_editor.get(), &EmailRichTextEditor::edited);
    // A new cursor starts at position 0, in the empty first paragraph, whereas userTypes() writes
    // at the end.
    QTextCursor caret(document());
    caret.insertText(u"Hi"_s);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited.last().at(0).toString(), typedPlain);
    const QString sent = edited.last().at(1).toString();

    // The user's words stand alone before the first quote, in a paragraph of their own, in no
    // colour of the editor's making; each quote is a blockquote opening with its first paragraph.
    const qsizetype firstQuote = sent.indexOf(u"<blockquote>"_s);
    QVERIFY2(firstQuote > 0, qPrintable(sent));
    const QString before = sent.left(firstQuote);
    // Requiring `>Hi` right before the closing tag also rules out a span around the words, which
    // would put `</span>` there.
    QVERIFY2(before.startsWith(u"<p"_s) && before.left(before.indexOf(u"</p>"_s)).endsWith(u">Hi"_s), qPrintable(sent));
    // The tag is matched bare, so a quote exported with a style attribute would be missing from
    // the count.
    QCOMPARE(sent.count(u"<blockquote>"_s), quoteOpenings.size());
    QCOMPARE(sent.count(u"</blockquote>"_s), quoteOpenings.size());
    QCOMPARE(sent.count(u"Hi"_s), 1);
    qsizetype from = 0;
    for (const QString &opening : quoteOpenings) {
        const qsizetype open = sent.indexOf(u"<blockquote>\n<p"_s, from);
        QVERIFY2(open >= 0, qPrintable(sent));
        const qsizetype paragraphEnd = sent.indexOf(u"</p>"_s, open);
        static const QRegularExpression tags(u"<[^>]*>"_s);
        // Cuts from the quote's opening tag to the end of its first paragraph, then drops the tags
        // and the line feed between them, leaving only the paragraph's text.
        QCOMPARE(sent.mid(open, paragraphEnd - open).remove(tags).trimmed(), opening);
        // The next search starts past this paragraph, which is how the quotes are checked in
        // order.
        from = paragraphEnd;
    }
    for (const QString &editorOnly : {u"#667085"_s, u"margin-left:14px"_s})
        QVERIFY2(!sent.contains(editorOnly), qPrintable(editorOnly + u" in "_s + sent));
    // A colour of the quoted message's own stays.
    if (plain.contains(u"Earlier"_s))
        QVERIFY2(sent.contains(u"#b42318"_s), qPrintable(sent));

    // Read back, as a reopened draft is, the body keeps its shape and its text.
    const std::optional<QTextDocumentFragment> fragment = EmailRichTextEditor::importHTMLBody(sent);
    QVERIFY(fragment);
    QTextDocument read;
    QTextCursor(&read).insertFragment(*fragment);
    // The second export comes from a bare document with no editor attached, so the quotes must be
    // recoverable from the imported content alone.
    const QString again = EmailRichTextEditor::exportHTMLBody(read);
    QCOMPARE(again.count(u"<blockquote>"_s), quoteOpenings.size());
    QVERIFY2(again.indexOf(u"Hi"_s) < again.indexOf(u"<blockquote>"_s), qPrintable(again));
    QCOMPARE(EmailRichTextQuotes::plainText(read), typedPlain);

    // A new paragraph typed at the end of the last quote stays in it.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // insertBlock() gives the new paragraph the format of the one before it, and the export has to
    // place it in the same quote, not after it or in a new one.
    end.insertBlock();
    end.insertText(u"Inside"_s);
    const QString extended = edited.last().at(1).toString();
    QCOMPARE(extended.count(u"<blockquote>"_s), quoteOpenings.size());
    QVERIFY2(extended.indexOf(u"Inside"_s) < extended.lastIndexOf(u"</blockquote>"_s), qPrintable(extended));
    // A single line feed before the word: within a quote, paragraphs are not set apart by a blank
    // line in the plain body.
    QVERIFY(edited.last().at(0).toString().endsWith(u"\nInside"_s));
}

// Creates the application object that fonts, windows and the QML item need. The moc include comes
// last because the Q_OBJECT class is defined in this source file and must be complete by then.
QTEST_MAIN(TstEmailRichTextEditor)
#include "tst_EmailRichTextEditor.moc"
