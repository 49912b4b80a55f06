// SPDX-License-Identifier: MIT
// The steps of the View menu's zoom commands.
#pragma once

namespace hottelune::core {

inline constexpr double normal_zoom = 1.0;

/// The next step above `current` (the largest step when already there or beyond). A level
/// between steps, set elsewhere, moves to the nearest step in the asked direction.
double zoom_in(double current);
/// The next step below `current` (the smallest step when already there or below).
double zoom_out(double current);

}  // namespace hottelune::core
