#include "core/mail-ui/EmailStatusToastHost.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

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
    QElapsedTimer clock;
    clock.start();
    host.present(toast(u"1"_s, u"Archive requested."_s));
    QTest::qWait(200);
    // A newer event restarts the period: the first timer must not hide it.
    host.present(toast(u"2"_s, u"Saved PDF to a.pdf."_s));
    QTest::qWait(200);
    QVERIFY(host.shown());
    QCOMPARE(host.message(), u"Saved PDF to a.pdf."_s);
    QTRY_VERIFY_WITH_TIMEOUT(!host.shown(), 2000);
    QVERIFY(clock.elapsed() >= 500);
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
    host.present({});
    QVERIFY(host.shown());
    QTRY_VERIFY_WITH_TIMEOUT(!host.shown(), 2000);
}

void TstEmailStatusToastHost::eventPresentAtFirstShowIsNotShown()
{
    EmailStatusToastHost host;
    const QVariantMap old = toast(u"1"_s, u"Old news."_s);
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
    host.undo();
    QCOMPARE(undone.count(), 1);
    // The undo's own outcome comes as a new toast with a full period of its own.
    host.present(toast(u"2"_s, u"Restored 1 thread."_s));
    QVERIFY(host.shown());
    QTest::qWait(100);
    QVERIFY(host.shown());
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
    QTest::qWait(300);
    QVERIFY(host.shown());
}

QTEST_MAIN(TstEmailStatusToastHost)
#include "tst_EmailStatusToastHost.moc"
