#pragma once

namespace halvic {

/// How Qt Quick groups what a window draws into draw calls: set before the first window exists.
class HalvicSceneBatches
{
public:
    /// A moving part of a window (a list's rows as they scroll) is drawn in the window's own
    /// coordinates, its items merged into a few draw calls, unless it holds more than
    /// `nodeThreshold` drawn items or `vertexThreshold` vertices. Qt's own bounds (64 items, 1,024
    /// vertices) give a list of a few dozen rows coordinates of its own, starting at its first
    /// row; past a million pixels of them (row 13,889 of 72 pixels) Qt no longer merges anything
    /// in it for want of float precision, and draws each text of each row on its own. Bounds the
    /// user set in the environment are kept.
    static void prepareApplication();

    static constexpr int nodeThreshold = 1024;
    static constexpr int vertexThreshold = 32768;
};

} // namespace halvic
