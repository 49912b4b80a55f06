// SPDX-License-Identifier: MIT
// The standard application menu of the main window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_config.hpp"

namespace hottelune::gtk {

/// Builds the French menu bar: "Fichier", "Édition", "Affichage" and "Aide", with the usual
/// GNOME keys. The "Édition" commands act on the view's focused text field, the zoom commands on
/// the view. The config must outlive the window. Answers nullptr when the menu cannot be made.
GtkWidget* create_menu_bar(GtkWindow* window, WebKitWebView* view, const core::app_config* config);

}  // namespace hottelune::gtk
