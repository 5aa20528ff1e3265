/*
 * Checks two static functions that turn a sync status, a workspace flag, a locale and a time zone
 * into the strip's text and its spinner state. A table walks the order of precedence: a running
 * live sync first, then a workspace still syncing, then the last summary and the next refresh
 * time, and at the end the plain status message. A separate test covers how the time follows
 * locale and zone.
 */
#include "core/mail-ui/EmailSyncProgressStrip.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Needed for the status to travel through addColumn and QFETCH as a QVariant. The macro has to
// stand at global scope, hence the full name and its place outside the unnamed namespace.
Q_DECLARE_METATYPE(halvic::EmailLiveSyncStatus)

namespace {

// 2026-03-02 15:45 UTC.
const Date quarterToFour = Date::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(15, 45), QTimeZone::utc()));

// The status message is the same in each status, even when nothing is syncing, so a row can show
// when it is used and when it is passed over.
EmailLiveSyncStatus status(bool syncing, std::optional<QString> summary, std::optional<Date> next)
{
    EmailLiveSyncStatus s;
    s.isSyncing = syncing;
    s.statusMessage = u"Pulling 3 accounts"_s;
    s.lastCompletedSummary = std::move(summary);
    s.nextScheduledRefreshAt = next;
    return s;
}

} // namespace

class TstEmailSyncProgressStrip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusText_data();
    void statusText();
    void nextTimeFollowsTheLocale();
};

void TstEmailSyncProgressStrip::statusText_data()
{
    QTest::addColumn<EmailLiveSyncStatus>("liveStatus");
    QTest::addColumn<bool>("workspaceSyncing");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("spinner");
    const QString done = u"12 new messages."_s;
    QTest::newRow("live sync wins whatever the workspace says")
        << status(true, done, quarterToFour) << false << u"Pulling 3 accounts"_s << true;
    QTest::newRow("workspace still finishing")
        << status(false, done, quarterToFour) << true << u"Finishing sync\u2026"_s << true;
    QTest::newRow("summary and next refresh")
        << status(false, done, quarterToFour) << false << u"12 new messages. Next 15:45"_s << false;
    QTest::newRow("summary alone") << status(false, done, std::nullopt) << false << done << false;
    QTest::newRow("next refresh alone") << status(false, std::nullopt, quarterToFour) << false << u"Next 15:45"_s
                                        << false;
    // A summary that is present but empty is not the same as none: the empty text is still joined
    // with a space before "Next", whereas the nullopt row above has no space.
    QTest::newRow("empty summary keeps its leading space")
        << status(false, QString(), quarterToFour) << false << u" Next 15:45"_s << false;
    // With neither summary nor time the text falls back to the status message, but without a
    // spinner, since nothing is syncing.
    QTest::newRow("nothing known") << status(false, std::nullopt, std::nullopt) << false << u"Pulling 3 accounts"_s
                                   << false;
}

void TstEmailSyncProgressStrip::statusText()
{
    QFETCH(EmailLiveSyncStatus, liveStatus);
    QFETCH(bool, workspaceSyncing);
    QFETCH(QString, expected);
    QFETCH(bool, spinner);
    // The German locale writes 24-hour times and UTC leaves the hour alone, so 15:45 is expected
    // as it stands on any machine.
    QCOMPARE(
        EmailSyncProgressStrip::statusText(liveStatus, workspaceSyncing, QLocale(QLocale::German), QTimeZone::utc()),
        expected);
    QCOMPARE(EmailSyncProgressStrip::showsSpinner(liveStatus, workspaceSyncing), spinner);
}

void TstEmailSyncProgressStrip::nextTimeFollowsTheLocale()
{
    const QString american = EmailSyncProgressStrip::statusText(status(false, std::nullopt, quarterToFour), false,
                                                                QLocale(QLocale::English, QLocale::UnitedStates),
                                                                QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    // 16:45 in Berlin, written the American way; no date and no seconds.
    QVERIFY2(american.startsWith(u"Next 4:45"_s), qPrintable(american));
    // Start and "PM" are checked apart, so the test does not depend on which space character the
    // locale data puts between them.
    QVERIFY2(american.contains(u"PM"_s), qPrintable(american));
    // The minutes are 45, so ":00" could only come from seconds, as in 4:45:00.
    QVERIFY(!american.contains(u":00"_s));
}

QTEST_GUILESS_MAIN(TstEmailSyncProgressStrip)
#include "tst_EmailSyncProgressStrip.moc"
