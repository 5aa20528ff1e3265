// The termination requests as the ordinary quit: a real signal sent to this process reaches the
// event loop as `received`, once per signal, and the earlier handling comes back with its end.
#include "app-core/desktop/HalvicQuitSignals.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <csignal>

#include <unistd.h>

using namespace halvic;

class TstHalvicQuitSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSignalBecomesAQuitRequest_data();
    void aSignalBecomesAQuitRequest();
    void theDefaultHandlingComesBackWithTheInstance();
};

void TstHalvicQuitSignals::aSignalBecomesAQuitRequest_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM, the end of the desktop's session") << int(SIGTERM);
    QTest::newRow("SIGINT, from a terminal") << int(SIGINT);
}

void TstHalvicQuitSignals::aSignalBecomesAQuitRequest()
{
    QFETCH(int, number);
    HalvicQuitSignals quitSignals;
    QVERIFY(quitSignals.isInstalled());
    QSignalSpy received(&quitSignals, &HalvicQuitSignals::received);
    // Sent as from outside: the process survives it and hears of it only on the event loop.
    QCOMPARE(::kill(::getpid(), number), 0);
    QCOMPARE(received.count(), 0);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), number);
    // A second one while quitting is one more request, not a second handler run on the loop.
    QCOMPARE(::kill(::getpid(), number), 0);
    QTRY_COMPARE(received.count(), 2);
}

void TstHalvicQuitSignals::theDefaultHandlingComesBackWithTheInstance()
{
    // Whatever handled the signals before (here the test library's own handler) has them again.
    struct sigaction beforeTerm = {}, beforeInt = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &beforeTerm), 0);
    QCOMPARE(::sigaction(SIGINT, nullptr, &beforeInt), 0);
    {
        HalvicQuitSignals quitSignals;
        struct sigaction during = {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &during), 0);
        QVERIFY(during.sa_handler != beforeTerm.sa_handler);
        // One instance at a time: a second one installs nothing over the first.
        HalvicQuitSignals second;
        QVERIFY(!second.isInstalled());
    }
    struct sigaction afterTerm = {}, afterInt = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &afterTerm), 0);
    QCOMPARE(::sigaction(SIGINT, nullptr, &afterInt), 0);
    QCOMPARE(reinterpret_cast<void *>(afterTerm.sa_handler), reinterpret_cast<void *>(beforeTerm.sa_handler));
    QCOMPARE(reinterpret_cast<void *>(afterInt.sa_handler), reinterpret_cast<void *>(beforeInt.sa_handler));
    // And a new instance can be made again.
    HalvicQuitSignals again;
    QVERIFY(again.isInstalled());
}

QTEST_GUILESS_MAIN(TstHalvicQuitSignals)
#include "tst_HalvicQuitSignals.moc"
