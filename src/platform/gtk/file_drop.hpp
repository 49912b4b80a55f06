// SPDX-License-Identifier: MIT
// Files dropped on the view: the host keeps the dropped file's path, and the page reads a list
// file through the `dropped_file` command when its drop event comes.
#pragma once

#include <webkit2/webkit2.h>

#include "core/bridge.hpp"

namespace hottelune::gtk {

/// Watches drops on `view` and adds the guarded command `dropped_file` to the dispatcher.
void add_dropped_file_command(core::bridge_dispatcher& dispatcher, WebKitWebView* view);

}  // namespace hottelune::gtk
