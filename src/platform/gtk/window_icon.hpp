// SPDX-License-Identifier: MIT
#pragma once

#include <gtk/gtk.h>

namespace hottelune::gtk {

/// Gives the window the application's icon in every size built into the executable, 16 to 256 px.
void set_window_icon(GtkWindow* window);

}  // namespace hottelune::gtk
