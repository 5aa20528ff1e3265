/*
 * Exercises NotificationCenter, where an observer registers a name, a context object and a
 * callback, and a post reaches the callback registered for its name. The tests cover filtering by
 * name, the end of delivery once the context is destroyed, and a post from a worker thread, which
 * has to arrive on the thread that runs the test.
 */
#include "foundation/NotificationCenter.h"

#include <QtCore/QThread>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

class TstNotificationCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deliversByNameWithUserInfo();
    void stopsWhenTheContextIsGone();
    void deliversPostsFromOtherThreadsOnTheGuiThread();
};

void TstNotificationCenter::deliversByNameWithUserInfo()
{
    NotificationCenter center;
    QObject context;
    QList<Notification> received;
    center.observe(u"HalvicEmailCommand"_s, &context, [&](const Notification &n) { received.append(n); });
    center.post(u"HalvicEmailOther"_s);
    center.post(u"HalvicEmailCommand"_s, &context, {{u"command"_s, u"archive"_s}});
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].userInfo.value(u"command"_s).toString(), u"archive"_s);
    QCOMPARE(received[0].object.data(), &context);
}

void TstNotificationCenter::stopsWhenTheContextIsGone()
{
    NotificationCenter center;
    int calls = 0;
    {
        QObject context;
        center.observe(u"N"_s, &context, [&](const Notification &) { ++calls; });
        center.post(u"N"_s);
    }
    center.post(u"N"_s);
    QCOMPARE(calls, 1);
}

void TstNotificationCenter::deliversPostsFromOtherThreadsOnTheGuiThread()
{
    NotificationCenter center;
    QObject context;
    QThread *deliveredOn = nullptr;
    center.observe(u"N"_s, &context, [&](const Notification &) { deliveredOn = QThread::currentThread(); });
    std::unique_ptr<QThread> worker(QThread::create([&] { center.post(u"N"_s); }));
    worker->start();
    // wait() blocks this thread without running its event loop, so a delivery queued to it can
    // arrive only while QTRY_COMPARE processes events.
    worker->wait();
    QTRY_COMPARE(deliveredOn, QThread::currentThread());
}

QTEST_GUILESS_MAIN(TstNotificationCenter)
#include "tst_NotificationCenter.moc"
