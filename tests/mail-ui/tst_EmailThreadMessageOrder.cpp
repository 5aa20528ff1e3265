/*
 * Checks the order in which a thread's messages are displayed and the text key that tells when the
 * rendered document is out of date. The stored setting is first turned into a display order, which
 * then sorts the messages by time and id. The key joins its parts with "|", so a change in a part
 * that counts gives a different string.
 */
#include "core/mail-ui/EmailThreadMessageOrder.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Sets just the two fields that the ordering is checked on.
EmailMessageProjection message(const QString &id, double receivedAt)
{
    EmailMessageProjection m;
    m.id = id;
    m.receivedAt = Date(receivedAt);
    return m;
}

QStringList idsOf(const ChunkedList<EmailMessageProjection> &messages)
{
    QStringList ids;
    for (const auto &m : messages)
        ids << m.id;
    return ids;
}

} // namespace

class TstEmailThreadMessageOrder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ordersWithTheIdAsTieBreak_data();
    void ordersWithTheIdAsTieBreak();
    void refreshKeyNamesEveryPart();
};

void TstEmailThreadMessageOrder::ordersWithTheIdAsTieBreak_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("expected");
    // Received at 10:00 (m10), and 09:00 twice (b, a).
    QTest::newRow("oldestFirst") << u"oldestFirst"_s << QStringList{u"a"_s, u"b"_s, u"m10"_s};
    // Ids ascend among equal times in this direction too, so it is not the reverse of oldestFirst,
    // which would end b, a.
    QTest::newRow("newestFirst") << u"newestFirst"_s << QStringList{u"m10"_s, u"a"_s, u"b"_s};
    QTest::newRow("unknown text reads as newest first") << u"OldestFirst"_s << QStringList{u"m10"_s, u"a"_s, u"b"_s};
    QTest::newRow("unset") << QString() << QStringList{u"m10"_s, u"a"_s, u"b"_s};
}

void TstEmailThreadMessageOrder::ordersWithTheIdAsTieBreak()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, expected);
    // The input is in neither expected order, so returning it unsorted fails each row.
    const ChunkedList<EmailMessageProjection> messages = {message(u"b"_s, 9 * 3600), message(u"m10"_s, 10 * 3600),
                                                          message(u"a"_s, 9 * 3600)};
    QCOMPARE(idsOf(orderedMessages(messages, messageDisplayOrder(stored))), expected);
}

void TstEmailThreadMessageOrder::refreshKeyNamesEveryPart()
{
    // The message ids m2, m1 appear as m1,m2 in the key.
    QCOMPARE(renderDocumentRefreshKey(u"t1"_s, u"newestFirst"_s, 7, {u"m2"_s, u"m1"_s}, {u"t1"_s, u"t2"_s}),
             u"t1|newestFirst|7|m1,m2|t1,t2"_s);
    // The stored order goes in as written, and only the first 32 list ids count.
    QStringList list;
    // Forty ids exceed the limit of 32. They stay in list order: sorted as text, t10 would come
    // before t2.
    for (int i = 0; i < 40; ++i)
        list << u"t"_s + QString::number(i);
    const QString key = renderDocumentRefreshKey(u"t1"_s, u"sideways"_s, 0, {}, list);
    QCOMPARE(key, u"t1|sideways|0||"_s + list.mid(0, 32).join(u','));
    // Index 35 lies past the last counted index, 31, so the key must stay the same.
    QStringList changedBeyond = list;
    changedBeyond[35] = u"other"_s;
    QCOMPARE(renderDocumentRefreshKey(u"t1"_s, u"sideways"_s, 0, {}, changedBeyond), key);
}

QTEST_APPLESS_MAIN(TstEmailThreadMessageOrder)
#include "tst_EmailThreadMessageOrder.moc"
