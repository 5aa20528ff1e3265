#include "HalvicWindowUpdates.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace halvic {

void HalvicWindowUpdates::prepareApplication()
{
    // Qt reads the delay once, at a window's first update request.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", QByteArrayLiteral("0"));
}

} // namespace halvic
