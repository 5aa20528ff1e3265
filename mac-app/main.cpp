#include "EmailMacApp.h"
#include "app-core/desktop/HalvicHeap.h"
#include "app-core/desktop/HalvicSceneBatches.h"
#include "app-core/desktop/HalvicWindowUpdates.h"
#include "app-core/desktop/HalvicWorkerThreads.h"
#include "app-core/theme/HalvicThemeManager.h"
#include "core/reading/EmailMailWebEngine.h"
#include "foundation/Bundle.h"

#include <QtCore/QScopeGuard>
#include <QtWidgets/QApplication>

int main(int argc, char *argv[])
{
    // Before any other thread exists.
    halvic::HalvicHeap::prepareApplication();
    // The web engine must be set up before the application object exists.
    halvic::EmailMailWebEngine::prepareApplication(halvic::EmailMailWebEngine::SharedContext::madeBeforeFirstWindow);
    // So are the pace of the windows' frames and how their scenes are batched.
    halvic::HalvicWindowUpdates::prepareApplication();
    halvic::HalvicSceneBatches::prepareApplication();
    QApplication application(argc, argv);
    // OpenGL is set up while the stored mail's read starts; the main window waits for it.
    halvic::EmailMailWebEngine::startSharedContext();
    halvic::HalvicWorkerThreads::limitPool();
    QApplication::setOrganizationName(QStringLiteral("Halvic"));
    QApplication::setApplicationName(QStringLiteral("halvic-email"));
    QApplication::setApplicationDisplayName(QStringLiteral("halvic email"));
    // Shown in Help > About.
    const halvic::Bundle &bundle = halvic::Bundle::main();
    if (!bundle.shortVersion().isEmpty())
        QApplication::setApplicationVersion(bundle.buildVersion().isEmpty()
                                                ? bundle.shortVersion()
                                                : bundle.shortVersion() + u" (" + bundle.buildVersion() + u')');

    // The stored theme and the desktop's light or dark look apply before the first window paints.
    halvic::HalvicThemeManager::shared().bootstrap();

    halvic::EmailMacApp app(QApplication::arguments());
    // One instance per user: a second start hands its sign-in callback over and ends.
    if (app.handOffToRunningInstance())
        return 0;
    // The fonts load on the pool while the window is made, and are done before the application
    // object goes.
    QFuture<void> fonts = halvic::HalvicThemeManager::loadFontsInBackground();
    const auto fontsLoaded = qScopeGuard([&fonts] { fonts.waitForFinished(); });
    if (!app.start())
        return 1;
    return QApplication::exec();
}
