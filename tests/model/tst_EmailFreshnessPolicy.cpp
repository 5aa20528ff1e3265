/*
 * Checks how the age of the last mail sync becomes a freshness tier, a short age text and a status
 * sentence. Qt Test runs a slot ending in _data once to build a table, then calls the slot of the
 * same name for each row. Ages in the tables are seconds before one fixed moment. Each check turns
 * an age into a date and passes it with that moment to the policy, so the results don't depend on
 * the clock.
 */
#include "core/model/EmailFreshnessPolicy.h"

#include <QtTest/QTest>

#include <limits>

using namespace halvic;
using namespace Qt::StringLiterals;

// The macro specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(halvic::EmailFreshnessTier)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const Date now(800000000.0);
// Kept as double so that products such as 7 * 24 * hour are doubles too; Qt Test rejects a row
// whose value type differs from its column's.
constexpr double minute = 60;
constexpr double hour = 3600;
} // namespace

class TstEmailFreshnessPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void gradesAge_data();
    void gradesAge();
    void writesRelativeAge_data();
    void writesRelativeAge();
    void writesStatusSentence_data();
    void writesStatusSentence();
};

void TstEmailFreshnessPolicy::gradesAge_data()
{
    QTest::addColumn<double>("age");
    QTest::addColumn<EmailFreshnessTier>("tier");
    QTest::newRow("30 s in the future") << -30.0 << EmailFreshnessTier::fresh;
    QTest::newRow("700 s, past the published fresh window") << 700.0 << EmailFreshnessTier::fresh;
    QTest::newRow("899.9 s") << 899.9 << EmailFreshnessTier::fresh;
    // Each limit belongs to the later tier: 899.9 s is still fresh but 900 s is stale, and 1799.9
    // s is stale but 1800 s is alarm.
    QTest::newRow("900 s") << 900.0 << EmailFreshnessTier::stale;
    QTest::newRow("1799.9 s") << 1799.9 << EmailFreshnessTier::stale;
    QTest::newRow("1800 s") << 1800.0 << EmailFreshnessTier::alarm;
    QTest::newRow("a week") << 7 * 24 * hour << EmailFreshnessTier::alarm;
}

void TstEmailFreshnessPolicy::gradesAge()
{
    QFETCH(double, age);
    QFETCH(EmailFreshnessTier, tier);
    // The age is negated to step back from now, so the row with -30 gives a moment 30 s ahead,
    // which still has to count as fresh.
    QCOMPARE(EmailFreshnessPolicy::tier(now.addingSeconds(-age), now), tier);
    QCOMPARE(EmailFreshnessPolicy::tier(std::nullopt, now), EmailFreshnessTier::unknown);
}

void TstEmailFreshnessPolicy::writesRelativeAge_data()
{
    QTest::addColumn<double>("age");
    QTest::addColumn<QString>("text");
    QTest::newRow("future") << -5.0 << u"just now"_s;
    QTest::newRow("zero") << 0.0 << u"just now"_s;
    QTest::newRow("59.9 s") << 59.9 << u"just now"_s;
    QTest::newRow("60 s") << 60.0 << u"1m ago"_s;
    QTest::newRow("3599 s") << 3599.0 << u"59m ago"_s;
    QTest::newRow("3600 s") << 3600.0 << u"1h ago"_s;
    // 2879 * 60 + 59 is 172799 s, one second short of 48 h. Hours run on to 47 before days take
    // over, and the rest is cut off, not rounded.
    QTest::newRow("2879 min 59 s") << 2879 * minute + 59 << u"47h ago"_s;
    QTest::newRow("47 h 59 min") << 47 * hour + 59 * minute << u"47h ago"_s;
    QTest::newRow("48 h") << 48 * hour << u"2d ago"_s;
    QTest::newRow("71 h 59 min 59 s") << 71 * hour + 59 * minute + 59 << u"2d ago"_s;
    QTest::newRow("400 days, no grouping") << 400 * 24 * hour << u"400d ago"_s;
    // NaN compares false with every number, so the outcome depends on which way the policy's
    // comparisons are written; it must end in the text without a number.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"just now"_s;
}

