#pragma once

class QQuickWindow;

namespace halvic {

class EmailWorkspaceViewModel;

/// Tells `workspace` of each frame `window` swaps while the first screen's rows are on the list
/// (EmailWorkspaceViewModel::firstScreenShown()), on the GUI thread whichever thread renders. Both
/// live on the GUI thread; the connection ends with either. Likewise the first frame that shows
/// the whole load's rows (EmailWorkspaceViewModel::wholeListShown()).
void followFirstScreenFrames(EmailWorkspaceViewModel *workspace, QQuickWindow *window);

} // namespace halvic
