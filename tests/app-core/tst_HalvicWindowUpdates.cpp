#include "app-core/desktop/HalvicWindowUpdates.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <limits>

using namespace halvic;

namespace {

// Notes when its requested frame came.
class UpdateWindow : public QWindow
{
public:
    QElapsedTimer sinceRequest;
    qint64 frameAfterNs = -1;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && frameAfterNs < 0)
            frameAfterNs = sinceRequest.nsecsElapsed();
        return QWindow::event(event);
    }
};

} // namespace

class TstHalvicWindowUpdates : public QObject
{
    Q_OBJECT
public:
    // As the application's main does, before the application object exists.
    static void initMain() { HalvicWindowUpdates::prepareApplication(); }

private Q_SLOTS:
    void requestedFrameComesBeforeAShortTimer();
    void delayFromTheEnvironmentIsKept();
};

void TstHalvicWindowUpdates::requestedFrameComesBeforeAShortTimer()
{
    UpdateWindow window;
    window.create();
    // Held back as Qt does by default, a requested frame comes 5 ms after it was asked for at the
    // soonest, however idle the loop. Without the hold the fastest of a few frames comes well
    // within 3 ms; a busy machine can only delay some of them, so the fastest is what is compared.
    qint64 fastestNs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 10; ++round) {
        window.frameAfterNs = -1;
        window.sinceRequest.start();
        window.requestUpdate();
        QTRY_VERIFY(window.frameAfterNs >= 0);
        fastestNs = std::min(fastestNs, window.frameAfterNs);
    }
    QVERIFY2(fastestNs < 3'000'000,
             qPrintable(QStringLiteral("fastest frame after %1 ms").arg(double(fastestNs) / 1e6)));
}

void TstHalvicWindowUpdates::delayFromTheEnvironmentIsKept()
{
    const QByteArray before = qgetenv("QT_QPA_UPDATE_IDLE_TIME");
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "7");
    HalvicWindowUpdates::prepareApplication();
    QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray("7"));
    qputenv("QT_QPA_UPDATE_IDLE_TIME", before);
}

QTEST_MAIN(TstHalvicWindowUpdates)
#include "tst_HalvicWindowUpdates.moc"
