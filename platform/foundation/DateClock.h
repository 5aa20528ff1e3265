#pragma once

namespace halvic::DateClock {

/// Moves the clock Date::now() reads by `seconds`: for the launch benchmark's start on another day
/// and the tests of it only; the application never calls it.
void setOffset(double seconds);

} // namespace halvic::DateClock
