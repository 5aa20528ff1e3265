// The list's row image: every role of every row read back as derived on the day it is shown,
// damaged images refused, the key that tells an image of other connections, and an image brought
// up to date by the rows of the threads that changed.
#include "ListFixtures.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListRowImage.h"
#include "core/list/EmailThreadRowListModel.h"
#include "core/model/EmailFeedGroupRule.h"
#include "core/model/EmailFixtureData.h"
#include "core/store/EmailProjectionBuilder.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QUuid>
#include <QtCore/QtEndian>
#include <QtTest/QTest>

#include <cstring>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

// Four in the afternoon, so the row that shows an image 3600 seconds later still falls on the same
// day, at 17:00.
const Date now = at(2025, 11, 14, 16);

// Only the reference date comes from `on`; the connections are built at `now` whatever day is
// asked for. Two inputs from one mailbox on different days therefore differ in nothing but the day
// their rows are derived for.
EmailAllMailDerivationInput inputOf(const EmailWorkspaceSnapshot &mailbox, Date on)
{
    EmailAllMailDerivationInput input;
    input.threads = mailbox.threads;
    input.messages = mailbox.messages;
    input.connections = EmailFixtureData::realisticMailboxConnections(now);
    input.mailboxFilter = EmailMailboxFilter::all;
    input.referenceDate = on;
    return input;
}

// The mailbox is generated at `now` even when `on` is later, so a call for another day or zone
// gives the rows of the same mail seen from there, not of newer mail.
EmailAllMailDerivationResult realisticRows(qint64 messages, Date on = now, const QTimeZone &in = zone())
{
    return EmailAllMailDerivationResult::derive(inputOf(EmailFixtureData::realisticMailboxSnapshot(messages, now), on),
                                                in);
}

// Every call has to give an equal key, since tests encode with one call and compare the key read
// back with another. The empty last argument stands for no feed group rules.
EmailListRowImageKey someKey()
{
    return EmailListRowImageKey::make(u"all\n\n"_s, EmailFixtureData::realisticMailboxConnections(now), {});
}

/// Every role of every row of `image` as `rows` give it, and the same sections.
void verifyShowsRows(const EmailListRowImage &image, const EmailAllMailDerivationResult &rows)
{
    // The sizes are compared first because the loop below indexes both sides by the rows' count. A
    // failing check returns from this helper only: the failure is recorded, but the calling test
    // carries on with its next statement.
    QCOMPARE(image.size(), rows.size());
    // The roles are walked through the enum's meta-object, so a role added to the enum is compared
    // here without a change to this test.
    const QMetaEnum roles = QMetaEnum::fromType<EmailThreadRowListModel::Role>();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        for (int k = 0; k < roles.keyCount(); ++k) {
            const auto role = EmailThreadRowListModel::Role(roles.value(k));
            const QVariant derived = EmailThreadRowListModel::roleValue(rows.rows().at(row), role);
            // A plain comparison with its own failure text, because the text has to name the row
            // and the role as well as the two values.
            if (image.data(row, role) != derived)
                QFAIL(qPrintable(u"row %1, %2: %3 against %4"_s.arg(row).arg(
                    QLatin1StringView(roles.key(k)), image.data(row, role).toString(), derived.toString())));
        }
        QCOMPARE(image.rowHash(row), EmailListRowImage::rowHash(rows.rows().at(row)));
    }
    QCOMPARE(image.sections(), rows.sections());
}

// `word` counts 32-bit words, not bytes: word 3 is read from byte 12. The bytes are copied out
// rather than cast, which holds for any alignment, and taken as little-endian on every platform.
quint32 wordAt(const QByteArray &bytes, qsizetype word)
{
    quint32 value = 0;
    std::memcpy(&value, bytes.constData() + word * 4, 4);
    return qFromLittleEndian(value);
}

// Unlike the reader above, `at` is a byte offset: the row count read as word 2 is written at byte
// 8. The buffer must already reach four bytes past `at`, as nothing is checked here.
void setWord(QByteArray &bytes, qsizetype at, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    std::memcpy(bytes.data() + at, &little, 4);
}

/// Where the row entries start: after the header, the texts' offsets and their units.
qsizetype rowsAt(const QByteArray &bytes)
{
    // Word 3 holds the number of texts, which have one offset more than there are texts, and word
    // 4 the number of two-byte units, padded to a multiple of four bytes. With 10 texts and 7
    // units the rows start at 64 + 44 + 16 = 124.
    return 64 + (qsizetype(wordAt(bytes, 3)) + 1) * 4 + (qsizetype(wordAt(bytes, 4)) * 2 + 3) / 4 * 4;
}

} // namespace

