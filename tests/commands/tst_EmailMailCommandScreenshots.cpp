// Renders the operations history and the discard review in the light and the dark theme and
// leaves the pictures under the build folder for a reviewer.
#include "HistoryFixture.h"
#include "tests/support/Screenshots.h"

#include "app-core/theme/HalvicThemeManager.h"

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::test;

// Loads the history view or the discard review from its QML resource once per theme, grabs the
// window and saves the picture. One row of the table is one view in one theme. The theme manager
// is shared by the whole process, so the selection found at the start is kept in m_initial and put
// back after the last row.
class TstEmailMailCommandScreenshots : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_initial = HalvicThemeManager::shared().selection(); }
    void cleanupTestCase() { HalvicThemeManager::shared().select(m_initial); }
    void renders_data();
    void renders();

private:
    HalvicThemeSelection m_initial = HalvicThemeSelection::system;
};

void TstEmailMailCommandScreenshots::renders_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("theme");
    for (const char *view : {"history", "discard-review"}) {
        for (const char *theme : {"light", "dark"})
            QTest::addRow("%s, %s", view, theme) << QString::fromLatin1(view) << QString::fromLatin1(theme);
    }
}

void TstEmailMailCommandScreenshots::renders()
{
    QFETCH(QString, view);
    QFETCH(QString, theme);
    HalvicThemeManager::shared().selectById(theme);

    // Both models are declared before the window, so they are destroyed after it and the QML
    // bindings never outlive the object they read.
    HistoryFixture history;
    auto host = std::make_shared<RecordingDiscardHost>();
    host->connections = {connection(u"acct-9"_s, u"sender@example.com"_s, u"Sender"_s)};
    EmailDraftDiscardReviewViewModel review(sampleReview(), host);
    // The cast gives both arms of the conditional a common pointer type.
    QObject *model = view == u"history"_s ? static_cast<QObject *>(history.history.get()) : &review;

    QQuickView window;
    window.engine()->addImportPath(u"qrc:/"_s);
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(view == u"history"_s ? 660 : 580, view == u"history"_s ? 900 : 600);
    // Initial properties take effect when the root object is created, so they have to be set
    // before setSource().
    window.setInitialProperties({{u"viewModel"_s, QVariant::fromValue(model)}});
    window.setSource(QUrl(view == u"history"_s ? u"qrc:/Halvic/Email/EmailMailCommandHistoryView.qml"_s
                                               : u"qrc:/Halvic/Email/EmailDraftDiscardReviewView.qml"_s));
    QVERIFY2(window.status() == QQuickView::Ready,
             qPrintable(window.errors().isEmpty() ? QString() : window.errors().first().toString()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage image = window.grabWindow();
    // A null image has no pixel to read, so this check comes before the colour comparison.
    QVERIFY(!image.isNull());
    // The sheet is painted in the theme's own background.
    QCOMPARE(image.pixelColor(2, 2).rgb(), HalvicThemeManager::shared().palette().background.rgb());

    // The name joins view and theme, so the first row is saved as "history-light" and no row
    // overwrites another.
    QVERIFY(test::saveArtifact(image, view + u"-"_s + theme));
}

QTEST_MAIN(TstEmailMailCommandScreenshots)
#include "tst_EmailMailCommandScreenshots.moc"
