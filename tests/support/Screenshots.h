#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>

class QQuickWindow;

namespace halvic::test {

/// Writes `image` to build/<preset>/artifacts/<name>.png; false when it is null or was not written.
bool saveArtifact(const QImage &image, const QString &name);

/// Grabs `window` once its last change is painted and writes it as saveArtifact() does; the image
/// grabbed, null when none was.
QImage saveWindowShot(QQuickWindow *window, const QString &name);

} // namespace halvic::test
