/*
 * Checks how invite statuses kept in a UserDefaults file are merged into freshly parsed invites.
 * Each test function, and each data row, starts from a new defaults file and a new store built by
 * init(). The tests write through the store, or put raw bytes under standardKey, and then look at
 * load(), merge() or the stored bytes. Merge results are compared as short texts, so order, title
 * and status are checked together.
 */
#include "core/calendar/EmailCalendarInviteStateStore.h"

#include "foundation/UserDefaults.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

EmailCalendarPendingInvite invite(const QString &id, const QString &title, double start,
                                  EmailCalendarPendingInviteStatus status = EmailCalendarPendingInviteStatus::pending)
{
    EmailCalendarPendingInvite record;
    record.id = id;
    record.title = title;
    record.startDate = Date::fromSecondsSince1970(start);
    record.status = status;
    return record;
}

// The start date is left out of the text; a sorting error shows up as lines in the wrong order.
QStringList describe(const QList<EmailCalendarPendingInvite> &invites)
{
    QStringList lines;
    for (const auto &record : invites)
        lines.append(record.id + u'/' + record.title + u'/' + toRaw(record.status));
    return lines;
}

} // namespace

class TstEmailCalendarInviteStateStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void merge_data();
    void merge();
    void storedFormIsCompactJson();
    void damagedValueIsIgnoredThenOverwritten();
    void resetForgetsEverything();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    // Declared before m_store, so it is destroyed after the store that was built from it.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<EmailCalendarInviteStateStore> m_store;
};

// Qt Test calls this before every test function and every data row. The growing m_files gives each
// run its own file, so no status leaks from one row into the next.
void TstEmailCalendarInviteStateStore::init()
{
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(u"defaults-%1.json"_s.arg(++m_files)));
    m_defaults->remove(EmailCalendarInviteStateStore::standardKey);
    m_store = std::make_unique<EmailCalendarInviteStateStore>(*m_defaults);
}

void TstEmailCalendarInviteStateStore::merge_data()
{
    using S = EmailCalendarPendingInviteStatus;
    QTest::addColumn<QList<EmailCalendarPendingInvite>>("input");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expected");
    // Id b occurs twice and the later B2 replaces B; start 10 then puts a before b.
    QTest::newRow("nothing stored: deduplicated and sorted")
        << QList{invite(u"b"_s, u"B"_s, 20), invite(u"a"_s, u"A"_s, 10), invite(u"b"_s, u"B2"_s, 20)} << QStringList{}
        << QStringList{u"a/A/pending"_s, u"b/B2/pending"_s};
    QTest::newRow("stored added beats parsed canceled")
        << QList{invite(u"a"_s, u"A"_s, 10, S::canceled)} << QStringList{u"a"_s, u"added"_s}
        << QStringList{u"a/A/added"_s};
    // Both start at 5, so the title decides. The output has id 2 before id 1, so neither id nor
    // input order settles the tie.
    QTest::newRow("same start: by title without case")
        << QList{invite(u"1"_s, u"b-meeting"_s, 5), invite(u"2"_s, u"A-meeting"_s, 5)} << QStringList{}
        << QStringList{u"2/A-meeting/pending"_s, u"1/b-meeting/pending"_s};
    QTest::newRow("later of one id wins, stored status applied")
        << QList{invite(u"x"_s, u"Old"_s, 5), invite(u"x"_s, u"New"_s, 5)} << QStringList{u"x"_s, u"dismissed"_s}
        << QStringList{u"x/New/dismissed"_s};
}

void TstEmailCalendarInviteStateStore::merge()
{
    QFETCH(QList<EmailCalendarPendingInvite>, input);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);
    // `stored` is a flat list of id and raw status pairs. The status must be a known raw text,
    // because the result of fromRaw is dereferenced unchecked.
    for (qsizetype i = 0; i + 1 < stored.size(); i += 2)
        m_store->setStatus(*fromRaw<EmailCalendarPendingInviteStatus>(stored[i + 1]), stored[i]);
    // Merging must only read: the stored bytes have to be the same afterwards.
    const auto before = m_defaults->data(EmailCalendarInviteStateStore::standardKey);
    QCOMPARE(describe(m_store->merge(input)), expected);
    QCOMPARE(m_defaults->data(EmailCalendarInviteStateStore::standardKey), before);
}

void TstEmailCalendarInviteStateStore::storedFormIsCompactJson()
{
    m_store->setStatus(EmailCalendarPendingInviteStatus::added, u"a"_s);
    m_store->setStatus(EmailCalendarPendingInviteStatus::dismissed, u"a"_s);
    QCOMPARE(*m_defaults->data(EmailCalendarInviteStateStore::standardKey), QByteArray(R"({"a":"dismissed"})"));
    // Saving an empty map leaves an empty object under the key instead of removing it.
    m_store->save({});
    QCOMPARE(*m_defaults->data(EmailCalendarInviteStateStore::standardKey), QByteArray("{}"));
}

void TstEmailCalendarInviteStateStore::damagedValueIsIgnoredThenOverwritten()
{
    m_store->setStatus(EmailCalendarPendingInviteStatus::added, u"a"_s);
    m_defaults->setValue(EmailCalendarInviteStateStore::standardKey, QByteArray(R"({"a":"added","b":"maybe"})"));
    // One unknown word, "maybe", discards the whole map, including the valid entry for a.
    QVERIFY(m_store->load().isEmpty());
    m_store->setStatus(EmailCalendarPendingInviteStatus::dismissed, u"c"_s);
    // Size 1 shows that a did not come back with the new write.
    QCOMPARE(m_store->load().size(), 1);
    QCOMPARE(m_store->load().value(u"c"_s), EmailCalendarPendingInviteStatus::dismissed);
    m_defaults->setValue(EmailCalendarInviteStateStore::standardKey, QByteArray("not json"));
    QVERIFY(m_store->load().isEmpty());
}

void TstEmailCalendarInviteStateStore::resetForgetsEverything()
{
    m_store->setStatus(EmailCalendarPendingInviteStatus::added, u"a"_s);
    m_store->reset();
    QVERIFY(m_store->load().isEmpty());
    QCOMPARE(describe(m_store->merge({invite(u"a"_s, u"A"_s, 1)})), QStringList{u"a/A/pending"_s});
}

QTEST_GUILESS_MAIN(TstEmailCalendarInviteStateStore)
#include "tst_EmailCalendarInviteStateStore.moc"
