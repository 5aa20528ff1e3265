#include "EmailMacApp.h"
#include "app-core/theme/HalvicThemeManager.h"

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QtWidgets/QApplication>

int main(int argc, char *argv[])
{
    // The web engine must be set up before the application object exists.
    QtWebEngineQuick::initialize();
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvic"));
    QApplication::setApplicationName(QStringLiteral("halvic-email"));
    QApplication::setApplicationDisplayName(QStringLiteral("halvic email"));

    // The stored theme and the desktop's light or dark look apply before the first window paints.
    halvic::HalvicThemeManager::shared().bootstrap();

    halvic::EmailMacApp app(QApplication::arguments());
    if (!app.start())
        return 1;
    return QApplication::exec();
}