// The class has no fields and no set-up step: each test derives its own rows and encodes its own
// image, so the tests can run singly or in any order.
class TstEmailListRowImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Made on one day and shown on another (or in another zone), the rows read as those derived
    // then and there: dates, "Today", "Yesterday" and the sections follow the day shown on.
    void everyRoleOfEveryRowReadsBackAsDerivedOnTheDayShown_data()
    {
        // Seconds between the making of the image and its showing. The zone column likewise
        // affects only the showing, as the image is made at `now` in the fixtures' zone each time.
        QTest::addColumn<double>("later");
        QTest::addColumn<bool>("utc");
        QTest::newRow("the same day") << 0.0 << false;
        QTest::newRow("later that day") << 3600.0 << false;
        QTest::newRow("the next day") << 86400.0 << false;
        QTest::newRow("six days on") << 6 * 86400.0 << false;
        // 366 days from 14 November 2025 is 15 November 2026, so the image is shown in another
        // calendar year than it was made in.
        QTest::newRow("a year on") << 366 * 86400.0 << false;
        QTest::newRow("in another zone") << 0.0 << true;
    }

    void everyRoleOfEveryRowReadsBackAsDerivedOnTheDayShown()
    {
        QFETCH(double, later);
        QFETCH(bool, utc);
        const EmailAllMailDerivationResult made = realisticRows(1200);
        // Guards against a fixture so small that the comparison of rows would prove little.
        QVERIFY(made.size() > 200);
        std::optional<EmailListRowImage> image = EmailListRowImage::read(EmailListRowImage::encode(made, someKey()));
        QVERIFY(image);
        QCOMPARE(image->key(), someKey());
        const Date shown = now.addingSeconds(later);
        const QTimeZone in = utc ? QTimeZone::utc() : zone();
        // This changes the image in place, so it has to come before the rows are compared. The
        // expected rows are derived afresh for the same moment and zone instead of being taken
        // from `made`.
        image->showOn(shown, in);
        verifyShowsRows(*image, realisticRows(1200, shown, in));
        // The index one past the last row answers with an invalid variant.
        QCOMPARE(image->data(made.size(), EmailThreadRowListModel::ThreadIDRole), QVariant());
    }

    // The rows of the threads that changed since the image was made (read, new, gone) take the
    // place of its rows of them, in date order: the image then shows what the store's rows are.
    void anImageBehindTheStoreIsBroughtUpToDateByTheChangedRows()
    {
        EmailWorkspaceSnapshot mailbox = EmailFixtureData::realisticMailboxSnapshot(900, now);
        const EmailAllMailDerivationResult made = EmailAllMailDerivationResult::derive(inputOf(mailbox, now), zone());
        std::optional<EmailListRowImage> image = EmailListRowImage::read(EmailListRowImage::encode(made, someKey()));
        QVERIFY(image);
        image->showOn(now, zone());

        // The newest thread renamed, one thread gone, and a new message of a thread of its own.
        EmailMessageProjection arrived = mailbox.messages.at(0);
        // The copy needs message and thread identities of its own and no reply reference, or it
        // could be taken for part of the thread it was copied from. At 15:59 it is also meant to
        // sort ahead of the rest.
        arrived.id = u"new-message"_s;
        arrived.providerMessageId = u"new-message"_s;
        arrived.providerThreadId = u"new-thread"_s;
        arrived.inReplyToProviderMessageId = {};
        arrived.receivedAt = now.addingSeconds(-60);
        ChunkedList<EmailMessageProjection> arrivedOnly;
        arrivedOnly.append(arrived);
        // The builder sees this one message alone, so its first thread is the new message's.
        const EmailThreadProjection newThread = EmailProjectionBuilder::threads(arrivedOnly).at(0);
        EmailThreadProjection renamed = mailbox.threads.at(0);
        renamed.subject = u"Renamed"_s;
        const QString goneThread = mailbox.threads.at(40).id;
        EmailWorkspaceSnapshot changed;
        changed.messages.append(arrived);
        for (const EmailMessageProjection &message : mailbox.messages) {
            if (!mailbox.threads.at(40).messageIDs.contains(message.id))
                changed.messages.append(message);
        }
        changed.threads.append(newThread);
        changed.threads.append(renamed);
        // Starts at 1 because thread 0 has already gone in under its new subject, and skips 40,
        // whose messages were left out above.
        for (qsizetype n = 1; n < mailbox.threads.size(); ++n) {
            if (n != 40)
                changed.threads.append(mailbox.threads.at(n));
        }
        const EmailAllMailDerivationResult rows = EmailAllMailDerivationResult::derive(inputOf(changed, now), zone());

        // What the store gives: the changed threads still stored, with their messages.
        const QSet<QString> changedIDs{goneThread, renamed.id, newThread.id};
        // The gone thread is named in `changedIDs` but has no thread or message here. That
        // difference is what tells a removal from a replacement: three identifiers, two rows.
        EmailWorkspaceSnapshot changedOnly;
        changedOnly.threads.append(newThread);
        changedOnly.threads.append(renamed);
        for (const EmailMessageProjection &message : std::as_const(changed.messages)) {
            if (newThread.messageIDs.contains(message.id) || renamed.messageIDs.contains(message.id))
                changedOnly.messages.append(message);
        }
        const EmailListRowImage patched =
            image->withChanges(changedIDs, EmailAllMailDerivationResult::derive(inputOf(changedOnly, now), zone()));
        QCOMPARE(patched.changedThreadIDs(), changedIDs);
        verifyShowsRows(patched, rows);
        // The new thread comes first and the renamed one was the newest before it, so row 5 lies
        // past both and must not be marked.
        QVERIFY(patched.changedRow(0));
        QVERIFY(!patched.changedRow(5));
        // The image as read is untouched.
        verifyShowsRows(*image, made);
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
    }

    void anImageThatDoesNotHoldTogetherIsRefused()
    {
        QFETCH(QString, damage);
        const EmailAllMailDerivationResult rows = realisticRows(300);
        QByteArray bytes = EmailListRowImage::encode(rows, someKey());
        // The undamaged bytes must read, or a refusal below could have some cause other than the
        // damage.
        QVERIFY(EmailListRowImage::read(bytes));
        // Bytes 0, 4 and 8 are header words 0 to 2. The offset table starts at byte 64, which is
        // word 16, so both offset cases write entry 5: one far past the end, the other one less
        // than entry 3, so that 20 there gives 19 here. The last case writes the number of texts
        // as an index into them, the first value out of range, as indexes count from 0.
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
            setWord(bytes, rowsAt(bytes) + 4 * 30, wordAt(bytes, 3));
        QVERIFY(!EmailListRowImage::read(bytes));
    }

    void theKeyTellsWhatElseTheRowsDependOn()
    {
        const QList<EmailBackendAccount> connections = EmailFixtureData::realisticMailboxConnections(now);
        const EmailListRowImageKey key = someKey();
        QList<EmailBackendAccount> recoloured = connections;
        // Picks whichever of two colours the connection does not have, so the change is real
        // whatever the fixture gave it.
        recoloured[0].colorCode = recoloured[0].colorCode == u"blue"_s ? u"green"_s : u"blue"_s;
        QVERIFY(!(EmailListRowImageKey::make(u"all\n\n"_s, recoloured, {}) == key));
        QList<EmailBackendAccount> synced = connections;
        // The time and status of a sync must leave the key equal, otherwise every sync would make
        // the stored image look like one of other connections.
        synced[0].lastSyncAt = now;
        synced[0].status = u"syncing"_s;
        QCOMPARE(EmailListRowImageKey::make(u"all\n\n"_s, synced, {}), key);
        QVERIFY(!(EmailListRowImageKey::make(u"all\n\n"_s, connections, {EmailFeedGroupRule::blank(now)}) == key));
        // The state the rows were derived under: the threads hidden by a local archive, the
        // pending actions.
        QCOMPARE(EmailListRowImageKey::stateOf({u"a"_s, u"b"_s}, {}),
                 EmailListRowImageKey::stateOf({u"b"_s, u"a"_s}, {}));
        // Without this, a state that ignored the hidden threads altogether would pass the order
        // check above.
        QVERIFY(EmailListRowImageKey::stateOf({u"a"_s}, {}) != EmailListRowImageKey::stateOf({}, {}));
        // Only the identifier is set: one pending entry is enough to change the state, even
        // without targets.
        EmailLocalActionOverlayEntry pending;
        pending.id = QUuid::createUuid();
        QVERIFY(EmailListRowImageKey::stateOf({}, {pending}) != EmailListRowImageKey::stateOf({}, {}));
        // Only an unfiltered view has one; each view its own.
        QVERIFY(!EmailListRowImageKey::destinationOf(u"invoice"_s, EmailMailboxFilter::all, {}, std::nullopt));
        // Each of these two checks varies a single argument from the plain view of all mail, first
        // the filter and then the set after it, so each is shown to count by itself.
        QVERIFY(EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::all, {}, std::nullopt)
                != EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::combinedInbox, {}, std::nullopt));
        QVERIFY(EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::all, {}, std::nullopt)
                != EmailListRowImageKey::destinationOf({}, EmailMailboxFilter::all, {u"a"_s}, std::nullopt));
    }
};

// Runs the tests under a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TstEmailListRowImage)
#include "tst_EmailListRowImage.moc"
