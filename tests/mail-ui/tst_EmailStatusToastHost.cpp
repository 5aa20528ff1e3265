/*
 * Exercises a toast host through its public calls, with dismiss intervals of 100 to 300 ms where a
 * test waits on the clock. Events go in as maps through present, and the tests read back shown,
 * message and undoLabel and count the announcement and undoRequested signals with spies. What
 * makes an event new is its id, not its text. Hiding depends on a running event loop, so tests
 * that expect it wait with qWaitFor or QTRY instead of sleeping.
 */
#include "core/mail-ui/EmailStatusToastHost.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Builds the event map that present and prime take. The undoLabel key is left out when the label
// is empty, so such an event has no such key at all instead of an empty value.
QVariantMap toast(const QString &id, const QString &message, const QString &undoLabel = {})
{
    QVariantMap e{{u"id"_s, id}, {u"message"_s, message}, {u"postedAt"_s, 1.0}};
    if (!undoLabel.isEmpty())
        e.insert(u"undoLabel"_s, undoLabel);
    return e;
}

} // namespace

class TstEmailStatusToastHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsEachNewEventForItsPeriod();
    void sameEventAgainChangesNothing();
    void clearingLeavesTheToastUntilItsEnd();
    void eventPresentAtFirstShowIsNotShown();
    void undoHidesAtOnceAndAsksOnce();
    void eventWithoutUndoLabelOffersNoUndo();
    void disappearingStopsTheTimer();
};

void TstEmailStatusToastHost::showsEachNewEventForItsPeriod()
{
    EmailStatusToastHost host;
    host.setDismissInterval(300);
    QSignalSpy announced(&host, &EmailStatusToastHost::announcement);
    host.present(toast(u"1"_s, u"Archive requested."_s));
    QTest::qWait(200);
    // A newer event restarts the period: the first timer must not hide it, the toast goes a whole
    // period after the second event (a coarse timer may fire up to 5% early; the clock reads whole
    // milliseconds).
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    host.present(toast(u"2"_s, u"Saved PDF to a.pdf."_s));
    QVERIFY(host.shown());
    QCOMPARE(host.message(), u"Saved PDF to a.pdf."_s);
    QVERIFY(QTest::qWaitFor([&host] { return !host.shown(); }, 2000));
    // The first timer was due about 100 ms after the second event (300 less the 200 waited), so a
    // reading that short would fail here. 5% early on 300 ms is 285, and 270 leaves some room
    // below that.
    QCOMPARE_GE(sinceSecond.elapsed(), 270);
    QCOMPARE(announced.count(), 2);
    QCOMPARE(announced.at(1).at(0).toString(), u"Saved PDF to a.pdf."_s);
}

void TstEmailStatusToastHost::sameEventAgainChangesNothing()
{
    EmailStatusToastHost host;
    QSignalSpy announced(&host, &EmailStatusToastHost::announcement);
    host.present(toast(u"1"_s, u"Archive requested."_s));
    host.present(toast(u"1"_s, u"Archive requested."_s));
    QCOMPARE(announced.count(), 1);
    // Two postings of the same text are two events.
    host.present(toast(u"2"_s, u"Archive requested."_s));
    QCOMPARE(announced.count(), 2);
}

void TstEmailStatusToastHost::clearingLeavesTheToastUntilItsEnd()
{
    EmailStatusToastHost host;
    host.setDismissInterval(200);
    host.present(toast(u"1"_s, u"Archive requested."_s));
    // An empty map means there is no current event. It must neither hide the toast nor stop its
    // timer.
    host.present({});
    QVERIFY(host.shown());
    QTRY_VERIFY_WITH_TIMEOUT(!host.shown(), 2000);
}

void TstEmailStatusToastHost::eventPresentAtFirstShowIsNotShown()
{
    EmailStatusToastHost host;
    const QVariantMap old = toast(u"1"_s, u"Old news."_s);
    // Priming marks the event as already seen, so presenting the same id right after shows
    // nothing, while id 2 is still new.
    host.prime(old);
    host.present(old);
    QVERIFY(!host.shown());
    host.present(toast(u"2"_s, u"New."_s));
    QVERIFY(host.shown());
}

void TstEmailStatusToastHost::undoHidesAtOnceAndAsksOnce()
{
    EmailStatusToastHost host;
    host.setDismissInterval(200);
    QSignalSpy undone(&host, &EmailStatusToastHost::undoRequested);
    host.present(toast(u"1"_s, u"Archived 1 thread."_s, u"Undo Archive"_s));
    QCOMPARE(host.undoLabel(), u"Undo Archive"_s);
    host.undo();
    QVERIFY(!host.shown());
    // The toast is already hidden, so this second call must not emit again; the count below stays
    // at 1.
    host.undo();
    QCOMPARE(undone.count(), 1);
    // The undo's own outcome comes as a new toast with a full period of its own.
    QElapsedTimer sinceOutcome;
    sinceOutcome.start();
    host.present(toast(u"2"_s, u"Restored 1 thread."_s));
    QVERIFY(host.shown());
    QVERIFY(QTest::qWaitFor([&host] { return !host.shown(); }, 2000));
    // 180 is 200 ms less 10%, again below the 5% a coarse timer may be early.
    QCOMPARE_GE(sinceOutcome.elapsed(), 180);
}

void TstEmailStatusToastHost::eventWithoutUndoLabelOffersNoUndo()
{
    EmailStatusToastHost host;
    QSignalSpy undone(&host, &EmailStatusToastHost::undoRequested);
    host.present(toast(u"1"_s, u"Archive requested."_s));
    QVERIFY(host.undoLabel().isEmpty());
    host.undo();
    QVERIFY(host.shown());
    QCOMPARE(undone.count(), 0);
}

void TstEmailStatusToastHost::disappearingStopsTheTimer()
{
    EmailStatusToastHost host;
    host.setDismissInterval(100);
    host.present(toast(u"1"_s, u"Archive requested."_s));
    host.disappeared();
    // A timer started now, a little longer than the period, fires after the toast's own would have.
    bool periodOver = false;
    // The host is the context object, so a timer still pending when the host is destroyed is
    // dropped and cannot write to the dead local.
    QTimer::singleShot(std::chrono::milliseconds(110), &host, [&periodOver] { periodOver = true; });
    QTRY_VERIFY(periodOver);
    // Disappearing stops the countdown but does not hide: shown stays true although the period has
    // passed.
    QVERIFY(host.shown());
}

QTEST_MAIN(TstEmailStatusToastHost)
#include "tst_EmailStatusToastHost.moc"
