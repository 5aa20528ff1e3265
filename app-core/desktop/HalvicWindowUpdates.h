#pragma once

namespace halvic {

/// How a window's frames are asked for: called before the application object exists.
class HalvicWindowUpdates
{
public:
    /// A window that asks for its next frame gets it as soon as the event loop is free, instead
    /// of up to 5 ms later: where the window system gives no frame signal (X without a
    /// compositor that sends one), Qt otherwise holds every requested frame back that long to
    /// gather input first, which a list scrolled by ten rows a frame pays on every frame. Frames
    /// are still made only when something changed, and animations keep their own pace. A delay
    /// the user set in the environment (QT_QPA_UPDATE_IDLE_TIME) is kept.
    static void prepareApplication();
};

} // namespace halvic
