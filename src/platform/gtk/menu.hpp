// SPDX-License-Identifier: MIT
// The standard application menu of the main window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_config.hpp"
#include "core/bridge.hpp"

namespace hottelune::gtk {

/// Builds the French menu bar: "Fichier", "Édition", "Affichage" and "Aide", with the usual
/// GNOME keys. The page's own commands in "Fichier" start disabled. The "Édition" commands act on the view's
/// focused text field, the zoom commands on the view. The config must outlive the window. Answers nullptr
/// when the menu cannot be made.
GtkWidget* create_menu_bar(GtkWindow* window, WebKitWebView* view, const core::app_config* config);

/// Adds the guarded command `menu_state`, with which the page enables the menu items of its own
/// commands ("Nouveau groupe", "Importer un groupe…", "Exporter le groupe…") in the menu bar of
/// `window`. The window must outlive the dispatcher's use of it, as it does the view's.
void add_menu_state_command(core::bridge_dispatcher& dispatcher, GtkWindow* window);

}  // namespace hottelune::gtk
