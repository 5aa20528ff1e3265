#include "EmailFirstScreenFrames.h"

#include "EmailWorkspaceViewModel.h"

#include <QtQuick/QQuickWindow>

#include <memory>
#include <utility>

namespace halvic {

void followFirstScreenFrames(EmailWorkspaceViewModel *workspace, QQuickWindow *window)
{
    // Set when a frame is prepared on the GUI thread (both render loops animate there, before the
    // scene is synchronised) while the whole list's rows are already on the list: a frame swapped
    // after that shows them, whereas one synchronised before the rows came may still report its
    // swap after they did.
    auto wholeListFramePrepared = std::make_shared<bool>(false);
    QObject::connect(
        window, &QQuickWindow::afterAnimating, workspace,
        [workspace, wholeListFramePrepared] {
            if (workspace->awaitsWholeListFrame())
                *wholeListFramePrepared = true;
        },
        Qt::DirectConnection);
    // With the threaded render loop frames are swapped on the render thread: the check and the
    // signal run a turn later on the GUI thread, where the model lives.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, workspace,
        [workspace, wholeListFramePrepared] {
            if (workspace->showsFirstScreenRows())
                workspace->firstScreenShown();
            if (std::exchange(*wholeListFramePrepared, false) && workspace->awaitsWholeListFrame())
                workspace->wholeListShown();
        },
        Qt::QueuedConnection);
}

} // namespace halvic
