#include "HalvicSceneBatches.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace halvic {

void HalvicSceneBatches::prepareApplication()
{
    // Each window's renderer reads them as it is made.
    if (!qEnvironmentVariableIsSet("QSG_RENDERER_BATCH_NODE_THRESHOLD"))
        qputenv("QSG_RENDERER_BATCH_NODE_THRESHOLD", QByteArray::number(nodeThreshold));
    if (!qEnvironmentVariableIsSet("QSG_RENDERER_BATCH_VERTEX_THRESHOLD"))
        qputenv("QSG_RENDERER_BATCH_VERTEX_THRESHOLD", QByteArray::number(vertexThreshold));
}

} // namespace halvic
