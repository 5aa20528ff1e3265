#include "JournalQmlFixtures.h"

#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

class QmlTestSetup : public QObject
{
    Q_OBJECT
public:
    QmlTestSetup() { QtWebEngineQuick::initialize(); }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        halvic::test::JournalQmlFixtures::registerIn(engine);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(halvic, QmlTestSetup)

#include "QmlTestMain.moc"
