// The list's row image: every role of every row read back as derived, damaged images refused, and
// the key that tells an image of another day or other connections.
#include "ListFixtures.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListRowImage.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/model/EmailFixtureData.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QtEndian>
#include <QtTest/QTest>

#include <cstring>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

const Date now = at(2025, 11, 14, 16);

EmailAllMailDerivationResult realisticRows(qint64 messages)
{
    const EmailWorkspaceSnapshot mailbox = EmailFixtureData::realisticMailboxSnapshot(messages, now);
    EmailAllMailDerivationInput input;
    input.threads = mailbox.threads;
    input.messages = mailbox.messages;
    input.connections = EmailFixtureData::realisticMailboxConnections(now);
    input.mailboxFilter = EmailMailboxFilter::all;
    input.referenceDate = now;
    return EmailAllMailDerivationResult::derive(input, zone());
}

EmailListRowImageKey someKey()
{
    return EmailListRowImageKey::make(u"all\n\n"_s, now, zone(), EmailFixtureData::realisticMailboxConnections(now),
                                      {});
}

quint32 wordAt(const QByteArray &bytes, qsizetype word)
{
    quint32 value = 0;
    std::memcpy(&value, bytes.constData() + word * 4, 4);
    return qFromLittleEndian(value);
}

void setWord(QByteArray &bytes, qsizetype at, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    std::memcpy(bytes.data() + at, &little, 4);
}

/// Where the row entries start: after the header, the texts' offsets and their units.
qsizetype rowsAt(const QByteArray &bytes)
{
    return 64 + (qsizetype(wordAt(bytes, 4)) + 1) * 4 + (qsizetype(wordAt(bytes, 5)) * 2 + 3) / 4 * 4;
}

} // namespace

class TstEmailListRowImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRoleOfEveryRowReadsBackAsDerived()
    {
        const EmailAllMailDerivationResult rows = realisticRows(1200);
        QVERIFY(rows.size() > 200);
        const std::optional<EmailListRowImage> image =
            EmailListRowImage::read(EmailListRowImage::encode(rows, someKey()));
        QVERIFY(image);
        QCOMPARE(image->key(), someKey());
        QCOMPARE(image->size(), rows.size());
        const QMetaEnum roles = QMetaEnum::fromType<EmailThreadRowListModel::Role>();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            for (int k = 0; k < roles.keyCount(); ++k) {
                const auto role = EmailThreadRowListModel::Role(roles.value(k));
                const QVariant derived = EmailThreadRowListModel::roleValue(rows.rows().at(row), role);
                if (image->data(row, role) != derived)
                    QFAIL(qPrintable(u"row %1, %2 differs"_s.arg(row).arg(QLatin1StringView(roles.key(k)))));
            }
            QCOMPARE(image->rowHash(row), EmailListRowImage::rowHash(rows.rows().at(row)));
        }
        QCOMPARE(image->sections(), rows.sections());
        QCOMPARE(image->data(rows.size(), EmailThreadRowListModel::ThreadIDRole), QVariant());
    }

    void anEmptyListIsAnImageToo()
    {
        const std::optional<EmailListRowImage> image =
            EmailListRowImage::read(EmailListRowImage::encode(EmailAllMailDerivationResult(), someKey()));
        QVERIFY(image);
        QCOMPARE(image->size(), 0);
        QCOMPARE(image->key(), someKey());
    }

    void anImageThatDoesNotHoldTogetherIsRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("empty") << u"empty"_s;
        QTest::newRow("truncated by a byte") << u"last byte"_s;
        QTest::newRow("truncated in its texts") << u"half"_s;
        QTest::newRow("a byte too many") << u"longer"_s;
        QTest::newRow("wrong magic") << u"magic"_s;
        QTest::newRow("wrong format") << u"format"_s;
        QTest::newRow("more rows than it holds") << u"row count"_s;
        QTest::newRow("a text offset past the end") << u"offset"_s;
        QTest::newRow("offsets going back") << u"offset order"_s;
        QTest::newRow("a row's text index past the table") << u"text index"_s;
        QTest::newRow("a section past the rows") << u"section"_s;
    }

    void anImageThatDoesNotHoldTogetherIsRefused()
    {
        QFETCH(QString, damage);
        const EmailAllMailDerivationResult rows = realisticRows(300);
        QByteArray bytes = EmailListRowImage::encode(rows, someKey());
        QVERIFY(EmailListRowImage::read(bytes));
        if (damage == u"empty"_s)
            bytes.clear();
        else if (damage == u"last byte"_s)
            bytes.chop(1);
        else if (damage == u"half"_s)
            bytes.truncate(bytes.size() / 2);
        else if (damage == u"longer"_s)
            bytes.append('\0');
        else if (damage == u"magic"_s)
            setWord(bytes, 0, 0x12345678);
        else if (damage == u"format"_s)
            setWord(bytes, 4, EmailListRowImage::formatVersion + 1);
        else if (damage == u"row count"_s)
            setWord(bytes, 8, wordAt(bytes, 2) + 1);
        else if (damage == u"offset"_s)
            setWord(bytes, 64 + 4 * 5, 0xfffffff0);
        else if (damage == u"offset order"_s)
            setWord(bytes, 64 + 4 * 5, wordAt(bytes, 16 + 3) - 1);
        else if (damage == u"text index"_s)
            setWord(bytes, rowsAt(bytes) + 4 * 30, wordAt(bytes, 4));
        else if (damage == u"section"_s)
            setWord(bytes, bytes.size() - 8, wordAt(bytes, 2));
        QVERIFY(!EmailListRowImage::read(bytes));
    }

    void theKeyTellsWhatElseTheRowsDependOn()
    {
        const QList<EmailBackendAccount> connections = EmailFixtureData::realisticMailboxConnections(now);
        const EmailListRowImageKey key = someKey();
        QCOMPARE(EmailListRowImageKey::make(u"all\n\n"_s, now.addingSeconds(3600), zone(), connections, {}), key);
        // Date labels and sections change at midnight.
        QVERIFY(
            !(EmailListRowImageKey::make(u"all\n\n"_s, now.addingSeconds(9 * 3600), zone(), connections, {}) == key));
        QVERIFY(!(EmailListRowImageKey::make(u"all\n\n"_s, now, QTimeZone::utc(), connections, {}) == key));
        QList<EmailBackendAccount> recoloured = connections;
        recoloured[0].colorCode = recoloured[0].colorCode == u"blue"_s ? u"green"_s : u"blue"_s;
        QVERIFY(!(EmailListRowImageKey::make(u"all\n\n"_s, now, zone(), recoloured, {}) == key));
        QList<EmailBackendAccount> synced = connections;
        synced[0].lastSyncAt = now;
        synced[0].status = u"syncing"_s;
        QCOMPARE(EmailListRowImageKey::make(u"all\n\n"_s, now, zone(), synced, {}), key);
        QVERIFY(!(EmailListRowImageKey::make(u"all\n\n"_s, now, zone(), connections, {EmailFeedGroupRule::blank(now)})
                  == key));
        // Only an unfiltered view has one; each view its own.
        QVERIFY(!EmailListRowImageKey::destinationOf(u"invoice"_s, EmailMailboxFilter::all, {}, std::nullopt));
        QVERIFY(EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::all, {}, std::nullopt)
                != EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::combinedInbox, {}, std::nullopt));
        QVERIFY(EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::all, {}, std::nullopt)
                != EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::all, {u"a"_s}, std::nullopt));
    }
};

QTEST_GUILESS_MAIN(TstEmailListRowImage)
#include "tst_EmailListRowImage.moc"
