/*
 * Tests how an EmailMailCommandEntry is written to JSON, read back and compared. Entries from the
 * shared fixture helpers go through toJson(), the encoder, the parser and fromJson(), and must
 * come out equal. Strict reading is probed by removing or replacing one key of a valid object at a
 * time. The last test separates full equality from hasSameRequest(), which still holds after the
 * update time has moved.
 */
#include "MailCommandFixtures.h"

#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

class TstEmailMailCommandEntry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesOnlyPresentFields();
    void roundTripsEveryField();
    void readsStrictly_data();
    void readsStrictly();
    void equalityCoversOutcomeFields();
};

void TstEmailMailCommandEntry::writesOnlyPresentFields()
{
    const EmailMailCommandEntry archive = entry(u"archive"_s);
    const QJsonObject object = archive.toJson();
    // The whole key list is compared, so an unset optional field that got written would show up as
    // an extra key.
    QStringList keys = object.keys();
    keys.sort();
    QCOMPARE(keys,
             (QStringList{u"action"_s, u"createdAt"_s, u"id"_s, u"localAppliedIds"_s, u"messages"_s, u"owner"_s,
                          u"revision"_s, u"schemaVersion"_s, u"updatedAt"_s}));
    QCOMPARE(EmailMailCommandEntry::fromJson(json::parse(json::encode(object))), archive);
    // Dates are the store's plain form: seconds since 2001 as a number.
    QCOMPARE(object.value(u"createdAt"_s).toDouble(), archive.createdAt.secondsSinceReferenceDate());

    // A send has no source messages, yet the empty array must be written: the reader refuses an
    // entry without "messages", as readsStrictly shows.
    const QJsonObject send = entry(u"send"_s).toJson();
    QVERIFY(send.value(u"messages"_s).isArray());
    QCOMPARE(send.value(u"messages"_s).toArray().size(), 0);
    // This searches the encoded text, so it also covers nested objects, which the key list above
    // does not reach.
    QVERIFY(!json::encode(send).contains("null"));
}

void TstEmailMailCommandEntry::roundTripsEveryField()
{
    // Two entries are needed to fill the fields: this one carries the send and discard data, the
    // one below the read updates, mailbox record and undo data.
    EmailMailCommandEntry e = failedOutlookSend();
    e.origin = stamp();
    e.draft->sendOrigin = stamp();
    e.revision = 7;
    // Fractional seconds show that dates keep their sub-second part through the text form.
    e.updatedAt = e.createdAt.addingSeconds(12.345);
    e.dispatchedAt = e.createdAt.addingSeconds(1.5);
    e.acceptedSendReceipt = MailSendReceipt{};
    e.acceptedSendReceipt->ok = true;
    e.acceptedSendReceipt->sent = true;
    e.acceptedSendReceipt->accountId = u"acct-9"_s;
    e.relatedSend = sendCommand(u"accepted"_s);
    e.discardIntent = discardIntent();
    e.discardReceipt = deleteCommand(e, u"confirmed"_s, u"applied"_s);
    e.reconciliationRequestedAt = e.createdAt.addingSeconds(30);
    // The value is far above the 32-bit range, so reading it through an int would break the
    // comparison.
    e.reconciliationBaseline = 1'765'000'009'999;
    e.localAppliedIds = {u"m1"_s};
    e.error = u"Send is unconfirmed."_s;

    EmailMailCommandEntry mailbox = entry(u"set_read_state"_s, {message(u"m1"_s), message(u"m2"_s)});
    // One update is true and one false, so a reader that fell back to a fixed value would fail on
    // one of them.
    mailbox.readUpdates = QList<MailReadUpdate>{{u"m1"_s, true}, {u"m2"_s, false}};
    mailbox.originalArchiveOperationId = u"op-0"_s;
    mailbox.mailbox = record(mailbox, u"confirmed"_s, {source(u"m1"_s, u"confirmed"_s, u"applied"_s)});
    mailbox.undoAvailability = MailboxUndoAvailability{};
    mailbox.undoAvailability->available = true;
    mailbox.undoAvailability->expiresAt = 1'765'000'100'000;

    for (const EmailMailCommandEntry &original : {e, mailbox}) {
        const QByteArray bytes = json::encode(original.toJson());
        QCOMPARE(EmailMailCommandEntry::fromJson(json::parse(bytes)), original);
    }
}

void TstEmailMailCommandEntry::readsStrictly_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("readable");

    // Undefined marks a key to be removed, which keeps "missing" apart from an explicit JSON null.
    const QJsonValue missing(QJsonValue::Undefined);
    // These are the nine keys that writesOnlyPresentFields expects in every entry. Each gives two
    // rows, missing and null, and both must be refused.
    for (const QString &key : {u"schemaVersion"_s, u"id"_s, u"owner"_s, u"action"_s, u"createdAt"_s, u"messages"_s,
                               u"revision"_s, u"updatedAt"_s, u"localAppliedIds"_s}) {
        QTest::addRow("without %s", qPrintable(key)) << key << missing << false;
        QTest::addRow("%s null", qPrintable(key)) << key << QJsonValue(QJsonValue::Null) << false;
    }
    QTest::newRow("revision as text") << u"revision"_s << QJsonValue(u"1"_s) << false;
    // JSON has one number type for whole and fractional values, so the reader has to refuse 1.5
    // itself instead of cutting it to 1.
    QTest::newRow("revision with a fraction") << u"revision"_s << QJsonValue(1.5) << false;
    QTest::newRow("messages as object") << u"messages"_s << QJsonValue(QJsonObject()) << false;
    QTest::newRow("error as number") << u"error"_s << QJsonValue(3) << false;
    QTest::newRow("optional null is absent") << u"dispatchedAt"_s << QJsonValue(QJsonValue::Null) << true;
    QTest::newRow("unknown key ignored") << u"retries"_s << QJsonValue(4) << true;
}

void TstEmailMailCommandEntry::readsStrictly()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, readable);

    // Readable rows are compared with a second entry(u"trash"_s), so the helper must build equal
    // entries on each call, dates included.
    QJsonObject object = entry(u"trash"_s).toJson();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);

    if (readable) {
        QCOMPARE(EmailMailCommandEntry::fromJson(object), entry(u"trash"_s));
    } else {
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, EmailMailCommandEntry::fromJson(object));
    }
}

void TstEmailMailCommandEntry::equalityCoversOutcomeFields()
{
    const EmailMailCommandEntry a = entry(u"junk"_s);
    EmailMailCommandEntry b = a;
    // One millisecond is enough to make the entries unequal, so equality must not round times to
    // seconds.
    b.updatedAt = a.updatedAt.addingSeconds(0.001);
    QVERIFY(a != b);
    QVERIFY(a.hasSameRequest(b));
}

QTEST_GUILESS_MAIN(TstEmailMailCommandEntry)
#include "tst_EmailMailCommandEntry.moc"
