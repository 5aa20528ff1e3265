// Threads and messages of a snapshot by identifier.
#include "ListFixtures.h"

#include "core/list/EmailMailboxInteractionIndex.h"

#include <QtTest/QTest>

#include <memory>
#include <numeric>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {
/// The receipt hour of each message, by identifier.
using Hours = QHash<QString, int>;
} // namespace

// Checks an index built over a snapshot's thread and message lists. Lookups by identifier give
// positions or pointers into those lists, and per-thread lookups follow the identifiers the thread
// lists, either sorted by receipt time or as plain positions in the listed order.
class TstEmailMailboxInteractionIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messagesOfAThread_data();
    void messagesOfAThread();
    void answersFromTheSnapshotsOwnLists();
    void findsEveryIdentifier_data();
    void findsEveryIdentifier();
};

void TstEmailMailboxInteractionIndex::messagesOfAThread_data()
{
    // Each thread lists message identifiers; a message's hour is its receipt time.
    QTest::addColumn<QList<QStringList>>("threadMessageIDs");
    QTest::addColumn<Hours>("hours");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("expected");

    // a and b share hour 8 to give a tie. The five messages are in the snapshot for each data row,
    // so messages the asked thread does not list must be ignored.
    const Hours hours{{u"m1"_s, 9}, {u"m2"_s, 10}, {u"m3"_s, 11}, {u"a"_s, 8}, {u"b"_s, 8}};
    QTest::newRow("oldest first, whatever the listed order") << QList<QStringList>{{u"m3"_s, u"m1"_s, u"m2"_s}} << hours
                                                             << u"t0"_s << QStringList{u"m1"_s, u"m2"_s, u"m3"_s};
    // b is listed before a and must stay there, so a tie is not broken by identifier.
    QTest::newRow("equal times keep the thread's order")
        << QList<QStringList>{{u"b"_s, u"a"_s}} << hours << u"t0"_s << QStringList{u"b"_s, u"a"_s};
    // "gone" has no hour, so no message is made for it and the thread's list points at nothing
    // there.
    QTest::newRow("a listed message the snapshot lacks is left out")
        << QList<QStringList>{{u"gone"_s, u"m2"_s}} << hours << u"t0"_s << QStringList{u"m2"_s};
    QTest::newRow("only the asked thread's messages")
        << QList<QStringList>{{u"m1"_s}, {u"m2"_s, u"m3"_s}} << hours << u"t1"_s << QStringList{u"m2"_s, u"m3"_s};
    QTest::newRow("an unknown thread has none") << QList<QStringList>{{u"m1"_s}} << hours << u"t9"_s << QStringList{};
}

void TstEmailMailboxInteractionIndex::messagesOfAThread()
{
    QFETCH(QList<QStringList>, threadMessageIDs);
    // The alias is needed here: QFETCH is a macro, and the comma in QHash<QString, int> would be
    // read as one more argument.
    QFETCH(Hours, hours);
    QFETCH(QString, asked);
    QFETCH(QStringList, expected);

    ChunkedList<EmailThreadProjection> threads;
    // Threads are named by their place, so the second list becomes t1, the name the data rows ask
    // for.
    for (qsizetype i = 0; i < threadMessageIDs.size(); ++i) {
        threads.append(makeThread(u"t%1"_s.arg(i), at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s},
                                  threadMessageIDs.at(i)));
    }
    ChunkedList<EmailMessageProjection> messages;
    // QHash iterates in no fixed order, so the messages enter the snapshot in an arbitrary one and
    // the expected order cannot come from the list. The messages also name thread "t", which is
    // none of the threads made above, so membership must come from the thread's own messageIDs.
    for (auto it = hours.cbegin(); it != hours.cend(); ++it)
        messages.append(makeMessage(it.key(), u"t"_s, at(2024, 3, 1, it.value())));

    const EmailMailboxInteractionIndex index = EmailMailboxInteractionIndex::make({}, threads, messages);
    QStringList ids;
    for (const EmailMessageProjection &message : index.messagesOfThread(asked))
        ids.append(message.id);
    QCOMPARE(ids, expected);
    // The per-thread view and the lookup by identifier must lead to equal messages.
    for (const EmailMessageProjection &message : index.messagesOfThread(asked))
        QCOMPARE(message, *index.messageByID(message.id));

    // The positions gathered per thread: the listed messages the snapshot holds, in the listed
    // order; none for a position outside the list.
    for (qsizetype t = 0; t < threads.size(); ++t) {
        // Built in the listed order without sorting by time. For a thread listing m3, m1, m2 these
        // are the positions of m3, m1 and m2 in that order, although messagesOfThread gives m1
        // first.
        QList<qint32> listed;
        for (const QString &id : threads.at(t).messageIDs) {
            if (const auto position = index.messagePosition(id))
                listed.append(qint32(*position));
        }
        const auto gathered = index.messagePositionsOfThread(t);
        QCOMPARE(QList<qint32>(gathered.begin(), gathered.end()), listed);
    }
    // One past the last thread and minus one are both out of range and give an empty result, not a
    // failure.
    QVERIFY(index.messagePositionsOfThread(threads.size()).empty());
    QVERIFY(index.messagePositionsOfThread(-1).empty());
}

