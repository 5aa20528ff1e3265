/*
 * Pins how EmailProjectionBuilder::threads turns a flat list of messages into threads: which
 * messages belong together, which id the group gets, how its fields are rolled up and in what
 * order threads come out. Cases describe messages as short MessageShape rows, which make expands
 * into full projections. Grouping results are compared as a map from thread id to message ids, the
 * rest field by field. No store is involved and each case builds its own input.
 */
#include "core/store/EmailProjectionBuilder.h"

#include <QtCore/QMap>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// The tables below fill this by position, so the order of the members matters. A new one belongs
// at the end with a default, or the existing rows would shift.
struct MessageShape
{
    QString id;
    QString providerThreadId;
    std::optional<QString> inReplyTo = std::nullopt;
    QStringList labels = {u"inbox"_s};
    qint64 receivedSeconds = 0;
    // Left empty, make derives it from the id.
    QString providerMessageId = {};
    QString accountId = u"acc"_s;
    MailProvider provider = MailProvider::gmail;
};

EmailMessageProjection make(const MessageShape &shape)
{
    EmailMessageProjection message;
    message.id = shape.id;
    message.provider = shape.provider;
    message.accountId = shape.accountId;
    // A message with id "m1" gets the provider id "p-m1" unless the shape sets one, which is why
    // replies in the tables name their parent as "p-m1".
    message.providerMessageId = shape.providerMessageId.isEmpty() ? u"p-"_s + shape.id : shape.providerMessageId;
    message.inReplyToProviderMessageId = shape.inReplyTo;
    message.providerThreadId = shape.providerThreadId;
    message.sender = u"sender-"_s + shape.id;
    message.subject = u"Subject "_s + shape.id;
    message.snippet = u"snippet "_s + shape.id;
    message.receivedAt = Date(double(shape.receivedSeconds));
    message.labels = shape.labels;
    return message;
}

ChunkedList<EmailMessageProjection> makeAll(const QList<MessageShape> &shapes)
{
    ChunkedList<EmailMessageProjection> messages;
    for (const auto &shape : shapes)
        messages.append(make(shape));
    return messages;
}

using Grouping = QMap<QString, QStringList>;

// The map sorts by thread id and so drops the order of the threads, which threadsAreNewestFirst
// checks instead. The order of messages inside a thread is kept and compared.
Grouping groupingOf(const ChunkedList<EmailThreadProjection> &threads)
{
    Grouping grouping;
    for (const auto &thread : threads)
        grouping.insert(thread.id, thread.messageIDs);
    return grouping;
}

} // namespace

class TstEmailProjectionBuilder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneMessageIsOneThread();
    void groupsAlongReplyChains_data();
    void groupsAlongReplyChains();
    void rollsUpTheGroup();
    void lastUserAction_data();
    void lastUserAction();
    void threadsAreNewestFirst();
};

void TstEmailProjectionBuilder::oneMessageIsOneThread()
{
    QVERIFY(EmailProjectionBuilder::threads({}).isEmpty());

    EmailMessageProjection message = make({u"m1"_s, u"pt-1"_s, std::nullopt, {u"INBOX"_s}, 50});
    // The preview is preferred to the message's own snippet "snippet m1". Its tags are dropped and
    // the entity becomes a space, giving "Hello there".
    message.bodyPreview = u"<p>Hello&nbsp;<b>there</b></p>"_s;
    const auto threads = EmailProjectionBuilder::threads({message});
    QCOMPARE(threads.size(), 1);
    const EmailThreadProjection &thread = threads.first();
    // The id is made of provider, account and provider thread id, joined by colons.
    QCOMPARE(thread.id, u"gmail:acc:pt-1"_s);
    QCOMPARE(thread.providerThreadId, u"pt-1"_s);
    QCOMPARE(thread.messageIDs, QStringList{u"m1"_s});
    QCOMPARE(thread.newestMessageAt, Date(50));
    QCOMPARE(thread.snippet.toString(), u"Hello there"_s);
    // The label was given as "INBOX", so the inbox test does not depend on case.
    QVERIFY(thread.isInboxThread);
    QCOMPARE(thread.wikiEntryPath, std::nullopt);
    QCOMPARE(thread.lastUserAction, std::nullopt);
}

