// SPDX-License-Identifier: MIT
// The export of a file through the save dialog.
#pragma once

#include <gtk/gtk.h>

#include "core/bridge.hpp"
#include "core/export_file.hpp"

namespace hottelune::gtk {

/// What `export_file` does once its arguments are read: shows the save dialog over `window` with
/// the suggested name, and writes the text to the file the user chooses. Answers {saved: true,
/// name} with the name chosen, or {saved: false} when the user cancels. The page never names a
/// folder.
void show_export_dialog(GtkWindow* window, const core::export_request& request, const core::reply& answer);

}  // namespace hottelune::gtk
