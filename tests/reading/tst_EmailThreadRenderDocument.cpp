/*
 * Checks the HTML page built for a mail thread and the fields that travel with it. Named fixtures
 * fill an Inputs struct, whose build() makes the document; the tests compare its html with a
 * stored page, read its fields, or change one input and watch the id. For hostile bodies the page
 * is parsed with Gumbo and the resulting tree is measured, because only the tree shows whether the
 * neighbouring messages kept their place. Time zone and locale are fixed before the first page is
 * built, so that the stored pages match on other machines.
 */
#include "core/reading/EmailThreadRenderDocument.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtTest/QTest>

#include <gumbo.h>

#include <vector>

using namespace halvic;
using namespace Qt::StringLiterals;

// Golden pages live beside this file in golden/; HALVIC_UPDATE_GOLDEN=1 rewrites them from the
// current output (read every diff before committing one).

namespace {

// The apostrophe in the default subject is deliberate: it has to come out as &#39; where the page
// puts the subject in an attribute.
EmailThreadProjection thread(const QString &subject = u"Q3 plan's review"_s)
{
    return EmailThreadProjection::make(u"t1"_s, MailProvider::gmail, u"acct"_s, u"pt1"_s, subject,
                                       u"Ann <ann@example.com>"_s, {}, u"snippet"_s, {}, Date(700000000), false, false,
                                       {});
}

// Apart from the id and the unread state each value is fixed, so the golden pages stay the same
// from run to run.
EmailMessageProjection message(const QString &id, bool unread = false)
{
    EmailMessageProjection m;
    m.id = id;
    m.accountId = u"acct"_s;
    m.sender = u"Ann O'Neil <ann@example.com>"_s;
    m.recipients = {u"Bob <bob@example.com>"_s, u"c@example.com"_s};
    m.snippet = u"Snippet of "_s + id;
    m.receivedAt = Date(700000000); // 2023-03-07 20:26:40 UTC
    m.isUnread = unread;
    return m;
}

// The message id is always m1, so a test that attaches the file to another message has to
// overwrite it.
EmailAttachmentProjection attachment(const QString &id, const QString &name, qint64 size, bool isInline = false)
{
    EmailAttachmentProjection a;
    a.id = id;
    a.messageID = u"m1"_s;
    a.fileName = name;
    a.contentType = u"application/octet-stream"_s;
    a.size = size;
    a.isInline = isInline;
    return a;
}

// Without an html argument the message has no HTML part at all, which differs from a part that is
// present but blank. The fixtures use both.
EmailMessageContent content(const QString &messageID, const QString &plain, std::optional<QString> html = std::nullopt,
                            QList<EmailAttachmentProjection> attachments = {})
{
    return EmailMessageContent::make(messageID, plain, std::move(html), std::move(attachments), Date(700000100));
}

// Plain fields, so a test can change one of them and build again; build() reads the current values
// on each call.
struct Inputs
{
    EmailThreadProjection thread;
    ChunkedList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;
    QSet<QString> loading;