void TstEmailProjectionBuilder::groupsAlongReplyChains_data()
{
    QTest::addColumn<QList<MessageShape>>("shapes");
    QTest::addColumn<Grouping>("expected");

    // The parent is not in the list, so the reply stands as the root of its own thread.
    QTest::newRow("parent missing") << QList<MessageShape>{{u"r"_s, u"pt-r"_s, u"p-gone"_s}}
                                    << Grouping{{u"gmail:acc:pt-r"_s, {u"r"_s}}};
    // m3 answers m2 and m2 answers m1, so all three end in the thread of the root, pt-a, although
    // their own thread ids differ. Inside it the newest message comes first.
    QTest::newRow("chain across provider thread ids")
        << QList<MessageShape>{{u"m1"_s, u"pt-a"_s, {}, {u"inbox"_s}, 1},
                               {u"m2"_s, u"pt-b"_s, u"p-m1"_s, {u"inbox"_s}, 2},
                               {u"m3"_s, u"pt-c"_s, u"p-m2"_s, {u"inbox"_s}, 3}}
        << Grouping{{u"gmail:acc:pt-a"_s, {u"m3"_s, u"m2"_s, u"m1"_s}}};
    // An in-reply-to of nothing but whitespace counts as none.
    QTest::newRow("blank in-reply-to") << QList<MessageShape>{{u"m1"_s, u"pt-a"_s}, {u"m2"_s, u"pt-b"_s, u" \n\t"_s}}
                                       << Grouping{{u"gmail:acc:pt-a"_s, {u"m1"_s}}, {u"gmail:acc:pt-b"_s, {u"m2"_s}}};
    // m1 and m2 share the provider id "dup". The reply joins m1, which comes first in the list,
    // and m2 stays alone.
    QTest::newRow("first of a duplicated provider message id is the parent")
        << QList<MessageShape>{{u"m1"_s, u"pt-1"_s, {}, {u"inbox"_s}, 1, u"dup"_s},
                               {u"m2"_s, u"pt-2"_s, {}, {u"inbox"_s}, 2, u"dup"_s},
                               {u"m3"_s, u"pt-3"_s, u"dup"_s, {u"inbox"_s}, 3}}
        << Grouping{{u"gmail:acc:pt-1"_s, {u"m3"_s, u"m1"_s}}, {u"gmail:acc:pt-2"_s, {u"m2"_s}}};
    // Equal thread ids do not join messages of different accounts or providers. m3 even names p-m1
    // as its parent, but that message belongs to another provider and is not taken.
    QTest::newRow("same thread id in two accounts and providers")
        << QList<MessageShape>{{u"m1"_s, u"pt"_s},
                               {u"m2"_s, u"pt"_s, {}, {u"inbox"_s}, 0, {}, u"other"_s},
                               {u"m3"_s, u"pt"_s, u"p-m1"_s, {u"inbox"_s}, 0, {}, u"acc"_s, MailProvider::outlook}}
        << Grouping{{u"gmail:acc:pt"_s, {u"m1"_s}}, {u"gmail:other:pt"_s, {u"m2"_s}}, {u"outlook:acc:pt"_s, {u"m3"_s}}};
    // s1 carries m1's local id as its thread id and joins m1 because it is labelled as sent. n1
    // has the same thread id but is a received message, so the id is taken as it stands and gives
    // a thread of its own.
    QTest::newRow("sent message joins the message its thread id names")
        << QList<MessageShape>{{u"m1"_s, u"pt-1"_s, {}, {u"inbox"_s}, 1},
                               {u"s1"_s, u"m1"_s, {}, {u"SENT"_s}, 2},
                               {u"n1"_s, u"m1"_s, {}, {u"inbox"_s}, 3}}
        << Grouping{{u"gmail:acc:pt-1"_s, {u"s1"_s, u"m1"_s}}, {u"gmail:acc:m1"_s, {u"n1"_s}}};
    // Following the replies has to end even in a circle. Each message gets the thread id of the
    // one it answers, and the two stay in separate threads.
    QTest::newRow("two messages replying to each other")
        << QList<MessageShape>{{u"a"_s, u"pt-a"_s, u"p-b"_s}, {u"b"_s, u"pt-b"_s, u"p-a"_s}}
        << Grouping{{u"gmail:acc:pt-b"_s, {u"a"_s}}, {u"gmail:acc:pt-a"_s, {u"b"_s}}};
}

void TstEmailProjectionBuilder::groupsAlongReplyChains()
{
    QFETCH(QList<MessageShape>, shapes);
    QFETCH(Grouping, expected);
    QCOMPARE(groupingOf(EmailProjectionBuilder::threads(makeAll(shapes))), expected);
}

void TstEmailProjectionBuilder::rollsUpTheGroup()
{
    // The input order is old, new, mid, so the expected order new, mid, old can only come from the
    // times 20, 15 and 10.
    ChunkedList<EmailMessageProjection> messages =
        makeAll({{u"old"_s, u"pt"_s, {}, {u"Inbox"_s, u"work"_s}, 10},
                 {u"new"_s, u"pt"_s, u"p-old"_s, {u"inbox"_s, u"trash"_s}, 20},
                 {u"mid"_s, u"pt"_s, u"p-old"_s, {u"work"_s}, 15}});
    messages[0].hasAttachments = true;
    messages[0].isFlagged = true;
    messages[0].recipients = {u"zed@example.com"_s, u"Ann@example.com"_s};
    messages[1].hasAttachments = true;
    messages[1].snippet = QString();
    messages[1].ccRecipients = {u"ann@example.com"_s, u"Ann@example.com"_s};
    messages[2].isUnread = true;

    const auto threads = EmailProjectionBuilder::threads(messages);
    QCOMPARE(threads.size(), 1);
    const auto &thread = threads.first();
    QCOMPARE(thread.messageIDs, QStringList({u"new"_s, u"mid"_s, u"old"_s}));
    QCOMPARE(thread.subject, u"Subject new"_s);
    QCOMPARE(thread.sender, u"sender-new"_s);
    // The newest message has neither preview nor snippet: an older snippet is not borrowed.
    QCOMPARE(thread.snippet.toString(), u""_s);
    // Counts the messages that have attachments: old and new do, mid does not.
    QCOMPARE(thread.attachmentCount, 2);
    // One message is enough for either flag: only mid is unread and only old is flagged.
    QVERIFY(thread.isUnread);
    QVERIFY(thread.isFlagged);
    // Exact repeats such as "work" are merged, while "Inbox" and "inbox" both stay. Capitals sort
    // before small letters.
    QCOMPARE(thread.labels, QStringList({u"Inbox"_s, u"inbox"_s, u"trash"_s, u"work"_s}));
    QCOMPARE(thread.participants,
             QStringList({u"Ann@example.com"_s, u"ann@example.com"_s, u"sender-mid"_s, u"sender-new"_s, u"sender-old"_s,
                          u"zed@example.com"_s}));
    QVERIFY(thread.isInboxThread);

    // Now only the newest message has an inbox label, and it has trash beside it, which is not
    // enough to make this an inbox thread.
    messages[0].labels = {u"archived"_s};
    messages[2].labels = {u"sent"_s};
    QVERIFY(!EmailProjectionBuilder::threads(messages).first().isInboxThread);
}

