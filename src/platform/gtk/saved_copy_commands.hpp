// SPDX-License-Identifier: MIT
// The durable copy's bridge commands, and the export of a file through the save dialog.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/bridge.hpp"

namespace hottelune::gtk {

/// Adds `saved_copy_write`, `saved_copy_read` and `set_aside_write` as guarded commands. They run
/// one at a time, in the order received, on a thread of their own: a flush to the disk may take
/// a while and must not hold up the window, and a later copy must never be overtaken by an
/// earlier one. `root` is the folder of the copies.
void add_saved_copy_commands(core::bridge_dispatcher& dispatcher, const std::string& root);

/// Adds `export_file` as a guarded command: {name, text, title} shows the save dialog with `name`
/// suggested, and writes `text` to the file the user chooses. Answers {saved: true, name} with the
/// name chosen, or {saved: false} when the user cancels. The page never names a folder.
void add_export_command(core::bridge_dispatcher& dispatcher, GtkWindow* window);

}  // namespace hottelune::gtk
