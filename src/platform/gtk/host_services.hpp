// SPDX-License-Identifier: MIT
// The extension point through which the host's bridge and services join the main view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "core/app_config.hpp"
#include "core/bridge.hpp"
#include "core/result.hpp"

namespace hottelune::gtk {

/// Installs the bridge script and the message handlers of the host services on the main view.
/// Called once, after the view is created and before the interface document is loaded, so that
/// the bridge exists before any script of the document runs. A failure stops the start-up.
/// Answers the table of commands, which the view keeps too: the caller finishes it at exit, so
/// that the copies asked for are written whether or not the view is finalized first.
core::result<std::shared_ptr<core::command_table>> install_host_services(WebKitWebView* view,
                                                                         WebKitUserContentManager* content,
                                                                         GtkWindow* window,
                                                                         const core::app_config& config);

}  // namespace hottelune::gtk
