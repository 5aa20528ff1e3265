/*
 * Checks how a provider's thread response becomes a presentation: a thread summary, a list of
 * messages and a map of contents. The tests build messages with few fields set, wrap them in a
 * response and pass it to buildProviderThreadPresentation. The built message id ties the parts
 * together, since it is the key under which a message's content is found. The thread takes its
 * subject and sender from the newest message, or placeholders when there is none.
 */
#include "core/reading/EmailProviderThreadPresentation.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Sender and subject are derived from the id, so a test can tell from the thread's text which
// message supplied it. The time is in epoch milliseconds and may be absent.
MailThreadMessage message(const QString &id, std::optional<qint64> at, std::optional<QString> threadId = std::nullopt)
{
    MailThreadMessage m;
    m.providerMessageId = id;
    m.receivedAt = at;
    m.threadId = std::move(threadId);
    m.from = u"From "_s + id;
    m.subject = u"Subject "_s + id;
    return m;
}

// The fixed time is the fetch time in epoch milliseconds, which comes back as fetchedAt on the
// contents.
MailThreadResponse response(QList<MailThreadMessage> messages, const QString &provider = u"Google"_s)
{
    return MailThreadResponse{u"acct"_s, true, 1700000000000, std::move(messages), provider};
}

} // namespace

class TstEmailProviderThreadPresentation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void identifiersAndProvider();
    void emptyConversation();
    void newestMessageAndThreadId();
    void textFallbacksAndAttachments();
    void repeatedMessageKeepsTheFirst();
};

void TstEmailProviderThreadPresentation::identifiersAndProvider()
{
    auto m = message(u"pm1"_s, 1000, u"th"_s);
    m.to = {u"b@x.com"_s, u"a@x.com"_s};
    m.cc = {u"A@x.com"_s, u"From pm1"_s};
    const auto p = buildProviderThreadPresentation(response({m}));
    QCOMPARE(p.messages.size(), 1);
    // The message id carries the provider name as received, "Google", not the gmail enum value it
    // maps to. The thread id below has no provider name in it.
    QCOMPARE(p.messages.first().id, u"provider:Google:acct:pm1"_s);
    QCOMPARE(p.messages.first().provider, MailProvider::gmail);
    QCOMPARE(p.messages.first().receivedAt, Date::fromEpochMilliseconds(1000));
    QCOMPARE(p.thread.id, u"provider:acct:th"_s);
    QCOMPARE(p.thread.provider, MailProvider::gmail);
    QCOMPARE(p.thread.participants, (QStringList{u"A@x.com"_s, u"From pm1"_s, u"a@x.com"_s, u"b@x.com"_s}));
    QCOMPARE(p.contents.value(u"provider:Google:acct:pm1"_s).fetchedAt, Date::fromEpochMilliseconds(1700000000000));
    QVERIFY(!p.thread.isUnread);
    QVERIFY(!p.thread.isInboxThread);
}

void TstEmailProviderThreadPresentation::emptyConversation()
{
    // With no messages a usable thread must still come out, built from fixed fallbacks; "fastmail"
    // maps to imap.
    const auto p = buildProviderThreadPresentation(response({}, u"fastmail"_s));
    QCOMPARE(p.thread.subject, u"(No subject)"_s);
    QCOMPARE(p.thread.sender, u"Unknown sender"_s);
    QVERIFY(p.thread.snippet.isEmpty());
    QVERIFY(p.thread.participants.isEmpty());
    QVERIFY(p.thread.messageIDs.isEmpty());
    QCOMPARE(p.thread.newestMessageAt, Date::distantPast());
    QCOMPARE(p.thread.providerThreadId, u"provider-thread"_s);
    QCOMPARE(p.thread.provider, MailProvider::imap);
    QVERIFY(p.contents.isEmpty());
}