void TstEmailProjectionBuilder::lastUserAction_data()
{
    QTest::addColumn<QList<MessageShape>>("shapes");
    QTest::addColumn<std::optional<EmailThreadUserAction>>("expected");

    const auto replied = [](qint64 at) {
        return std::optional(EmailThreadUserAction{EmailThreadUserActionKind::replied, Date(double(at))});
    };
    // With no received message in the thread and no mode label, a sent message is neither a reply
    // nor a forward.
    QTest::newRow("only sent messages without a mode")
        << QList<MessageShape>{{u"s1"_s, u"pt"_s, {}, {u"sent"_s}, 1}, {u"s2"_s, u"pt"_s, u"p-s1"_s, {u"sent"_s}, 2}}
        << std::optional<EmailThreadUserAction>();
    // Two replies were sent, at 2 and 3, and the later one gives the time.
    QTest::newRow("a received message makes it a reply")
        << QList<MessageShape>{{u"r"_s, u"pt"_s, {}, {u"inbox"_s}, 1},
                               {u"s1"_s, u"pt"_s, u"p-r"_s, {u"sent"_s}, 2},
                               {u"s2"_s, u"pt"_s, u"p-r"_s, {u"sent"_s}, 3}}
        << replied(3);
    // A mode label settles the kind by itself, so no received message is needed. Reply-all in the
    // next row is reported as a plain reply.
    QTest::newRow("forward mode") << QList<MessageShape>{{u"s"_s, u"pt"_s, {}, {u"Sent"_s, u"sent-mode:forward"_s}, 4}}
                                  << std::optional(
                                         EmailThreadUserAction{EmailThreadUserActionKind::forwarded, Date(4)});
    QTest::newRow("reply-all mode")
        << QList<MessageShape>{{u"s"_s, u"pt"_s, {}, {u"sent"_s, u"sent-mode:replyAll"_s}, 4}} << replied(4);
    QTest::newRow("no sent message") << QList<MessageShape>{{u"r"_s, u"pt"_s}}
                                     << std::optional<EmailThreadUserAction>();
}

void TstEmailProjectionBuilder::lastUserAction()
{
    QFETCH(QList<MessageShape>, shapes);
    QFETCH(std::optional<EmailThreadUserAction>, expected);
    const auto threads = EmailProjectionBuilder::threads(makeAll(shapes));
    // The shapes of a row must fall into a single thread, otherwise first() would check only part
    // of them.
    QCOMPARE(threads.size(), 1);
    // Compared both in the thread's own type and after conversion, so equality and toOptional are
    // each covered.
    QVERIFY(threads.first().lastUserAction == EmailOptionalUserAction(expected));
    QCOMPARE(threads.first().lastUserAction.toOptional(), expected);
}

void TstEmailProjectionBuilder::threadsAreNewestFirst()
{
    // The reply a2 at 40 lifts a's thread to the top, ahead of b at 30 and c at 10. By the time of
    // its first message, 5, it would come last.
    const auto threads = EmailProjectionBuilder::threads(makeAll({{u"a"_s, u"pt-a"_s, {}, {u"inbox"_s}, 5},
                                                                  {u"b"_s, u"pt-b"_s, {}, {u"inbox"_s}, 30},
                                                                  {u"c"_s, u"pt-c"_s, {}, {u"inbox"_s}, 10},
                                                                  {u"a2"_s, u"pt-a2"_s, u"p-a"_s, {u"inbox"_s}, 40}}));
    QStringList ids;
    for (const auto &thread : threads)
        ids << thread.id;
    QCOMPARE(ids, QStringList({u"gmail:acc:pt-a"_s, u"gmail:acc:pt-b"_s, u"gmail:acc:pt-c"_s}));
}

QTEST_GUILESS_MAIN(TstEmailProjectionBuilder)
#include "tst_EmailProjectionBuilder.moc"
