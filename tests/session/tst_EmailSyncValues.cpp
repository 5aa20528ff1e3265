// Cloud records to local values, and the small values the sync keeps: the poll interval, the
// stored sync position and the status line.
#include "cloud/mail-records/MailMessageContent.h"
#include "cloud/mail-records/MailMessageDto.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/session/EmailBackendSyncState.h"
#include "core/session/EmailLiveSyncSettings.h"
#include "core/session/EmailLiveSyncStatus.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halvic;

// Test columns travel through QVariant, so these optional types must be declared as metatypes
// before addColumn and QFETCH use them below.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The smallest record the tests start from: identifier, time and state, with the rest left at its
// defaults. The time ends in 123 milliseconds, so rounding to whole seconds would show in the
// comparison.
MailMessageDto bareRecord()
{
    MailMessageDto record;
    record.id = u"m1"_s;
    record.receivedAt = 1'700'000'000'123;
    record.state = u"active"_s;
    return record;
}

} // namespace

// Each test starts with an empty settings store in its own temporary directory. Qt Test calls
// init() and cleanup() around each data row too, so nothing stored for one row can reach the next.
class TstEmailSyncValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Turns any warning logged during the test into a failure. The rows with unreadable stored
        // values therefore also prove that loading falls back quietly. It is set here because it
        // lasts only for the current test.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    }
    void cleanup()
    {
        // The store is released before the directory that holds its file, so it never outlives its
        // folder.
        m_defaults.reset();
        m_dir.reset();
    }

    void bareRecordGetsEveryDefault()
    {
        const EmailMessageProjection p = EmailMessageProjection::fromCloudMessage(bareRecord());
        // A record that names no provider counts as IMAP.
        QCOMPARE(p.provider, MailProvider::imap);
        QCOMPARE(p.accountId, QString());
        // Both provider identifiers fall back to the record's own id, so a message without a
        // thread forms a thread of its own.
        QCOMPARE(p.providerMessageId.toString(), u"m1"_s);
        QCOMPARE(p.providerThreadId, u"m1"_s);
        QCOMPARE(p.sender, QString());
        QVERIFY(p.recipients.isEmpty() && p.ccRecipients.isEmpty());
        QCOMPARE(p.snippet.toString(), QString());
        // A missing preview is treated in two ways: the snippet becomes an empty string, while the
        // body preview stays unset.
        QCOMPARE(p.bodyPreview, std::nullopt);
        QCOMPARE(p.receivedAt, Date::fromEpochMilliseconds(1'700'000'000'123));
        // No read flag means unread, so new mail is not hidden as already seen.
        QVERIFY(p.isUnread);
        QVERIFY(!p.isFlagged);
        QVERIFY(!p.hasAttachments);
        QCOMPARE(p.labels, QStringList{u"inbox"_s});
    }

    void recordFieldsCarryOver()
    {
        MailMessageDto record = bareRecord();
        record.provider = u"Microsoft"_s;
        record.accountId = u"a1"_s;
        record.providerMessageId = u"pm"_s;
        record.threadId = u"t"_s;
        record.from = u"x@example.com"_s;
        record.to = QStringList{u"y@example.com"_s};
        record.cc = QStringList{u"z@example.com"_s};
        record.subject = u"Hello"_s;
        record.preview = u"Preview"_s;
        record.isRead = true;
        record.isFlagged = true;
        const EmailMessageProjection p = EmailMessageProjection::fromCloudMessage(record);
        // The provider name "Microsoft" is accepted, capital included, as Outlook.
        QCOMPARE(p.provider, MailProvider::outlook);
        QCOMPARE(p.accountId, u"a1"_s);
        QCOMPARE(p.providerMessageId.toString(), u"pm"_s);
        QCOMPARE(p.providerThreadId, u"t"_s);
        QCOMPARE(p.recipients, QStringList{u"y@example.com"_s});
        QCOMPARE(p.ccRecipients, QStringList{u"z@example.com"_s});
        // The single preview field feeds both the snippet and the body preview.
        QCOMPARE(p.snippet.toString(), u"Preview"_s);
        QCOMPARE(p.bodyPreview, u"Preview"_s);
        QVERIFY(!p.isUnread);
        QVERIFY(p.isFlagged);
    }

    // The rules behind the rows: labels are lower-cased in their original order, "inbox" is
    // appended when no label names a folder, and a sent mode is added as a label of its own.
    void labels_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("sentMode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("inbox and starred")
            << QStringList{u"INBOX"_s, u"Starred"_s} << QString() << QStringList{u"inbox"_s, u"starred"_s};
        QTest::newRow("archive keeps out of the inbox")
            << QStringList{u"Archive"_s} << QString() << QStringList{u"archive"_s};
        QTest::newRow("spam keeps out of the inbox") << QStringList{u"SPAM"_s} << QString() << QStringList{u"spam"_s};
        // The padded label is stored with its spaces but still recognised as trash; otherwise
        // "inbox" would follow it.
        QTest::newRow("padded trash kept as written")
            << QStringList{u" trash "_s} << QString() << QStringList{u" trash "_s};
        // Labels that become equal after lower-casing are not merged: "Work" and "work" give
        // "work" twice, then the added "inbox".
        QTest::newRow("no folder label lands in the inbox")
            << QStringList{u"Work"_s, u"work"_s} << QString() << QStringList{u"work"_s, u"work"_s, u"inbox"_s};
        // "sent" counts as a folder too, so no "inbox" appears. The mode is lower-cased behind the
        // prefix "sent-mode:".
        QTest::newRow("sent mode appended")
            << QStringList{u"SENT"_s} << u"Scheduled"_s << QStringList{u"sent"_s, u"sent-mode:scheduled"_s};
    }
    void labels()
    {
        QFETCH(QStringList, labels);
        QFETCH(QString, sentMode);
        QFETCH(QStringList, expected);
        MailMessageDto record = bareRecord();
        record.labels = labels;
        // An empty column leaves the sent mode unset, which is the case most rows are about.
        if (!sentMode.isEmpty())
            record.sentMode = sentMode;
        QCOMPARE(EmailMessageProjection::fromCloudMessage(record).labels, expected);
    }

    // With no explicit flag, a non-empty attachment list is enough to report attachments. Only
    // named files become hints, so two attachments here give the one hint "a.pdf".
    void attachmentsWithoutFlag()
    {
        MailMessageDto record = bareRecord();
        MailAttachmentDto unnamed;
        unnamed.id = u"x"_s;
        MailAttachmentDto named;
        named.id = u"y"_s;
        named.fileName = u"a.pdf"_s;
        record.attachments = QList<MailAttachmentDto>{unnamed, named};
        EmailMessageProjection p = EmailMessageProjection::fromCloudMessage(record);
        QVERIFY(p.hasAttachments);
        QCOMPARE(p.attachmentHints, QStringList{u"a.pdf"_s});
        // An explicit false wins over the list, which still holds two attachments.
        record.hasAttachments = false;
        QVERIFY(!EmailMessageProjection::fromCloudMessage(record).hasAttachments);
        record.isRead = false;
        QVERIFY(EmailMessageProjection::fromCloudMessage(record).isUnread);
    }

    // A fetch time of zero or below counts as missing and is replaced by the current time; 1 is
    // the smallest value kept.
    void contentDefaults_data()
    {
        QTest::addColumn<qint64>("fetchedAt");
        QTest::addColumn<bool>("stampedNow");
        QTest::newRow("zero") << qint64(0) << true;
        QTest::newRow("negative") << qint64(-5) << true;
        QTest::newRow("one millisecond") << qint64(1) << false;
    }
    void contentDefaults()
    {
        QFETCH(qint64, fetchedAt);
        QFETCH(bool, stampedNow);
        MailMessageContent record;
        record.messageId = u"m1"_s;
        record.fetchedAt = fetchedAt;
        MailContentAttachment bare;
        bare.id = u"att"_s;
        record.attachments = {bare};
        // The current time is passed in rather than read from the clock, so the replaced fetch
        // time can be compared exactly.
        const Date now = Date::fromEpochMilliseconds(1'700'000'000'000);
        const EmailMessageContent content = EmailMessageContent::fromCloudContent(record, now);
        QCOMPARE(content.id, u"m1"_s);
        QCOMPARE(content.messageID, u"m1"_s);
        QCOMPARE(content.plainText, QString());
        QCOMPARE(content.htmlBody, std::nullopt);
        // The kept time is written here as the constant 1, not taken from the column, so another
        // row with stampedNow false must also use 1 or this line must change.
        QCOMPARE(content.fetchedAt, stampedNow ? now : Date::fromEpochMilliseconds(1));
        QCOMPARE(content.attachments.size(), 1);
        const EmailAttachmentProjection &a = content.attachments.first();
        // The attachment carries only an id, so its message identifier must come from the content
        // record around it.
        QCOMPARE(a.messageID, u"m1"_s);
        QCOMPARE(a.fileName, u"attachment"_s);
        QCOMPARE(a.contentType, u"application/octet-stream"_s);
        QCOMPARE(a.size, 0);
        QVERIFY(!a.isInline);
    }

    // Loading forces the interval into 60 to 900 seconds: 30 rises to 60, 1200 drops to 900, and
    // 120.9 loses its fraction.
    void pollIntervalLoads_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("too short") << QVariant::fromValue<qint64>(30) << qint64(60);
        QTest::newRow("too long") << QVariant::fromValue<qint64>(1200) << qint64(900);
        QTest::newRow("inside") << QVariant::fromValue<qint64>(100) << qint64(100);
        QTest::newRow("fraction cut") << QVariant(120.9) << qint64(120);
        QTest::newRow("string") << QVariant(u"60"_s) << qint64(60);
        // Infinity does not count as a very long interval: it gives 60, the same as a missing
        // value, and not the upper limit of 900.
        QTest::newRow("not finite") << QVariant(qInf()) << qint64(60);
        QTest::newRow("missing") << QVariant() << qint64(60);
    }
    void pollIntervalLoads()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        // The "missing" row holds an invalid QVariant. Nothing is written for it, so load() meets
        // a key that does not exist.
        if (stored.isValid())
            m_defaults->setValue(EmailLiveSyncSettings::pollIntervalSecondsKey, stored);
        QCOMPARE(EmailLiveSyncSettings::load(*m_defaults).pollIntervalSeconds, expected);
    }

    void pollIntervalClampsAndLabels()
    {
        // The constructor applies the same limits as loading, so a value built in code cannot
        // leave the range either.
        QCOMPARE(EmailLiveSyncSettings(0).pollIntervalSeconds, 60);
        QCOMPARE(EmailLiveSyncSettings(100).pollIntervalSeconds, 100);
        QCOMPARE(EmailLiveSyncSettings(5000).pollIntervalSeconds, 900);
        EmailLiveSyncSettings(300).save(*m_defaults);
        QCOMPARE(m_defaults->integer(EmailLiveSyncSettings::pollIntervalSecondsKey), 300);
        QCOMPARE(EmailLiveSyncSettings::intervalLabel(0), u"1 minute"_s);
        // Whole minutes are cut, not rounded: 119 seconds is still 1 minute, and 120 is the first
        // to read 2. Zero is shown as 1 minute.
        QCOMPARE(EmailLiveSyncSettings::intervalLabel(119), u"1 minute"_s);
        QCOMPARE(EmailLiveSyncSettings::intervalLabel(120), u"2 minutes"_s);
        QCOMPARE(EmailLiveSyncSettings::intervalLabel(900), u"15 minutes"_s);
    }

    void syncStateReads_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<std::optional<qint64>>("lastPulledAt");
        QTest::addColumn<std::optional<QString>>("cursor");
        QTest::newRow("only last pull") << "{\"lastPulledAt\":5}"_ba << std::optional<qint64>(5)
                                        << std::optional<QString>();
        QTest::newRow("all four")
            << "{\"lastPulledAt\":5,\"lastFullHydrateAt\":6,\"backfillCursor\":\"c\",\"windowCutoff\":7}"_ba
            << std::optional<qint64>(5) << std::optional<QString>(u"c"_s);
        // One field of the wrong type discards the whole state: the time is the string "5", so the
        // valid cursor "c" is dropped with it. A half-read position is never returned.
        QTest::newRow("wrong type empties all") << "{\"lastPulledAt\":\"5\",\"backfillCursor\":\"c\"}"_ba
                                                << std::optional<qint64>() << std::optional<QString>();
        QTest::newRow("not json") << "garbage"_ba << std::optional<qint64>() << std::optional<QString>();
    }
    void syncStateReads()
    {
        QFETCH(QByteArray, stored);
        QFETCH(std::optional<qint64>, lastPulledAt);
        QFETCH(std::optional<QString>, cursor);
        // The bytes go straight under the key without save(), so load() can be given malformed
        // text.
        m_defaults->setValue(EmailBackendSyncState::defaultsKey, stored);
        const EmailBackendSyncState state = EmailBackendSyncState::load(*m_defaults);
        QCOMPARE(state.lastPulledAt, lastPulledAt);
        QCOMPARE(state.backfillCursor, cursor);
    }

    void syncStateRoundTripsAndResets()
    {
        // Unset fields are left out of the JSON rather than written as null, so an empty state is
        // stored as "{}".
        EmailBackendSyncState{}.save(*m_defaults);
        QCOMPARE(m_defaults->data(EmailBackendSyncState::defaultsKey), "{}"_ba);
        // The three times differ from one another, so two fields exchanged between saving and
        // loading would break the equality below.
        const EmailBackendSyncState full{1'700'000'000'000, 1'700'000'000'001, u"cursor"_s, 1'600'000'000'000};
        full.save(*m_defaults);
        QCOMPARE(EmailBackendSyncState::load(*m_defaults), full);
        // Reset removes the key itself, unlike saving an empty state, which leaves "{}" behind.
        EmailBackendSyncState::reset(*m_defaults);
        QVERIFY(!m_defaults->contains(EmailBackendSyncState::defaultsKey));
    }

    // While syncing, the current message wins; when idle, the last summary does. With no summary,
    // the message is shown even though nothing is running, so the line does not go blank.
    void compactProgressText()
    {
        EmailLiveSyncStatus status;
        status.statusMessage = u"Checking mail…"_s;
        status.lastCompletedSummary = u"Up to date"_s;
        status.isSyncing = true;
        QCOMPARE(status.compactProgressText(), u"Checking mail…"_s);
        status.isSyncing = false;
        QCOMPARE(status.compactProgressText(), u"Up to date"_s);
        status.lastCompletedSummary.reset();
        QCOMPARE(status.compactProgressText(), u"Checking mail…"_s);
    }

private:
    // Members are destroyed in reverse order, so the store declared second goes before the
    // directory even when cleanup() has not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

QTEST_GUILESS_MAIN(TstEmailSyncValues)
#include "tst_EmailSyncValues.moc"
