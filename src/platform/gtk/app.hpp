// SPDX-License-Identifier: MIT
// The GTK host: the main window with its menu and web view, run until the window closes.
#pragma once

#include "core/app_config.hpp"
#include "core/resource_table.hpp"

namespace hottelune::gtk {

/// Opens the main window showing the packaged interface at "/" and runs the event loop until
/// the window is closed. When the window or the web view cannot be made, writes
/// "erreur au lancement de Hottelune" and the reason to standard error and answers non-zero.
int run_app(const core::app_config& config, const core::resource_table& resources);

}  // namespace hottelune::gtk
