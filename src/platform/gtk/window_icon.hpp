// SPDX-License-Identifier: MIT
#pragma once

#include <gtk/gtk.h>

namespace hottelune::gtk {

/// Gives the window the application's 32 × 32 icon, built into the executable.
void set_window_icon(GtkWindow* window);

}  // namespace hottelune::gtk
