// SPDX-License-Identifier: MIT
// How the main view paints: chosen once at start-up from the GPU's OpenGL renderer (see
// core/painting_choice.hpp), before the view exists.
#pragma once

#include <webkit2/webkit2.h>

#include "core/painting_choice.hpp"

namespace hottelune::gtk {

/// Chooses the view's painting: asks the graphics driver for its renderer only where a GPU
/// device exists and software rendering was not asked for, so that a computer without one pays
/// nothing for the question. Test builds read a forced choice from HOTTELUNE_AUTOMATION_PAINTING.
core::painting choose_painting();

/// Applies `choice` to the view's settings.
void apply_painting(WebKitSettings* settings, core::painting choice);

}  // namespace hottelune::gtk
