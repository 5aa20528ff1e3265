// Threads and messages of a snapshot by identifier.
#include "ListFixtures.h"

#include "core/list/EmailMailboxInteractionIndex.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {
/// The receipt hour of each message, by identifier.
using Hours = QHash<QString, int>;
} // namespace

class TstEmailMailboxInteractionIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messagesOfAThread_data();
    void messagesOfAThread();
};

void TstEmailMailboxInteractionIndex::messagesOfAThread_data()
{
    // Each thread lists message identifiers; a message's hour is its receipt time.
    QTest::addColumn<QList<QStringList>>("threadMessageIDs");
    QTest::addColumn<Hours>("hours");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("expected");

    const Hours hours{{u"m1"_s, 9}, {u"m2"_s, 10}, {u"m3"_s, 11}, {u"a"_s, 8}, {u"b"_s, 8}};
    QTest::newRow("oldest first, whatever the listed order") << QList<QStringList>{{u"m3"_s, u"m1"_s, u"m2"_s}} << hours
                                                             << u"t0"_s << QStringList{u"m1"_s, u"m2"_s, u"m3"_s};
    QTest::newRow("equal times keep the thread's order")
        << QList<QStringList>{{u"b"_s, u"a"_s}} << hours << u"t0"_s << QStringList{u"b"_s, u"a"_s};
    QTest::newRow("a listed message the snapshot lacks is left out")
        << QList<QStringList>{{u"gone"_s, u"m2"_s}} << hours << u"t0"_s << QStringList{u"m2"_s};
    QTest::newRow("only the asked thread's messages")
        << QList<QStringList>{{u"m1"_s}, {u"m2"_s, u"m3"_s}} << hours << u"t1"_s << QStringList{u"m2"_s, u"m3"_s};
    QTest::newRow("an unknown thread has none") << QList<QStringList>{{u"m1"_s}} << hours << u"t9"_s << QStringList{};
}

void TstEmailMailboxInteractionIndex::messagesOfAThread()
{
    QFETCH(QList<QStringList>, threadMessageIDs);
    QFETCH(Hours, hours);
    QFETCH(QString, asked);
    QFETCH(QStringList, expected);

    QList<EmailThreadProjection> threads;
    for (qsizetype i = 0; i < threadMessageIDs.size(); ++i) {
        threads.append(makeThread(u"t%1"_s.arg(i), at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s},
                                  threadMessageIDs.at(i)));
    }
    QList<EmailMessageProjection> messages;
    for (auto it = hours.cbegin(); it != hours.cend(); ++it)
        messages.append(makeMessage(it.key(), u"t"_s, at(2024, 3, 1, it.value())));

    const EmailMailboxInteractionIndex index = EmailMailboxInteractionIndex::make({}, threads, messages);
    QStringList ids;
    for (const EmailMessageProjection &message : index.messagesOfThread(asked))
        ids.append(message.id);
    QCOMPARE(ids, expected);
    for (const EmailMessageProjection &message : index.messagesOfThread(asked))
        QCOMPARE(message, index.messagesByID.value(message.id));
}

QTEST_GUILESS_MAIN(TstEmailMailboxInteractionIndex)
#include "tst_EmailMailboxInteractionIndex.moc"
