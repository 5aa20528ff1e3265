#include "EmailFirstScreenFrames.h"

#include "EmailWorkspaceViewModel.h"

#include <QtQuick/QQuickWindow>

namespace halvic {

void followFirstScreenFrames(EmailWorkspaceViewModel *workspace, QQuickWindow *window)
{
    // With the threaded render loop frames are swapped on the render thread: the check and the
    // signal run a turn later on the GUI thread, where the model lives.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, workspace,
        [workspace] {
            if (workspace->showsFirstScreenRows())
                workspace->firstScreenShown();
        },
        Qt::QueuedConnection);
}

} // namespace halvic