    EmailThreadRenderDocument build() const { return EmailThreadRenderDocument(thread, messages, contents, loading); }
};

// Sizes grow by 1000 bytes: a0 has 1000, a9 has 10000. Names repeat after ten, so a10 is
// "report.pdf" again, but the ids stay unique.
QList<EmailAttachmentProjection> attachments(int count)
{
    static const char *names[] = {"report.pdf",  "sheet.xlsx", "deck.pptx", "photo.jpg", "notes.md",
                                  "archive.zip", "invite.ics", "song.mp3",  "clip.mp4",  "data.custom"};
    QList<EmailAttachmentProjection> list;
    for (int i = 0; i < count; ++i)
        list.append(attachment(u"a"_s + QString::number(i), QString::fromLatin1(names[i % 10]), 1000 * (i + 1)));
    return list;
}

Inputs fixture(const QString &name)
{
    Inputs in{thread(), {}, {}, {}};
    if (name == u"no-messages")
        return in;
    // Three states on one page: m1 is missing and loading, m2 is missing and not loading, m3 is
    // present and being fetched again.
    if (name == u"missing-and-loading") {
        auto m1 = message(u"m1"_s, true);
        m1.bodyPreview = u"  \n "_s; // blank preview: the snippet stands in
        auto m2 = message(u"m2"_s);
        // Blanks at the front, a newline at the end and a tag, so this preview exercises both
        // trimming and escaping.
        m2.bodyPreview = u"  Trimmed preview <b>\n"_s;
        m2.ccRecipients = {u"Dee <dee@example.com>"_s};
        auto m3 = message(u"m3"_s);
        in.messages = {m1, m2, m3};
        in.contents.insert(u"m3"_s, content(u"m3"_s, u"Body present & being refetched"_s));
        in.loading = {u"m1"_s, u"m3"_s};
        return in;
    }
    if (name == u"plain-only") {
        auto m1 = message(u"m1"_s);
        m1.recipients.clear();
        in.messages = {m1};
        // The HTML part exists but is blank, so the plain text has to supply the body.
        in.contents.insert(u"m1"_s, content(u"m1"_s, u"Line one\nLine <two> & \"three\""_s, u"   \n"_s));
        return in;
    }
    if (name == u"tagless-html") {
        in.messages = {message(u"m1"_s)};
        // HTML content without a single tag, in which "&" and "<" are ordinary characters. The
        // plain text says "ignored", so its use would show on the page.
        in.contents.insert(u"m1"_s, content(u"m1"_s, u"ignored"_s, u"  Tom & Jerry\n2 < 3  "_s));
        return in;
    }
    if (name == u"html-body") {
        in.messages = {message(u"m1"_s)};
        // An event attribute, a javascript: link and a script in one body, so the golden page
        // records what becomes of each.
        in.contents.insert(
            u"m1"_s,
            content(u"m1"_s, u"ignored"_s,
                    u"<p onclick=\"steal()\">Hi <a href=\"javascript:x()\">there</a></p><script>alert(1)</script>"_s));
        return in;
    }
    if (name.startsWith(u"attachments-")) {
        // The prefix "attachments-" has 12 characters, so "attachments-20" leaves "20".
        const int count = name.mid(12).toInt();
        in.messages = {message(u"m1"_s)};
        auto list = attachments(count);
        // Added whatever the count, so "attachments-0" still has a list with one entry, but none
        // that gets a card.
        list.append(attachment(u"inline"_s, u"logo.png"_s, 10, true));
        in.contents.insert(u"m1"_s, content(u"m1"_s, u"See attached."_s, std::nullopt, list));
        return in;
    }
    if (name == u"unknown-sizes") {
        in.messages = {message(u"m1"_s)};
        // The unknown size sits between two known ones. Its file name contains quotes, which would
        // end an HTML attribute early if they were not escaped.
        in.contents.insert(u"m1"_s,
                           content(u"m1"_s, u"x"_s, std::nullopt,
                                   {attachment(u"a"_s, u"a.pdf"_s, 10), attachment(u"b"_s, u"b \"q\".pdf"_s, 0),
                                    attachment(u"c"_s, u"c.pdf"_s, 20)}));
        return in;
    }
    if (name == u"duplicate-attachment-id") {
        in.messages = {message(u"m1"_s)};
        in.contents.insert(
            u"m1"_s,
            content(u"m1"_s, u"x"_s, std::nullopt,
                    {attachment(u"dup"_s, u"first.pdf"_s, 10), attachment(u"dup"_s, u"second.pdf"_s, 20)}));
        return in;
    }
    // A misspelt name aborts the run at once. qFatal does not return, so no result is needed here.
    qFatal("unknown fixture");
}

QString goldenPath(const QString &name)
{
    // The compiler cache makes __FILE__ relative to the build folder, so the folder comes from the build.
    return QStringLiteral(HALVIC_GOLDEN_DIR) + u"/"_s + name + u".html"_s;
}

} // namespace

