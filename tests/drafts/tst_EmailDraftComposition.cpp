// Drafts as the user first sees them: identifiers, recipients, subjects, the quoted thread in
// plain text and HTML, forwards, assistant-prepared drafts, and which existing draft a new
// composition must open instead of replacing.
#include "core/drafts/EmailDraftService.h"

#include "Thrown.h"
#include "cloud/mail-records/MailDraftItem.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// This is 2027-01-15 08:00 UTC, later than the sample messages. It is passed in as the composition
// time, so updatedAt can be compared exactly, and a quote header dated by it instead of by its
// message would not match the December dates expected below.
const Date kNow = Date::fromSecondsSince1970(1'800'000'000.0);
// 2026-12-14 15:05 UTC and one hour earlier.
const Date kNewest = Date::fromSecondsSince1970(1'797'260'700.0);
const Date kOlder = kNewest.addingSeconds(-3600);

EmailThreadProjection sampleThread()
{
    EmailThreadProjection thread;
    thread.id = u"thread-1"_s;
    thread.provider = MailProvider::gmail;
    thread.accountId = u"acct-1"_s;
    thread.providerThreadId = u"pt-1"_s;
    thread.subject = u"Budget"_s;
    thread.sender = u"Thread Sender <thread@example.com>"_s;
    thread.participants = {u"ann@example.com"_s, u"me@example.com"_s};
    thread.snippet = u"Thread snippet"_s;
    thread.newestMessageAt = kNewest;
    return thread;
}

// Derived fields follow the id: "m-new" gets the provider id "pm-m-new" and the snippet "snippet
// of m-new". The body preview is not set here; a test that needs that step of the fallback sets it
// itself.
EmailMessageProjection message(const QString &id, Date receivedAt, const QString &sender,
                               const QStringList &recipients = {}, const QStringList &cc = {})
{
    EmailMessageProjection message;
    message.id = id;
    message.accountId = u"acct-1"_s;
    message.providerMessageId = u"pm-"_s + id;
    message.sender = sender;
    message.recipients = recipients;
    message.ccRecipients = cc;
    message.snippet = u"snippet of "_s + id;
    message.receivedAt = receivedAt;
    return message;
}

// Without the html argument the content holds plain text only. Passing an empty plain text
// together with markup exercises the fallback from text to HTML.
EmailMessageContent content(const QString &messageID, const QString &plain, std::optional<QString> html = {})
{
    return EmailMessageContent::make(messageID, plain, std::move(html), {}, kNow);
}

// An item that preparedDraft() accepts as it stands: it has an account, fetched content, the exact
// status "draft" and a provider revision. The refusal rows each break one of these four, so keep
// them all valid here, or those rows would no longer show which condition caused the refusal.
MailDraftItem preparedItem()
{
    MailDraftItem item;
    item.id = u"cloud-draft-1"_s;
    item.accountId = u"acct-1"_s;
    item.contentFetched = true;
    item.status = u"draft"_s;
    item.providerRevision = u"rev-7"_s;
    item.kind = u"reply"_s;
    item.replyToEmailId = u"m-source"_s;
    item.to = {u"  Ann <ann@example.com> "_s};
    item.cc = {u"cc@example.com"_s};
    item.bcc = {u"bcc@example.com"_s};
    item.subject = u"Re: Budget"_s;
    item.bodyText = u"Prepared text"_s;
    item.bodyHtml = u"<p>Prepared text</p>"_s;
    // In milliseconds, while Date counts seconds: 1'797'260'700'123 must come out as
    // 1'797'260'700.123, with the fraction kept.
    item.updatedAt = 1'797'260'700'123;
    return item;
}

using ItemChange = std::function<void(MailDraftItem &)>;

} // namespace

// The data tables store these types in QVariant through addColumn and QFETCH, which needs a
// metatype. The macro has to stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(EmailCompositionKind)
Q_DECLARE_METATYPE(EmailDraftStatus)
Q_DECLARE_METATYPE(ItemChange)

class TstEmailDraftComposition : public QObject
{
    Q_OBJECT

    EmailDraftService service;

private Q_SLOTS:
    // Qt Test runs this slot once before the test functions, so the literal "14 Dec 2026, 15:05"
    // in the expected quotes does not depend on the machine's own settings. The UK locale puts the
    // day before the month and uses a 24-hour clock.
    void initTestCase()
    {
        // Quote headers carry a local date: fix the locale and the zone they are written in.
        qputenv("TZ", "UTC");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    void newMessagesAreAlwaysDistinct()
    {
        // Both calls take identical arguments, including the time, so the identifiers can differ
        // only through what is generated inside the call.
        const EmailDraftWorkItem first = service.newComposition(MailProvider::outlook, u"acct-2"_s, kNow);
        const EmailDraftWorkItem second = service.newComposition(MailProvider::outlook, u"acct-2"_s, kNow);
        // The identifier is an upper-case UUID without braces: 32 hexadecimal digits and 4 hyphens
        // make the 36 characters.
        const QRegularExpression shape(u"^draft:new:[0-9A-F-]{36}$"_s);
        QVERIFY(shape.match(first.id).hasMatch());
        QVERIFY(QRegularExpression(u"^new:[0-9A-F-]{36}$"_s).match(first.sourceThreadID).hasMatch());
        QVERIFY(first.id != second.id);
        QVERIFY(first.sourceThreadID != second.sourceThreadID);
        QVERIFY(first.id.mid(10) != first.sourceThreadID.mid(4));
        QCOMPARE(first.provider, MailProvider::outlook);
        QCOMPARE(first.accountId, u"acct-2"_s);
        // An empty message still has one empty paragraph as its HTML body, the same opening that
        // replies and forwards have above their quotes.
        QCOMPARE(first.htmlBody, u"<p></p>"_s);
        QCOMPARE(first.contextSummary, u"New user-authored message."_s);
        QCOMPARE(first.status, EmailDraftStatus::prepared);
        QCOMPARE(first.updatedAt, kNow);
    }

    void identityAndSourceOfAComposition()
    {
        const ChunkedList<EmailMessageProjection> messages{message(u"m-old"_s, kOlder, u"ann@example.com"_s),
                                                           message(u"m-new"_s, kNewest, u"bob@example.com"_s)};
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::replyAll, sampleThread(), messages, {}, std::nullopt, kNow);
        // The identifier is made of the kind and the thread, with nothing random in it, so
        // composing the same kind on the same thread again yields the same one. That is why an
        // unsent draft has to be looked up and reopened first, as unsentCompositionsAreReopened()
        // checks.
        QCOMPARE(draft.id, u"draft:replyAll:thread-1"_s);
        QCOMPARE(draft.sourceThreadID, u"thread-1"_s);
        // The newest message becomes the source. Its own id and the provider's id are carried in
        // separate fields and must not be mixed up.
        QCOMPARE(draft.sourceMessageID, u"m-new"_s);
        QCOMPARE(draft.sourceProviderMessageID, u"pm-m-new"_s);
        QCOMPARE(draft.sourceProviderThreadID, u"pt-1"_s);
        QCOMPARE(draft.provider, MailProvider::gmail);
        QCOMPARE(draft.accountId, u"acct-1"_s);
        QCOMPARE(draft.contextSummary, u"User-authored reply all for Budget."_s);
        QVERIFY(draft.attachments.isEmpty());
        // A draft the user composes needs no approval, in contrast to one made by preparedDraft().
        QVERIFY(!draft.requiresApproval);
        QCOMPARE(draft.updatedAt, kNow);
    }

    // Each row describes the newest message and the account's own address. An empty address means
    // the account's address is unknown, in which case nobody is removed as the user.
    void recipientsByKind_data()
    {
        QTest::addColumn<EmailCompositionKind>("kind");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QStringList>("cc");
        QTest::addColumn<QString>("accountAddress");
        QTest::addColumn<QStringList>("expectedTo");
        QTest::addColumn<QStringList>("expectedCc");

        const QString me = u"Me <me@example.com>"_s;
        // The blanks around the sender are trimmed while the display name is kept. The other
        // recipients and the copies play no part in a plain reply.
        QTest::newRow("reply goes to the sender only")
            << EmailCompositionKind::reply << u" Bob <bob@example.com> "_s
            << QStringList{u"me@example.com"_s, u"ann@example.com"_s} << QStringList{u"cc@example.com"_s} << me
            << QStringList{u"Bob <bob@example.com>"_s} << QStringList{};
        QTest::newRow("reply to my own message has no recipient")
            << EmailCompositionKind::reply << u"ME@Example.COM"_s << QStringList{u"ann@example.com"_s} << QStringList{}
            << me << QStringList{} << QStringList{};
        QTest::newRow("prepared reply follows reply")
            << EmailCompositionKind::preparedReply << u"bob@example.com"_s << QStringList{} << QStringList{} << me
            << QStringList{u"bob@example.com"_s} << QStringList{};
        QTest::newRow("reply all from myself addresses the others")
            << EmailCompositionKind::replyAll << u"Me <ME@example.com>"_s
            << QStringList{u"ann@example.com"_s, u"me@example.com"_s} << QStringList{} << me
            << QStringList{u"ann@example.com"_s} << QStringList{};
        // Removing the user leaves nobody, so the sender is put back, although it is the user's
        // own address. The plain reply above has no such fallback.
        QTest::newRow("reply all with nobody else falls back to the sender")
            << EmailCompositionKind::replyAll << u"me@example.com"_s << QStringList{u"me@example.com"_s}
            << QStringList{} << me << QStringList{u"me@example.com"_s} << QStringList{};
        QTest::newRow("duplicates count once in their first written form")
            << EmailCompositionKind::replyAll << u"bob@example.com"_s
            << QStringList{u"Ann <Ann@Example.com>"_s, u"ann@example.com"_s, u" "_s, u"BOB@example.com"_s}
            << QStringList{} << QString() << QStringList{u"bob@example.com"_s, u"Ann <Ann@Example.com>"_s}
            << QStringList{};
        QTest::newRow("copies repeating the recipients are dropped")
            << EmailCompositionKind::replyAll << u"bob@example.com"_s << QStringList{u"ann@example.com"_s}
            << QStringList{u"ANN@example.com"_s, u"Bob <bob@example.com>"_s, u"me@example.com"_s} << me
            << QStringList{u"bob@example.com"_s, u"ann@example.com"_s} << QStringList{};
        // The two Carol entries share one address. The first written form wins in the copies too,
        // so the display name survives.
        QTest::newRow("copies keep new addresses")
            << EmailCompositionKind::replyAll << u"bob@example.com"_s << QStringList{}
            << QStringList{u"Carol <carol@example.com>"_s, u"carol@example.com"_s} << me
            << QStringList{u"bob@example.com"_s} << QStringList{u"Carol <carol@example.com>"_s};
        // Without an address in angle brackets the whole text serves as the key: "Bob" and " bob "
        // both reduce to the same one, while "Team" is kept as a recipient of its own.
        QTest::newRow("names without an address compare trimmed, in any case")
            << EmailCompositionKind::replyAll << u"Bob"_s << QStringList{u" bob "_s, u"Team"_s} << QStringList{}
            << QString() << QStringList{u"Bob"_s, u"Team"_s} << QStringList{};
        QTest::newRow("forward has no recipients")
            << EmailCompositionKind::forward << u"bob@example.com"_s << QStringList{u"ann@example.com"_s}
            << QStringList{u"cc@example.com"_s} << me << QStringList{} << QStringList{};
    }

    void recipientsByKind()
    {
        QFETCH(EmailCompositionKind, kind);
        QFETCH(QString, sender);
        QFETCH(QStringList, recipients);
        QFETCH(QStringList, cc);
        QFETCH(QString, accountAddress);
        QFETCH(QStringList, expectedTo);
        QFETCH(QStringList, expectedCc);

        // The older message has a sender and a recipient that occur in no expected list, so a row
        // fails if anything is taken from a message other than the newest.
        const ChunkedList<EmailMessageProjection> messages{
            message(u"m-old"_s, kOlder, u"old@example.com"_s, {u"old-recipient@example.com"_s}),
            message(u"m-new"_s, kNewest, sender, recipients, cc)};
        // The table holds a plain QString, so the empty string is turned into an absent address
        // here.
        const std::optional<QString> address =
            accountAddress.isEmpty() ? std::nullopt : std::optional<QString>(accountAddress);
        const EmailDraftWorkItem draft = service.composition(kind, sampleThread(), messages, {}, address, kNow);
        QCOMPARE(draft.to, expectedTo);
        QCOMPARE(draft.cc, expectedCc);
        QVERIFY(draft.bcc.isEmpty());
    }

    // Without messages the thread stands in: its sender, its participants, no copies.
    void replyAllWithoutMessagesUsesTheThread()
    {
        // The thread's participants are Ann and the user. With the user removed, the thread's
        // sender comes first and Ann follows.
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::replyAll, sampleThread(), {}, {}, u"me@example.com"_s, kNow);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(draft.to, (QStringList{u"Thread Sender <thread@example.com>"_s, u"ann@example.com"_s}));
        QVERIFY(draft.cc.isEmpty());
        QVERIFY(!draft.sourceMessageID);
    }

    // The prefix test looks at the very start of the untrimmed subject and respects letter case. A
    // subject that fails it gets the prefix put in front, with its own text unchanged.
    void subjectPrefixes_data()
    {
        QTest::addColumn<EmailCompositionKind>("kind");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reply adds Re") << EmailCompositionKind::reply << u"Budget"_s << u"Re: Budget"_s;
        QTest::newRow("reply keeps Re") << EmailCompositionKind::reply << u"Re: Budget"_s << u"Re: Budget"_s;
        // Only "Re:" is required for a match; the blank after it is not.
        QTest::newRow("reply keeps Re without a space") << EmailCompositionKind::replyAll << u"Re:x"_s << u"Re:x"_s;
        QTest::newRow("other letter case gets Re")
            << EmailCompositionKind::reply << u"RE: Budget"_s << u"Re: RE: Budget"_s;
        QTest::newRow("lower case gets Re")
            << EmailCompositionKind::preparedReply << u"re: Budget"_s << u"Re: re: Budget"_s;
        QTest::newRow("forward adds Fwd") << EmailCompositionKind::forward << u"Budget"_s << u"Fwd: Budget"_s;
        QTest::newRow("forward keeps Fwd") << EmailCompositionKind::forward << u"Fwd: Budget"_s << u"Fwd: Budget"_s;
        QTest::newRow("another forward prefix gets Fwd")
            << EmailCompositionKind::forward << u"Fw: Budget"_s << u"Fwd: Fw: Budget"_s;
        QTest::newRow("new message unchanged") << EmailCompositionKind::newMessage << u" Budget "_s << u" Budget "_s;
        // The leading blank hides the existing prefix, so "Re: " goes in front of " Re: x" and two
        // blanks follow the first colon.
        QTest::newRow("untrimmed reply") << EmailCompositionKind::reply << u" Re: x"_s << u"Re:  Re: x"_s;
    }

    void subjectPrefixes()
    {
        QFETCH(EmailCompositionKind, kind);
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        // The rule is checked on the static function and again through composition(), so the two
        // cannot drift apart.
        QCOMPARE(EmailDraftService::compositionSubject(subject, kind), expected);
        EmailThreadProjection t = sampleThread();
        t.subject = subject;
        QCOMPARE(service.composition(kind, t, {}, {}, std::nullopt, kNow).subject, expected);
    }

    // Every message with any text is quoted in its own block, newest first; one without any
    // text is left out. Bodies fall back from content to HTML, preview and snippet.
    void repliesQuoteEveryMessageNewestFirst()
    {
        // One minute before 14:05, which is the 14:04 in the last quote. It has no entry in the
        // contents, so its preview is used, with the tags removed and the double blank reduced to
        // one.
        EmailMessageProjection oldest = message(u"m-1"_s, kOlder.addingSeconds(-60), u"carol@example.com"_s);
        oldest.bodyPreview = u"<b>Preview</b>  text"_s;
        // Both the snippet and the content below are blank but not empty. Whitespace does not
        // count as text, so this message gets no quote at all, not even a header.
        EmailMessageProjection empty = message(u"m-2"_s, kOlder, u""_s);
        empty.snippet = u"  "_s;
        // With no sender of its own, this message is introduced by the thread's sender. It shares
        // its time with m-a, which is expected ahead of it and also becomes the source message.
        EmailMessageProjection sameTimeB = message(u"m-b"_s, kNewest, u""_s);
        EmailMessageProjection sameTimeA = message(u"m-a"_s, kNewest, u"ann@example.com"_s);
        // The text of m-a is trimmed at its ends but keeps its line break. The empty text of m-b
        // gives way to its HTML, whose entity is decoded for the plain quote.
        const QHash<QString, EmailMessageContent> contents{
            {u"m-a"_s, content(u"m-a"_s, u"  Hello\nthere  "_s)},
            {u"m-b"_s, content(u"m-b"_s, u""_s, u"<p>Only &amp; HTML</p>"_s)},
            {u"m-2"_s, content(u"m-2"_s, u"  "_s)},
        };
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::reply, sampleThread(), {oldest, empty, sameTimeB, sameTimeA},
                                contents, std::nullopt, kNow);

        QCOMPARE(draft.sourceMessageID, u"m-a"_s);
        QCOMPARE(draft.plainText,
                 u"\n\nOn 14 Dec 2026, 15:05, ann@example.com wrote:\nHello\nthere"
                 "\n\nOn 14 Dec 2026, 15:05, Thread Sender <thread@example.com> wrote:\nOnly & HTML"
                 "\n\nOn 14 Dec 2026, 14:04, carol@example.com wrote:\nPreview text"_s);
        // The same quotes as markup: a line break in the text becomes <br>, and angle brackets in
        // a sender are escaped. The ampersand of m-b must appear as a single &amp;, neither
        // decoded nor escaped twice.
        QCOMPARE(
            draft.htmlBody,
            u"<p></p>\n"
            "<blockquote>\n<p>On 14 Dec 2026, 15:05, ann@example.com wrote:</p>\n<p>Hello<br>there</p>\n</blockquote>\n"
            "<blockquote>\n<p>On 14 Dec 2026, 15:05, Thread Sender &lt;thread@example.com&gt; wrote:</p>\n"
            "<p>Only &amp; HTML</p>\n</blockquote>\n"
            "<blockquote>\n<p>On 14 Dec 2026, 14:04, carol@example.com wrote:</p>\n<p>Preview text</p>\n</blockquote>"_s);
    }

    // An HTML body is quoted as one line of plain text and as its sanitised body fragment,
    // without the document around it and without script.
    void htmlBodiesAreQuotedAsFragments()
    {
        // The tags are written in mixed letter case, and head, style, script and an event handler
        // are all present, so the removal cannot rely on exact spelling.
        const QString html = u"<!DOCTYPE html>\n<HTML><Head><meta charset=\"utf-8\">\n<style>p{}</style></head>"
                             "<body class=\"x\">\n<p onclick=\"steal()\">Line one</p>\n<script>alert(1)</script>"
                             "<p>Line   two</p>\n</BODY></html>"_s;
        const QHash<QString, EmailMessageContent> contents{{u"m-1"_s, content(u"m-1"_s, u""_s, html)}};
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::reply, sampleThread(),
                                {message(u"m-1"_s, kNewest, u"ann@example.com"_s)}, contents, std::nullopt, kNow);

        // For plain text the paragraphs are joined by a blank and runs of whitespace shrink to
        // one, so "Line   two" reads "Line two". The script's text must not show up between them.
        QVERIFY2(draft.plainText.endsWith(u"wrote:\nLine one Line two"_s), qPrintable(draft.plainText));
        const QString quoted = *draft.htmlBody;
        // Only the end of the first paragraph is compared, because its opening tag loses the
        // onclick attribute. The second paragraph has nothing to remove and must keep even its
        // three blanks.
        QVERIFY(quoted.contains(u"Line one</p>"_s));
        QVERIFY(quoted.contains(u"<p>Line   two</p>"_s));
        // Besides the tags, the list names the words inside the script and the handler, so leaving
        // their content behind as visible text fails too.
        for (const QString &gone : {u"doctype"_s, u"<html"_s, u"<head"_s, u"<body"_s, u"</body"_s, u"<meta"_s,
                                    u"<style"_s, u"script"_s, u"alert"_s, u"onclick"_s, u"steal"_s})
            QVERIFY2(!quoted.contains(gone, Qt::CaseInsensitive), qPrintable(gone));
    }

    void markupInNamesIsEscapedOnlyInHTML()
    {
        EmailThreadProjection t = sampleThread();
        t.subject = u"A <b>&\"deal\"</b>"_s;
        const QString sender = u"\"Eve & Co\" <eve@example.com>"_s;
        const ChunkedList<EmailMessageProjection> messages{message(u"m-1"_s, kNewest, sender)};
        // The text itself contains characters that mean something in HTML. They must stay literal
        // in the plain body and be escaped in the HTML body.
        const QHash<QString, EmailMessageContent> contents{{u"m-1"_s, content(u"m-1"_s, u"1 < 2 & 3 > 2"_s)}};

        const EmailDraftWorkItem reply =
            service.composition(EmailCompositionKind::reply, t, messages, contents, std::nullopt, kNow);
        // Plain text has no markup to protect, so escaping here would show the recipient entities
        // such as &lt; in place of the characters.
        QVERIFY(reply.plainText.contains(u", \"Eve & Co\" <eve@example.com> wrote:\n1 < 2 & 3 > 2"_s));
        QVERIFY(reply.htmlBody->contains(
            u", &quot;Eve &amp; Co&quot; &lt;eve@example.com&gt; wrote:</p>\n<p>1 &lt; 2 &amp; 3 &gt; 2</p>"_s));

        const EmailDraftWorkItem forward =
            service.composition(EmailCompositionKind::forward, t, messages, contents, std::nullopt, kNow);
        // The forwarded block names the thread's subject as it is, while the draft's own subject
        // carries the "Fwd: " prefix.
        QCOMPARE(forward.plainText,
                 u"\n\nForwarded message:\nFrom: \"Eve & Co\" <eve@example.com>\n"
                 "Subject: A <b>&\"deal\"</b>\n\n1 < 2 & 3 > 2"_s);
        QCOMPARE(forward.htmlBody,
                 u"<p></p>\n<hr>\n<p><strong>Forwarded message</strong><br>From: &quot;Eve &amp; Co&quot; "
                 "&lt;eve@example.com&gt;<br>Subject: A &lt;b&gt;&amp;&quot;deal&quot;&lt;/b&gt;</p>\n"
                 "<blockquote><p>1 &lt; 2 &amp; 3 &gt; 2</p></blockquote>"_s);
        QCOMPARE(forward.subject, u"Fwd: A <b>&\"deal\"</b>"_s);
    }

    void forwardsQuoteTheNewestMessage()
    {
        const ChunkedList<EmailMessageProjection> messages{message(u"m-old"_s, kOlder, u"old@example.com"_s),
                                                           message(u"m-new"_s, kNewest, u"bob@example.com"_s)};
        // The newest message has no plain text, so both bodies come from its HTML, reduced to the
        // fragment inside <body>. The older message does have text, yet a forward must not use it,
        // unlike a reply, which quotes every message.
        const QHash<QString, EmailMessageContent> contents{
            {u"m-new"_s, content(u"m-new"_s, QString(), u"<html><body><p>Deal</p></body></html>"_s)},
            {u"m-old"_s, content(u"m-old"_s, u"Old text"_s)}};
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::forward, sampleThread(), messages, contents, std::nullopt, kNow);
        QCOMPARE(draft.plainText, u"\n\nForwarded message:\nFrom: bob@example.com\nSubject: Budget\n\nDeal"_s);
        QVERIFY(draft.htmlBody->endsWith(u"<blockquote><p>Deal</p></blockquote>"_s));
        QVERIFY(!draft.plainText.contains(u"Old text"_s));
        QVERIFY(draft.attachments.isEmpty());
    }

    void forwardOfAThreadWithoutMessages()
    {
        EmailThreadProjection t = sampleThread();
        // The thread's snippet stands in for the missing message. Its line break and angle
        // brackets show that it is treated as text: the HTML body gets <br> and escaped
        // characters.
        t.snippet = u"Line 1\nLine <2>"_s;
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::forward, t, {}, {}, std::nullopt, kNow);
        // There is no message to point at, so both source identifiers stay unset and are not
        // filled from the thread.
        QVERIFY(!draft.sourceMessageID);
        QVERIFY(!draft.sourceProviderMessageID);
        QVERIFY(draft.plainText.endsWith(u"\n\nLine 1\nLine <2>"_s));
        QVERIFY(draft.htmlBody->endsWith(u"<blockquote><p>Line 1<br>Line &lt;2&gt;</p></blockquote>"_s));
        QVERIFY(draft.htmlBody->contains(u"From: Thread Sender &lt;thread@example.com&gt;"_s));
    }

    void replyToAThreadWithoutMessagesQuotesTheThread()
    {
        const EmailDraftWorkItem draft =
            service.composition(EmailCompositionKind::reply, sampleThread(), {}, {}, std::nullopt, kNow);
        // Sender, date and text all come from the thread here; 15:05 is its newestMessageAt, not
        // the composition time.
        QCOMPARE(draft.plainText,
                 u"\n\nOn 14 Dec 2026, 15:05, Thread Sender <thread@example.com> wrote:\nThread snippet"_s);
    }

    void strippedDocumentMarkup()
    {
        // The doctype, the html and body tags, the whole head with its content and the surrounding
        // whitespace go; the markup inside the body stays as written.
        QCOMPARE(EmailDraftService::strippedDocumentHTML(
                     u"  <!doctype html><html lang=\"en\"><HEAD>\n<meta>\n</HEAD><body>\n<p>x</p></body></html>  "_s),
                 u"<p>x</p>"_s);
    }

    void preparedDraftFromTheCloud()
    {
        MailDraftItem item = preparedItem();
        // The uploads are listed with up-2 ahead of up-1, and the draft must keep that order.
        item.attachments = {{u"up-2"_s, u"https://blob/2"_s, u"b.pdf"_s, u"application/pdf"_s, 20},
                            {u"up-1"_s, u"https://blob/1"_s, u"a.txt"_s, u"text/plain"_s, 10}};
        const EmailDraftWorkItem draft = service.preparedDraft(item, MailProvider::outlook);

        QCOMPARE(draft.id, u"cloud-draft-1"_s);
        // The message being answered serves as the source thread and the source message alike. The
        // item supplies no provider message id, so that field stays unset.
        QCOMPARE(draft.sourceThreadID, u"m-source"_s);
        QCOMPARE(draft.sourceMessageID, u"m-source"_s);
        QVERIFY(!draft.sourceProviderMessageID);
        QCOMPARE(draft.kind, EmailCompositionKind::preparedReply);
        QCOMPARE(draft.provider, MailProvider::outlook);
        // The recipients are handed over exactly as prepared, blanks included, whereas
        // composition() trims the ones it works out.
        QCOMPARE(draft.to, QStringList{u"  Ann <ann@example.com> "_s});
        QCOMPARE(draft.bcc, QStringList{u"bcc@example.com"_s});
        QCOMPARE(draft.plainText, u"Prepared text"_s);
        QCOMPARE(draft.htmlBody, u"<p>Prepared text</p>"_s);
        QCOMPARE(draft.providerDraftID, u"cloud-draft-1"_s);
        QCOMPARE(draft.providerRevision, u"rev-7"_s);
        // A prepared draft must be approved by the user, which the context summary also asks for.
        QVERIFY(draft.requiresApproval);
        QCOMPARE(draft.status, EmailDraftStatus::prepared);
        QCOMPARE(draft.contextSummary,
                 u"Prepared by Zovo. Review the recipients, message, and attachments before sending."_s);
        QCOMPARE(draft.updatedAt, Date::fromSecondsSince1970(1'797'260'700.123));
        QCOMPARE(draft.attachments.size(), 2);
        QCOMPARE(draft.attachments[0].id, u"up-2"_s);
        QCOMPARE(draft.attachments[0].uploadId, u"up-2"_s);
        QCOMPARE(draft.attachments[0].fileName, u"b.pdf"_s);
        QCOMPARE(draft.attachments[0].size, 20);
        // The attachment refers to an upload and has no file on this machine, so its local path is
        // empty and no protection version is set.
        QVERIFY(draft.attachments[0].localFilePath.isEmpty());
        QVERIFY(!draft.attachments[0].localProtectionVersion);
    }

    // Each row alters a fresh preparedItem() through a function, so it states only what differs
    // from a complete prepared reply.
    void preparedDraftKindsAndBodies_data()
    {
        QTest::addColumn<ItemChange>("change");
        QTest::addColumn<EmailCompositionKind>("kind");
        QTest::addColumn<QString>("plainText");
        QTest::addColumn<QString>("threadID");

        QTest::newRow("new") << ItemChange([](auto &i) { i.kind = u"new"_s; }) << EmailCompositionKind::newMessage
                             << u"Prepared text"_s << u"m-source"_s;
        QTest::newRow("replyAll") << ItemChange([](auto &i) { i.kind = u"replyAll"_s; })
                                  << EmailCompositionKind::replyAll << u"Prepared text"_s << u"m-source"_s;
        QTest::newRow("forward") << ItemChange([](auto &i) { i.kind = u"forward"_s; }) << EmailCompositionKind::forward
                                 << u"Prepared text"_s << u"m-source"_s;
        // Kinds match by exact letter case. "Forward" is not recognised and falls back to a
        // prepared reply.
        QTest::newRow("other letter case is a reply")
            << ItemChange([](auto &i) { i.kind = u"Forward"_s; }) << EmailCompositionKind::preparedReply
            << u"Prepared text"_s << u"m-source"_s;
        // A text that is present but empty counts as the body and is not replaced by the HTML.
        // Only an absent text, as in the next row, leads to the fallback.
        QTest::newRow("empty text is kept") << ItemChange([](auto &i) { i.bodyText = u""_s; })
                                            << EmailCompositionKind::preparedReply << u""_s << u"m-source"_s;
        QTest::newRow("HTML only becomes one line") << ItemChange([](auto &i) {
            i.bodyText.reset();
            i.bodyHtml = u"<p>One</p><p>Two &amp; three</p>"_s;
        }) << EmailCompositionKind::preparedReply << u"One Two & three"_s
                                                    << u"m-source"_s;
        QTest::newRow("no body") << ItemChange([](auto &i) {
            i.bodyText.reset();
            i.bodyHtml.reset();
        }) << EmailCompositionKind::preparedReply
                                 << u""_s << u"m-source"_s;
        // With no message to answer, the draft's own id takes the place of the source thread, so
        // the field is never empty.
        QTest::newRow("not a reply names its own thread")
            << ItemChange([](auto &i) { i.replyToEmailId.reset(); }) << EmailCompositionKind::preparedReply
            << u"Prepared text"_s << u"cloud-draft-1"_s;
    }

    void preparedDraftKindsAndBodies()
    {
        QFETCH(ItemChange, change);
        QFETCH(EmailCompositionKind, kind);
        QFETCH(QString, plainText);
        QFETCH(QString, threadID);
        MailDraftItem item = preparedItem();
        change(item);
        const EmailDraftWorkItem draft = service.preparedDraft(item, MailProvider::gmail);
        QCOMPARE(draft.kind, kind);
        QCOMPARE(draft.plainText, plainText);
        // The HTML body passes through unchanged, and an absent one stays absent even when the
        // plain text was derived.
        QCOMPARE(draft.htmlBody, item.bodyHtml);
        QCOMPARE(draft.sourceThreadID, threadID);
    }

    // Each row breaks exactly one condition of an otherwise acceptable item. An empty account id
    // is refused like a missing one, and the status must be "draft" in that very spelling.
    void preparedDraftRefusals_data()
    {
        QTest::addColumn<ItemChange>("change");
        QTest::newRow("no account") << ItemChange([](auto &i) { i.accountId.reset(); });
        QTest::newRow("empty account") << ItemChange([](auto &i) { i.accountId = u""_s; });
        QTest::newRow("content not fetched") << ItemChange([](auto &i) { i.contentFetched = false; });
        QTest::newRow("status in other letter case") << ItemChange([](auto &i) { i.status = u"Draft"_s; });
        QTest::newRow("sent at the provider") << ItemChange([](auto &i) { i.status = u"sent"_s; });
        QTest::newRow("no provider revision") << ItemChange([](auto &i) { i.providerRevision.reset(); });
    }

    void preparedDraftRefusals()
    {
        QFETCH(ItemChange, change);
        MailDraftItem item = preparedItem();
        change(item);
        const auto error =
            test::thrown<EmailDraftServiceError>([&] { service.preparedDraft(item, MailProvider::gmail); });
        // The result must be checked before it is dereferenced below. Every refusal carries the
        // same kind and message, whichever condition failed.
        QVERIFY(error);
        QCOMPARE(error->kind(), EmailDraftServiceError::Kind::sourceAccountRequired);
        QCOMPARE(error->displayMessage(), u"Reconnect the draft\u2019s original sending account."_s);
    }

    // Composing the same kind again must open the unsent draft rather than replace its text or
    // the open outcome of its send; a sent draft may give way to a new one.
    void unsentCompositionsAreReopened_data()
    {
        QTest::addColumn<EmailDraftStatus>("status");
        QTest::addColumn<bool>("reopened");
        // The rows come from the list of all statuses, so a status added there is tested at once
        // and is expected to be reopened unless it is the sent one.
        for (EmailDraftStatus status : CaseList<EmailDraftStatus>::all)
            QTest::newRow(qPrintable(toRaw(status))) << status << (status != EmailDraftStatus::sent);
    }

    void unsentCompositionsAreReopened()
    {
        QFETCH(EmailDraftStatus, status);
        QFETCH(bool, reopened);
        EmailDraftWorkItem existing =
            service.composition(EmailCompositionKind::reply, sampleThread(), {}, {}, std::nullopt, kOlder);
        // Text and send operation differ from anything composition() would produce, so the
        // comparison below proves that the stored draft comes back whole.
        existing.plainText = u"My unsent words"_s;
        existing.status = status;
        existing.sendOperationID = u"native-send-1"_s;
        // A forward on the same thread stands first in the list. The lookup has to match the kind
        // as well as the thread, or it would return this one, even when the reply has been sent.
        EmailDraftWorkItem otherKind =
            service.composition(EmailCompositionKind::forward, sampleThread(), {}, {}, std::nullopt, kOlder);
        const QList<EmailDraftWorkItem> drafts{otherKind, existing};

        const auto found = EmailDraftService::reopenableComposition(EmailCompositionKind::reply, u"thread-1"_s, drafts);
        QCOMPARE(found.has_value(), reopened);
        if (found)
            QCOMPARE(*found, existing);
        QVERIFY(!EmailDraftService::reopenableComposition(EmailCompositionKind::replyAll, u"thread-1"_s, drafts));
        QVERIFY(!EmailDraftService::reopenableComposition(EmailCompositionKind::reply, u"thread-2"_s, drafts));
    }
};

QTEST_GUILESS_MAIN(TstEmailDraftComposition)
#include "tst_EmailDraftComposition.moc"
