// SPDX-License-Identifier: MIT
// The native dialog behind message_dialog.
#pragma once

#include <gtk/gtk.h>

#include "core/bridge.hpp"
#include "core/host_commands.hpp"

namespace hottelune::gtk {

/// Shows a modal alert over `parent` and answers `answer` with the label of the button chosen;
/// closing the dialog answers the last label (the cancel one). Returns at once: the answer
/// comes from the dialog's "response" signal, so the window keeps serving other requests.
void show_message_dialog(GtkWindow* parent, const core::dialog_request& request, const core::reply& answer);

}  // namespace hottelune::gtk