class TstEmailThreadRenderDocument : public QObject
{
    Q_OBJECT
public:
    // Dates on the page follow the local zone; the golden pages are written in UTC.
    static void initMain() { qputenv("TZ", "UTC"); }
private Q_SLOTS:
    // Runs once before the first test. The default locale would otherwise come from the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void goldenPages_data();
    void goldenPages();
    void fieldsOfTheDocument();
    void idFollowsTheInputs();
    void attachmentLinksAreKeyedByMessageAndAttachment();
    void escaping();
    void everyMessageSurvivesAHostileBody_data();
    void everyMessageSurvivesAHostileBody();
};

void TstEmailThreadRenderDocument::goldenPages_data()
{
    QTest::addColumn<QString>("name");
    // Each name serves three times: as the row's label, the fixture's name and the golden file's
    // name.
    for (const char *name :
         {"no-messages", "missing-and-loading", "plain-only", "tagless-html", "html-body", "attachments-0",
          "attachments-10", "attachments-20", "unknown-sizes", "duplicate-attachment-id"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TstEmailThreadRenderDocument::goldenPages()
{
    QFETCH(QString, name);
    const auto document = fixture(name).build();
    QFile file(goldenPath(name));
    // In this mode the page is written and the test returns without comparing, so such a run says
    // nothing about correctness.
    if (qEnvironmentVariableIntValue("HALVIC_UPDATE_GOLDEN") == 1) {
        // Opening a file for writing does not create its folder.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(document.html.toUtf8());
        return;
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString golden = QString::fromUtf8(file.readAll());
    QCOMPARE(document.html, golden);
}

void TstEmailThreadRenderDocument::fieldsOfTheDocument()
{
    const auto empty = fixture(u"no-messages"_s).build();
    QCOMPARE(empty.renderedMessageCount, 0);
    QVERIFY(empty.missingMessageIDs.isEmpty());
    QVERIFY(empty.loadingMessageIDs.isEmpty());
    QVERIFY(empty.id.startsWith(u"t1:"_s));
    // The id starts with the thread's id, then comes a part that follows the page, then the
    // missing ids joined by commas, with colons between them. Nothing is missing here, so it ends
    // in a colon.
    QVERIFY(empty.id.endsWith(u':'));
    QVERIFY(empty.html.endsWith(u"<main aria-label=\"Q3 plan&#39;s review\">\n    \n  </main>\n</body>\n</html>"_s));
    // No body is missing, yet a page without messages does not count as complete.
    QVERIFY(!empty.isComplete());

    const auto partial = fixture(u"missing-and-loading"_s).build();
    QCOMPARE(partial.threadID, u"t1"_s);
    // Messages without a body are rendered too, so the count is 3 and not 1.
    QCOMPARE(partial.renderedMessageCount, 3);
    QCOMPARE(partial.missingMessageIDs, (QStringList{u"m1"_s, u"m2"_s}));
    // Loading and missing are independent: m1 is both, m3 is loading with its body present. The
    // input is an unordered set, but the result follows the order of the messages.
    QCOMPARE(partial.loadingMessageIDs, (QStringList{u"m1"_s, u"m3"_s}));
    QVERIFY(partial.id.endsWith(u":m1,m2"_s));
    QVERIFY(!partial.isComplete());
    QVERIFY(fixture(u"plain-only"_s).build().isComplete());
}

void TstEmailThreadRenderDocument::idFollowsTheInputs()
{
    Inputs in = fixture(u"missing-and-loading"_s);
    const auto first = in.build();
    QCOMPARE(in.build(), first);

    // A body arriving for a missing message drops it from the end of the id.
    in.contents.insert(u"m2"_s, content(u"m2"_s, u"arrived"_s));
    const auto arrived = in.build();
    QVERIFY(arrived.id != first.id);
    QVERIFY(arrived.id.endsWith(u":m1"_s));

    // One changed character of a body changes the page and so the id.
    in.contents.insert(u"m2"_s, content(u"m2"_s, u"arrivee"_s));
    QVERIFY(in.build().id != arrived.id);
    // Sections count from 0, so number 2 is the list of missing ids. It is still just m1, because
    // the edit touched a body that was already present.
    QCOMPARE(in.build().id.section(u':', 2), u"m1"_s);

    // Loading state is part of the page, so a fetch that ends reloads it too.
    in.loading.remove(u"m1"_s);
    QVERIFY(in.build().id != arrived.id);
}

void TstEmailThreadRenderDocument::attachmentLinksAreKeyedByMessageAndAttachment()
{
    const auto ten = fixture(u"attachments-10"_s).build();
    QCOMPARE(ten.attachmentLinksByKey.size(), 10); // the inline one has no card
    // U+001F joins the two ids. A separator keeps "m1" with "a3" apart from "m1a" with "3".
    const QString key = u"m1"_s + QChar(0x1F) + u"a3"_s;
    QVERIFY(ten.attachmentLinksByKey.contains(key));
    QCOMPARE(ten.attachmentLinksByKey.value(key).attachment.fileName, u"photo.jpg"_s);
    QCOMPARE(ten.attachmentLinksByKey.value(key).message.id, u"m1"_s);
    QCOMPARE(ten.html.count(u"class=\"attachment-card\""_s), 10);

    // Both cards are drawn but share one key, so the map keeps the later one, second.pdf.
    const auto dup = fixture(u"duplicate-attachment-id"_s).build();
    QCOMPARE(dup.html.count(u"class=\"attachment-card\""_s), 2);
    QCOMPARE(dup.attachmentLinksByKey.size(), 1);
    QCOMPARE(dup.attachmentLinksByKey.cbegin()->attachment.fileName, u"second.pdf"_s);

    const auto none = fixture(u"attachments-0"_s).build();
    QVERIFY(none.attachmentLinksByKey.isEmpty());
    // Looks for the whole opening tag, since the bare class name could also occur in a style rule.
    QVERIFY(!none.html.contains(u"<section class=\"attachments-section\">"_s));
}

void TstEmailThreadRenderDocument::escaping()
{
    // An entity already in the text is escaped again, so the reader sees "&lt;" as it was typed.
    // With one replacement after another, "&" has to go first, or the ampersands of the new
    // entities would be escaped as well. The apostrophe stays as it is in text.
    QCOMPARE(EmailThreadRenderDocument::escapeHTMLText(u"&lt; <a href=\"x\">'"_s),
             u"&amp;lt; &lt;a href=&quot;x&quot;&gt;'"_s);
    // In an attribute the apostrophe is escaped too, so the value fits inside either kind of
    // quotes.
    QCOMPARE(EmailThreadRenderDocument::escapeHTMLAttribute(u"it's \"&\""_s), u"it&#39;s &quot;&amp;&quot;"_s);
}

namespace {

// The page as a conforming HTML parser reads it: what a web view builds from it.
struct ParsedPage
{
    int articles = 0; // articles that are children of main
    int bodies = 0; // body sections that are children of those articles
    QStringList cards; // data-attachment-id of every card in the attachment grid of an article
    QStringList senders;
    // A parser copies the attributes of a second body tag onto the page's own body element, so a
    // mail could style the whole page this way.
    int bodyAttributes = 0;
    bool mainIsChildOfBody = false;
};

// The returned string belongs to the parser's output and is valid until that is destroyed. A
// missing attribute gives null.
const char *attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *found = gumbo_get_attribute(&element.attributes, name);
    return found ? found->value : nullptr;
}

// Compares whole words, so "body" does not match a class such as "body-text". The type check has
// to come first, because v is a union and only elements have attributes.
bool hasClass(const GumboNode &node, const char *name)
{
    if (node.type != GUMBO_NODE_ELEMENT)
        return false;
    const char *value = attribute(node.v.element, "class");
    return value && QString::fromUtf8(value).split(u' ').contains(QString::fromLatin1(name));
}

// Collects text depth first, in document order. Comments and nodes of pure white space have types
// of their own in Gumbo and add nothing.
QString textOf(const GumboNode &node)
{
    if (node.type == GUMBO_NODE_TEXT)
        return QString::fromUtf8(node.v.text.text);
    QString text;
    if (node.type == GUMBO_NODE_ELEMENT)
        for (unsigned i = 0; i < node.v.element.children.length; ++i)
            text += textOf(*static_cast<const GumboNode *>(node.v.element.children.data[i]));
    return text;
}

// Looks at direct children only. An article that slipped into the one before it would turn up in a
// deep search, but is not found here. The node passed in must be an element, as its type is not
// checked.
std::vector<const GumboNode *> childElements(const GumboNode &node, GumboTag tag)
{
    std::vector<const GumboNode *> found;
    for (unsigned i = 0; i < node.v.element.children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(node.v.element.children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag)
            found.push_back(child);
    }
    return found;
}

ParsedPage parsePage(const QString &html)
{
    // Gumbo's nodes point into this buffer, so it has to live as long as the output.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    ParsedPage page;
    const auto bodies = childElements(*output->root, GUMBO_TAG_BODY);
    // Without exactly one body, the page keeps its zero values and the caller's checks fail.
    if (bodies.size() == 1) {
        page.bodyAttributes = int(bodies.front()->v.element.attributes.length);
        const auto mains = childElements(*bodies.front(), GUMBO_TAG_MAIN);
        page.mainIsChildOfBody = mains.size() == 1;
        for (const GumboNode *main : mains) {
            for (const GumboNode *article : childElements(*main, GUMBO_TAG_ARTICLE)) {
                ++page.articles;
                for (const GumboNode *section : childElements(*article, GUMBO_TAG_SECTION)) {
                    if (hasClass(*section, "body"))
                        ++page.bodies;
                    if (!hasClass(*section, "attachments-section"))
                        continue;
                    // Follows the exact path from section to grid to link, so a card that the
                    // parser moved elsewhere is absent from the list.
                    for (const GumboNode *grid : childElements(*section, GUMBO_TAG_DIV))
                        for (const GumboNode *card : childElements(*grid, GUMBO_TAG_A))
                            if (hasClass(*card, "attachment-card"))
                                page.cards.append(QString::fromUtf8(attribute(card->v.element, "data-attachment-id")));
                }
                for (const GumboNode *header : childElements(*article, GUMBO_TAG_HEADER))
                    for (const GumboNode *div : childElements(*header, GUMBO_TAG_DIV))
                        for (const GumboNode *sender : childElements(*div, GUMBO_TAG_DIV))
                            if (hasClass(*sender, "sender"))
                                page.senders.append(textOf(*sender));
            }
        }
    }
    // Frees the nodes and their strings. What page holds has been copied into QStrings and numbers
    // by now.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return page;
}

} // namespace

void TstEmailThreadRenderDocument::everyMessageSurvivesAHostileBody_data()
{
    QTest::addColumn<QString>("body");
    // A parser keeps a template's content apart from the normal tree, so one left open could
    // swallow the messages after it.
    QTest::newRow("template") << u"<template><p>x"_s;
    QTest::newRow("template closed") << u"<p>a</p><template><div>hidden</div></template><p>b</p>"_s;
    QTest::newRow("select") << u"<select><option>x"_s;
    QTest::newRow("select with a table inside") << u"<select><option>x<table><tr><td>y"_s;
    QTest::newRow("body that hides the page") << u"<body style=display:none>x"_s;
    QTest::newRow("html and head") << u"<html style=\"display:none\"><head><title>t</title></head>x"_s;
    // Closes the page's own elements from inside a mail, which would leave "y" and the attachments
    // outside the article.
    QTest::newRow("end tags of the page") << u"x</div></article></section></main></body></html>y"_s;
    QTest::newRow("unclosed table") << u"<table><tr><td>x"_s;
    QTest::newRow("table cell without table") << u"<td>x</td></tr></table>y"_s;
    // Inside textarea, title and xmp, tags are read as text up to the element's own end tag. Left
    // open, they would take in the rest of the page.
    QTest::newRow("textarea") << u"<textarea>x"_s;
    QTest::newRow("title") << u"<title>x"_s;
    QTest::newRow("xmp") << u"<xmp>x</article>"_s;
    // plaintext has no end tag that works: once it is open, the parser reads everything after it
    // as text.
    QTest::newRow("plaintext") << u"<plaintext>x</article>"_s;
    QTest::newRow("noscript") << u"<noscript><p>x</article></noscript>"_s;
    // Within svg a style element is parsed like any other element, not as raw text, so code that
    // treats both alike gets the end of it wrong.
    QTest::newRow("svg style") << u"<svg><style>x</style><p>y"_s;
    QTest::newRow("svg left open") << u"<svg><g><text>x"_s;
    QTest::newRow("svg foreignObject") << u"<svg><foreignObject><div>x"_s;
    QTest::newRow("math") << u"<math><mi><mglyph><table><td>x"_s;
    // An open comment runs to the next "-->" or to the end of the page.
    QTest::newRow("comment left open") << u"x<!-- </article>"_s;
    QTest::newRow("comment hiding an end tag") << u"<div><!-- --></div></article><!-- -->"_s;
    // Parsers reopen unclosed formatting elements in later blocks, so this bold, italic link would
    // spread to the next messages.
    QTest::newRow("formatting left open") << u"<b><i><a href=\"https://x.example\">x"_s;
    QTest::newRow("anchor across blocks") << u"<a href=\"https://x.example\"><div>x</a></div>"_s;
    QTest::newRow("list and paragraph left open") << u"<ul><li>x<li><p>y"_s;
    QTest::newRow("nested forms and buttons") << u"<form><button><form>x"_s;
    QTest::newRow("iframe left open") << u"<iframe>x"_s;
    // Uses the page's own class name. The nested section is no direct child of the article, so it
    // must not raise the count of bodies.
    QTest::newRow("a section of its own") << u"<section class=\"body\"><article>x"_s;
    // 5000 open elements put any recursion or depth limit in the handling of the body to the test.
    QTest::newRow("deep nesting") << QString(u"<div>"_s).repeated(5000) + u"x"_s;
    // The open quote would take everything up to the next quote character as the attribute's
    // value.
    QTest::newRow("cut off tag") << u"x<div class=\"a"_s;
}

void TstEmailThreadRenderDocument::everyMessageSurvivesAHostileBody()
{
    QFETCH(QString, body);
    // Inside a QObject the member thread() would be found first, so the :: is needed to reach the
    // helper.
    Inputs in{::thread(), {}, {}, {}};
    for (const QString &id : {u"m1"_s, u"m2"_s, u"m3"_s}) {
        EmailMessageProjection m = message(id);
        m.sender = u"Sender of "_s + id;
        in.messages.append(m);
        EmailAttachmentProjection card = attachment(u"card-"_s + id, id + u".pdf"_s, 100);
        card.messageID = id;
        // The row's body goes into the middle message: m1 shows whether it disturbs what comes
        // before, m3 whether it leaks into what follows.
        const QString html = id == u"m2" ? body : u"<p>Body of "_s + id + u"</p>"_s;
        in.contents.insert(id, content(id, u"plain"_s, html, {card}));
    }
    const ParsedPage page = parsePage(in.build().html);
    QVERIFY(page.mainIsChildOfBody);
    // A body tag inside the mail must not leave its attributes on the page.
    QCOMPARE(page.bodyAttributes, 0);
    QCOMPARE(page.articles, 3);
    QCOMPARE(page.bodies, 3);
    // The order counts as well as the number, so a message that was moved or merged is noticed.
    QCOMPARE(page.senders, (QStringList{u"Sender of m1"_s, u"Sender of m2"_s, u"Sender of m3"_s}));
    QCOMPARE(page.cards, (QStringList{u"card-m1"_s, u"card-m2"_s, u"card-m3"_s}));
}

QTEST_GUILESS_MAIN(TstEmailThreadRenderDocument)
#include "tst_EmailThreadRenderDocument.moc"
