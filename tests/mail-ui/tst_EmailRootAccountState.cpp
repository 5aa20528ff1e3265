/*
 * Checks three small decisions behind the main window: which account state follows from four
 * flags, whether the root header shows for a destination in that state, and what text the dock
 * badge carries for a count. Each is a table of rows that the matching test fetches and compares
 * with a single call. The header rows take the state as given instead of deriving it from flags,
 * so a failure there points at the header rule alone.
 */
#include "core/mail-ui/EmailDockBadgeFormatter.h"
#include "core/mail-ui/EmailRootAccountState.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

Q_DECLARE_METATYPE(halvic::EmailDestination)
Q_DECLARE_METATYPE(halvic::EmailRootAccountState)

class TstEmailRootAccountState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accountState_data();
    void accountState();
    void headerHidesOnlyOnAllMailWhileSignedIn_data();
    void headerHidesOnlyOnAllMailWhileSignedIn();
    void dockBadgeLabel_data();
    void dockBadgeLabel();
};

void TstEmailRootAccountState::accountState_data()
{
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("expected");
    // The flags stand in the order of the call: authorised, syncing, sign-in available, signed in.
    QTest::newRow("authorised and syncing") << true << true << true << true << u"syncing"_s;
    // Authorisation is enough for "ready", even with no sign-in available and nobody signed in.
    QTest::newRow("authorised without sign-in") << true << false << false << false << u"ready"_s;
    // Syncing counts only once authorised; without that, a signed-in account is "paused" whatever
    // the flag says.
    QTest::newRow("syncing without authorisation is not syncing") << false << true << true << true << u"paused"_s;
    QTest::newRow("signed in, not authorised") << false << false << true << true << u"paused"_s;
    QTest::newRow("signed out") << false << false << true << false << u"signedOut"_s;
    QTest::newRow("no sign-in, no client") << false << false << false << false << u"unavailable"_s;
    // Availability is decided before the signed-in flag, which would otherwise turn this row into
    // "paused".
    QTest::newRow("stale signed-in flag without sign-in") << false << false << false << true << u"unavailable"_s;
}

void TstEmailRootAccountState::accountState()
{
    QFETCH(bool, authorized);
    QFETCH(bool, syncing);
    QFETCH(bool, available);
    QFETCH(bool, signedIn);
    QFETCH(QString, expected);
    // Comparing the raw names lets a failing row print a readable state instead of a number.
    QCOMPARE(toRaw(cloudAccountState(authorized, syncing, available, signedIn)), expected);
}

void TstEmailRootAccountState::headerHidesOnlyOnAllMailWhileSignedIn_data()
{
    QTest::addColumn<EmailDestination>("destination");
    QTest::addColumn<EmailRootAccountState>("state");
    QTest::addColumn<bool>("shows");
    using S = EmailRootAccountState;
    // Only all mail hides the header, and only in ready, syncing or paused; signed out and
    // unavailable bring it back, and the other destinations show it even in a state that hides it
    // here.
    QTest::newRow("all mail, ready") << EmailDestination::allMail << S::ready << false;
    QTest::newRow("all mail, syncing") << EmailDestination::allMail << S::syncing << false;
    QTest::newRow("all mail, paused") << EmailDestination::allMail << S::paused << false;
    QTest::newRow("all mail, signed out") << EmailDestination::allMail << S::signedOut << true;
    QTest::newRow("all mail, unavailable") << EmailDestination::allMail << S::unavailable << true;
    QTest::newRow("calendar, ready") << EmailDestination::calendar << S::ready << true;
    QTest::newRow("settings, paused") << EmailDestination::settings << S::paused << true;
    QTest::newRow("overview, syncing") << EmailDestination::feed << S::syncing << true;
}

void TstEmailRootAccountState::headerHidesOnlyOnAllMailWhileSignedIn()
{
    QFETCH(EmailDestination, destination);
    QFETCH(EmailRootAccountState, state);
    QFETCH(bool, shows);
    QCOMPARE(showsRootHeader(destination, state), shows);
}

void TstEmailRootAccountState::dockBadgeLabel_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("label");
    QTest::newRow("zero") << qint64(0) << QString();
    // A count below zero gets no label, just like zero.
    QTest::newRow("negative") << qint64(-3) << QString();
    QTest::newRow("one") << qint64(1) << u"1"_s;
    // Digits are written plainly: 1234 has no thousands separator, and 100000 below is not
    // shortened.
    QTest::newRow("no grouping") << qint64(1234) << u"1234"_s;
    QTest::newRow("no cap") << qint64(100000) << u"100000"_s;
}

void TstEmailRootAccountState::dockBadgeLabel()
{
    QFETCH(qint64, count);
    QFETCH(QString, label);
    const auto formatted = EmailDockBadgeFormatter::label(count);
    // A null label in the table stands for no badge at all, so an empty text returned for zero
    // would fail here.
    QCOMPARE(formatted.has_value(), !label.isNull());
    if (formatted)
        QCOMPARE(*formatted, label);
}

QTEST_GUILESS_MAIN(TstEmailRootAccountState)
#include "tst_EmailRootAccountState.moc"
