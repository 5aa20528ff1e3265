/*
 * Checks the logic behind the update notice: a reducer that takes the current availability and one
 * event and gives the next availability, a throttle that decides whether another check is due, and
 * the notice state with its texts. Qt Test runs each _data slot before the slot it is named after
 * and then calls that slot once per row. The slots share no state, so each can run alone.
 */
#include "app-core/update/HalvicUpdateAvailability.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

using Availability = HalvicUpdateAvailability;
using Event = HalvicUpdateAvailabilityEvent;
Q_DECLARE_METATYPE(HalvicUpdateAvailability)
Q_DECLARE_METATYPE(HalvicUpdateAvailabilityEvent)

class TstHalvicUpdateNotice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reduce_data();
    void reduce();
    void throttle_data();
    void throttle();
    void noticeTexts();
};

void TstHalvicUpdateNotice::reduce_data()
{
    QTest::addColumn<Availability>("current");
    QTest::addColumn<Event>("event");
    QTest::addColumn<Availability>("expected");
    // Finding the version that is already staged leaves it ready to install. Finding 2.1 with 2.0
    // staged gives up the staged one and goes back to available.
    QTest::newRow("staged, same version found")
        << Availability::readyToInstall(u"2.0"_s) << Event::updateFound(u"2.0"_s)
        << Availability::readyToInstall(u"2.0"_s);
    QTest::newRow("staged, newer found") << Availability::readyToInstall(u"2.0"_s) << Event::updateFound(u"2.1"_s)
                                         << Availability::available(u"2.1"_s);
    // The comparison is by text, so a found 2.0.0 counts as different from a staged 2.0 and
    // replaces it.
    QTest::newRow("versions compare as text") << Availability::readyToInstall(u"2.0"_s)
                                              << Event::updateFound(u"2.0.0"_s) << Availability::available(u"2.0.0"_s);
    QTest::newRow("none, found") << Availability::none() << Event::updateFound(u"1.1"_s)
                                 << Availability::available(u"1.1"_s);
    QTest::newRow("available, nothing found")
        << Availability::available(u"1.1"_s) << Event::noUpdateFound() << Availability::none();
    // A check that finds nothing clears a version that was merely available, but not one already
    // staged; that one goes with the installed event in the next row.
    QTest::newRow("staged, nothing found")
        << Availability::readyToInstall(u"1.1"_s) << Event::noUpdateFound() << Availability::readyToInstall(u"1.1"_s);
    QTest::newRow("staged, installed") << Availability::readyToInstall(u"1.1"_s) << Event::sessionInstalled()
                                       << Availability::none();
    QTest::newRow("none, staged") << Availability::none() << Event::updateStaged(u"3.0"_s)
                                  << Availability::readyToInstall(u"3.0"_s);
    // The version comes from the event: available 3.0 followed by staged 3.1 is ready to install
    // as 3.1.
    QTest::newRow("available, staged") << Availability::available(u"3.0"_s) << Event::updateStaged(u"3.1"_s)
                                       << Availability::readyToInstall(u"3.1"_s);
}

void TstHalvicUpdateNotice::reduce()
{
    QFETCH(Availability, current);
    QFETCH(Event, event);
    QFETCH(Availability, expected);
    const Availability next = Availability::reduce(current, event);
    QCOMPARE(int(next.kind), int(expected.kind));
    QCOMPARE(next.version, expected.version);
}

void TstHalvicUpdateNotice::throttle_data()
{
    QTest::addColumn<std::optional<double>>("secondsAgo"); // none: never checked
    QTest::addColumn<bool>("expected");
    QTest::newRow("never checked") << std::optional<double>() << true;
    // The limit is inclusive: with an interval of 900, an age of 900 allows the check and 899.9
    // does not.
    QTest::newRow("exactly the interval") << std::optional<double>(900) << true;
    QTest::newRow("just short") << std::optional<double>(899.9) << false;
    QTest::newRow("long ago") << std::optional<double>(86400) << true;
    // A last check later than now, as after the clock was set back, has a negative age and so does
    // not allow a check.
    QTest::newRow("in the future") << std::optional<double>(-10) << false;
}

void TstHalvicUpdateNotice::throttle()
{
    QFETCH(std::optional<double>, secondsAgo);
    QFETCH(bool, expected);
    // A fixed time keeps the rows independent of the real clock.
    const Date now(800'000'000);
    // Each row gives an age, so the last check is now minus that age: 900 becomes 799'999'100, and
    // -10 becomes 800'000'010, ahead of now.
    const std::optional<Date> last = secondsAgo ? std::optional<Date>(now.addingSeconds(-*secondsAgo)) : std::nullopt;
    QCOMPARE(HalvicUpdateCheckThrottle{900}.shouldCheck(now, last), expected);
}

void TstHalvicUpdateNotice::noticeTexts()
{
    // With no update there is no notice at all, rather than one with empty texts.
    QVERIFY(!HalvicUpdateNoticeState::fromAvailability(Availability::none()));
    const auto staged = HalvicUpdateNoticeState::fromAvailability(Availability::readyToInstall(u"2.0"_s));
    QVERIFY(staged && staged->isReadyToInstall);
    QCOMPARE(staged->label(), u"Update ready \u2014 Restart"_s);
    // The label has 22 characters; the dash takes three bytes in UTF-8 and the other 21 take one
    // each, which makes 24. A dash garbled by a wrong source encoding would change the count.
    QCOMPARE(staged->label().toUtf8().size(), 24);
    const auto available = HalvicUpdateNoticeState::fromAvailability(Availability::available(u"2.4.0"_s));
    QVERIFY(available && !available->isReadyToInstall);
    QCOMPARE(available->label(), u"Update available"_s);
    QCOMPARE(available->accessibilityLabel(), u"Update available, version 2.4.0"_s);
    QCOMPARE(available->helpText(), u"Version 2.4.0"_s);
}

QTEST_GUILESS_MAIN(TstHalvicUpdateNotice)
#include "tst_HalvicUpdateNotice.moc"