void TstEmailProviderThreadPresentation::newestMessageAndThreadId()
{
    // The newest (first of two equal times) has no thread id: the first one present is used.
    auto p =
        buildProviderThreadPresentation(response({message(u"old"_s, 10, u""_s), message(u"n1"_s, 50),
                                                  message(u"n2"_s, 50, u"later"_s), message(u"x"_s, std::nullopt)}));
    // n1 and n2 share time 50 and n1 comes first, so it wins the tie. x has no time and counts as
    // the distant past, so it cannot be the newest here.
    QCOMPARE(p.thread.subject, u"Subject n1"_s);
    QCOMPARE(p.thread.sender, u"From n1"_s);
    QCOMPARE(p.thread.providerThreadId, u""_s); // an empty id is present all the same
    QCOMPARE(p.messages.last().receivedAt, Date::distantPast());
    QCOMPARE(p.thread.messageIDs.size(), 4);

    // The newest message, b, has its own thread id, so it beats "older" although that one comes
    // first. Whitespace is trimmed before the id goes into the thread's own id.
    p = buildProviderThreadPresentation(
        response({message(u"a"_s, 10, u"older"_s), message(u"b"_s, 20, u"  spaced \n"_s)}));
    QCOMPARE(p.thread.providerThreadId, u"spaced"_s);
    QCOMPARE(p.thread.id, u"provider:acct:spaced"_s);
}

void TstEmailProviderThreadPresentation::textFallbacksAndAttachments()
{
    // Three cases for the text: the snippet takes the preview, else the plain text, else stays
    // empty. The content's plainText holds the full text even when a preview exists.
    auto none = message(u"none"_s, 1);
    auto plainOnly = message(u"plain"_s, 2);
    plainOnly.plainText = u"plain text"_s;
    auto both = message(u"both"_s, 3);
    both.plainText = u"full text"_s;
    both.preview = u"preview"_s;
    // Only the id is set, so the checks below show the fallbacks: the id doubles as provider
    // attachment id, and name, type, size and inline flag get defaults.
    MailContentAttachment bare;
    bare.id = u"att"_s;
    MailContentAttachment named{u"att2"_s, u"pa2"_s, u"a.pdf"_s, u"application/pdf"_s, 42, true};
    both.attachments = {bare, named};

    const auto p = buildProviderThreadPresentation(response({none, plainOnly, both}));
    QCOMPARE(p.messages.at(0).snippet.toString(), QString());
    QCOMPARE(p.contents.value(p.messages.at(0).id).plainText, QString());
    QCOMPARE(p.messages.at(1).snippet.toString(), u"plain text"_s);
    QCOMPARE(p.contents.value(p.messages.at(1).id).plainText, u"plain text"_s);
    QCOMPARE(p.messages.at(2).snippet.toString(), u"preview"_s);
    QCOMPARE(p.messages.at(2).bodyPreview, std::optional<QString>(u"preview"_s));
    QCOMPARE(p.contents.value(p.messages.at(2).id).plainText, u"full text"_s);

    const auto attachments = p.contents.value(p.messages.at(2).id).attachments;
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.first().providerAttachmentId, std::optional<QString>(u"att"_s));
    QCOMPARE(attachments.first().fileName, u"attachment"_s);
    QCOMPARE(attachments.first().contentType, u"application/octet-stream"_s);
    QCOMPARE(attachments.first().size, 0);
    QVERIFY(!attachments.first().isInline);
    QCOMPARE(attachments.first().messageID, p.messages.at(2).id);
    QVERIFY(attachments.last().isInline);
    // Only a given file name becomes a hint, not the "attachment" fallback, so there is one hint
    // for two attachments. The thread's count includes both, the inline one too.
    QCOMPARE(p.messages.at(2).attachmentHints, QStringList{u"a.pdf"_s});
    QVERIFY(p.messages.at(2).hasAttachments);
    QCOMPARE(p.thread.attachmentCount, 2);
}

void TstEmailProviderThreadPresentation::repeatedMessageKeepsTheFirst()
{
    auto first = message(u"dup"_s, 5);
    first.plainText = u"first"_s;
    // This copy is newer, 9 against 5, so the test shows that position decides and not time. Both
    // copies build the same message id, so messages, messageIDs and contents must each end with
    // one entry.
    auto again = message(u"dup"_s, 9);
    again.plainText = u"again"_s;
    const auto p = buildProviderThreadPresentation(response({first, again}));
    QCOMPARE(p.messages.size(), 1);
    QCOMPARE(p.thread.messageIDs.size(), 1);
    QCOMPARE(p.contents.size(), 1);
    QCOMPARE(p.contents.cbegin()->plainText, u"first"_s);
}

// Runs the tests without a GUI application. The .moc include that follows is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstEmailProviderThreadPresentation)
#include "tst_EmailProviderThreadPresentation.moc"