void TstEmailMailboxInteractionIndex::answersFromTheSnapshotsOwnLists()
{
    // The lists live on the heap so that the test can destroy them halfway while the index goes on
    // answering.
    auto threads = std::make_unique<ChunkedList<EmailThreadProjection>>(
        QList{makeThread(u"t0"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m1"_s, u"m2"_s}),
              makeThread(u"t1"_s, at(2024, 3, 2), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m3"_s})});
    auto messages = std::make_unique<ChunkedList<EmailMessageProjection>>(
        QList{makeMessage(u"m1"_s, u"t0"_s, at(2024, 3, 1)), makeMessage(u"m2"_s, u"t0"_s, at(2024, 3, 1, 2)),
              makeMessage(u"m3"_s, u"t1"_s, at(2024, 3, 2))});
    // These addresses are taken before the index exists. The pointer comparisons below hold only
    // if the index shares the lists' storage and does not copy the elements.
    const EmailThreadProjection *secondThread = &threads->at(1);
    const EmailMessageProjection *thirdMessage = &messages->at(2);

    const auto index = EmailMailboxInteractionIndex::make({}, *threads, *messages);
    QVERIFY(index.holds(*threads, *messages));
    // Equal elements in a list of their own: holds() asks whether it is the same list, not whether
    // the contents match, so this one is refused.
    const ChunkedList<EmailThreadProjection> equalThreads(threads->cbegin(), threads->cend());
    QVERIFY(!index.holds(equalThreads, *messages));
    // The very elements of the snapshot's lists, not copies of them.
    QCOMPARE(index.threadByID(u"t1"_s), secondThread);
    QCOMPARE(index.messageByID(u"m3"_s), thirdMessage);
    QCOMPARE(index.messagePosition(u"m3"_s), std::optional<qsizetype>(2));
    // Unknown identifiers give a null pointer or an empty optional, so callers have to check
    // before they dereference.
    QCOMPARE(index.threadByID(u"t9"_s), nullptr);
    QCOMPARE(index.messageByID(u"m9"_s), nullptr);
    QCOMPARE(index.messagePosition(u"m9"_s), std::nullopt);

    // A copy of the index keeps the lists alive after the snapshot let them go.
    const EmailMailboxInteractionIndex copy = index;
    // Copied by value while the snapshot still exists, so that the comparison after the reset does
    // not depend on secondThread, which points into the list.
    const EmailThreadProjection expectedThread = *secondThread;
    threads.reset();
    messages.reset();
    QCOMPARE(*copy.threadByID(u"t1"_s), expectedThread);
    QCOMPARE(copy.messagesOfThread(u"t0"_s).size(), 2);
    QCOMPARE(copy.messageByID(u"m2"_s)->receivedAt, at(2024, 3, 1, 2));
}

void TstEmailMailboxInteractionIndex::findsEveryIdentifier_data()
{
    // Identifiers by number; a number listed twice is an identifier repeated in the list.
    QTest::addColumn<QList<int>>("messageNumbers");
    QTest::addColumn<QList<int>>("threadNumbers");

    QTest::newRow("empty") << QList<int>{} << QList<int>{};
    QTest::newRow("one of each") << QList<int>{0} << QList<int>{0};
    // m1 stands at positions 0, 2 and 4 and must be found at 4; t4 stands at 0 and 1 and must be
    // found at 1. Messages m4 and m5 are not in the list, so these threads gather no messages at
    // all.
    QTest::newRow("a repeated identifier keeps its last element") << QList<int>{1, 2, 1, 3, 1} << QList<int>{4, 4, 5};
    QList<int> many(40000);
    // Filling with 0 to 39999 makes each number equal to its own position, so the repeats added
    // later start at position 40000.
    std::iota(many.begin(), many.end(), 0);
    QList<int> repeated = many;
    // Repeats far apart, across the chunks the identifiers are hashed in.
    repeated << 7 << 20000 << 39999 << 7;
    // With 30000 threads against 40000 messages, each thread finds its own message and the two
    // tables differ in size.
    QTest::newRow("a large mailbox") << many << many.first(30000);
    // The added numbers take positions 40000 to 40003. Number 7 is added twice, at 40000 and
    // 40003, so m7 must be found at 40003 and not at 7.
    QTest::newRow("a large mailbox with repeats") << repeated << repeated;
}

void TstEmailMailboxInteractionIndex::findsEveryIdentifier()
{
    QFETCH(QList<int>, messageNumbers);
    QFETCH(QList<int>, threadNumbers);

    // Positions as inserting each element in order into a table keeps them: the last one wins.
    QHash<QString, qsizetype> expectedMessages;
    QList<EmailMessageProjection> messages;
    for (const int number : messageNumbers) {
        // The size before the append is the position the new message will get. QHash::insert
        // replaces the value of a key it already has, which gives the rule that the last one wins.
        expectedMessages.insert(u"m%1"_s.arg(number), messages.size());
        messages.append(makeMessage(u"m%1"_s.arg(number), u"t"_s, at(2024, 3, 1)));
    }
    QHash<QString, qsizetype> expectedThreads;
    QList<EmailThreadProjection> threads;
    for (const int number : threadNumbers) {
        expectedThreads.insert(u"t%1"_s.arg(number), threads.size());
        // Each thread lists the message with its own number first and then "gone", which is never
        // in the message list.
        threads.append(makeThread(u"t%1"_s.arg(number), at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s},
                                  {u"m%1"_s.arg(number), u"gone"_s}));
    }

    // The lists are passed as plain QLists, and the pointers found must still be the addresses of
    // their elements. The test therefore reads them with at(), which never detaches; a detaching
    // access would move the elements and break the comparison.
    const auto index = EmailMailboxInteractionIndex::make({}, threads, messages);
    for (auto it = expectedMessages.cbegin(); it != expectedMessages.cend(); ++it) {
        QCOMPARE(index.messagePosition(it.key()), std::optional<qsizetype>(it.value()));
        QCOMPARE(index.messageByID(it.key()), &messages.at(it.value()));
    }
    for (auto it = expectedThreads.cbegin(); it != expectedThreads.cend(); ++it)
        QCOMPARE(index.threadByID(it.key()), &threads.at(it.value()));
    // Identifiers the lists do not hold, including ones that differ from held ones by a character.
    for (const QString &absent : {u"gone"_s, u"m"_s, u"m-1"_s, u"m400000"_s, u"t-1"_s, QString()}) {
        // Each absent identifier is asked for both as a message and as a thread. "gone" is listed
        // by the threads, but being mentioned there does not make it findable.
        QCOMPARE(index.messagePosition(absent), std::nullopt);
        QCOMPARE(index.threadByID(absent), nullptr);
    }
    // Each thread's gathered messages: its own message's position, the one it lacks left out.
    for (qsizetype t = 0; t < threads.size(); ++t) {
        const auto gathered = index.messagePositionsOfThread(t);
        // The thread's first listed message is its own. For a repeated message the table gives the
        // last position, and the gathered position must be that one too.
        const auto expected = expectedMessages.constFind(threads.at(t).messageIDs.first());
        if (expected == expectedMessages.cend()) {
            QVERIFY(gathered.empty());
        } else {
            // Two identifiers are listed and one position comes back, since "gone" adds no
            // placeholder.
            QCOMPARE(gathered.size(), std::size_t(1));
            QCOMPARE(qsizetype(gathered.front()), *expected);
        }
    }
}

QTEST_GUILESS_MAIN(TstEmailMailboxInteractionIndex)
#include "tst_EmailMailboxInteractionIndex.moc"