void TstEmailFreshnessPolicy::writesRelativeAge()
{
    QFETCH(double, age);
    QFETCH(QString, text);
    QCOMPARE(EmailFreshnessPolicy::relativeAgeText(now.addingSeconds(-age), now), text);
}

void TstEmailFreshnessPolicy::writesStatusSentence_data()
{
    QTest::addColumn<std::optional<double>>("age");
    QTest::addColumn<QStringList>("reconnect");
    QTest::addColumn<bool>("backfill");
    QTest::addColumn<std::optional<QString>>("provider");
    QTest::addColumn<QString>("sentence");
    const std::optional<QString> none;
    const std::optional<QString> gmail(u"Gmail"_s);
    QTest::newRow("unknown") << std::optional<double>() << QStringList{} << false << none << u"Mail is up to date."_s;
    QTest::newRow("unknown, backfilling") << std::optional<double>() << QStringList{} << true << gmail
                                          << u"Latest mail is up to date \u2014 loading older mail\u2026"_s;
    QTest::newRow("fresh") << std::optional(300.0) << QStringList{} << false << none << u"Synced 5m ago."_s;
    QTest::newRow("fresh, one provider") << std::optional(10.0) << QStringList{} << false << gmail
                                         << u"Synced with Gmail just now."_s;
    QTest::newRow("fresh, backfilling") << std::optional(12 * minute) << QStringList{} << true
                                        << std::optional<QString>(u"Outlook"_s)
                                        << u"Synced with Outlook 12m ago. Loading older mail\u2026"_s;
    QTest::newRow("fresh, empty provider name")
        << std::optional(0.0) << QStringList{} << false << std::optional<QString>(u""_s) << u"Synced with  just now."_s;
    QTest::newRow("fresh, future moment")
        << std::optional(-30.0) << QStringList{} << false << none << u"Synced just now."_s;
    // 899.9 s is 14.998 minutes, cut to 14, so a fresh sentence doesn't reach 15m.
    QTest::newRow("just fresh") << std::optional(899.9) << QStringList{} << false << none << u"Synced 14m ago."_s;
    // Backfill and provider are both set here, yet neither shows in the stale sentence, nor in the
    // alarm one below.
    QTest::newRow("stale") << std::optional(900.0) << QStringList{} << true << gmail << u"Last synced 15m ago."_s;
    QTest::newRow("alarm") << std::optional(1800.0) << QStringList{} << true << gmail
                           << u"Backend sync stalled 30m ago \u2014 try Sync Now."_s;
    // A pending reconnect outranks the 3 h age, which alone would be alarm, and only the first
    // listed provider is named. The next row shows that it needs no sync moment either.
    QTest::newRow("reconnect wins") << std::optional(3 * hour) << QStringList{u"Gmail"_s, u"IMAP"_s} << true << none
                                    << u"Gmail sync failing \u2014 reconnect the account."_s;
    QTest::newRow("reconnect without moment") << std::optional<double>() << QStringList{u"Outlook"_s} << false << none
                                              << u"Outlook sync failing \u2014 reconnect the account."_s;
}

void TstEmailFreshnessPolicy::writesStatusSentence()
{
    QFETCH(std::optional<double>, age);
    QFETCH(QStringList, reconnect);
    QFETCH(bool, backfill);
    QFETCH(std::optional<QString>, provider);
    QFETCH(QString, sentence);
    // A row without an age must reach the policy as a missing moment, not as age zero, which would
    // read as just synced.
    const std::optional<Date> freshAsOf = age ? std::optional(now.addingSeconds(-*age)) : std::nullopt;
    QCOMPARE(EmailFreshnessPolicy::statusMessage(freshAsOf, reconnect, backfill, provider, now), sentence);
}

QTEST_GUILESS_MAIN(TstEmailFreshnessPolicy)
#include "tst_EmailFreshnessPolicy.moc"
