#include "app-core/desktop/HalvicWindowUpdates.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>

using namespace halvic;

namespace {

// Records the order in which its frame and a timer came.
class UpdateWindow : public QWindow
{
public:
    QStringList arrivals;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            arrivals << QStringLiteral("frame");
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
    // Held back as Qt does by default (5 ms), the frame would come after a timer of 3 ms started
    // before it was asked for.
    for (int round = 0; round < 3; ++round) {
        window.arrivals.clear();
        QTimer::singleShot(3, Qt::PreciseTimer, &window, [&window] { window.arrivals << QStringLiteral("timer"); });
        window.requestUpdate();
        QTRY_COMPARE(window.arrivals.size(), 2);
        QCOMPARE(window.arrivals, QStringList({QStringLiteral("frame"), QStringLiteral("timer")}));
    }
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
