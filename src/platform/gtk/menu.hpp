// SPDX-License-Identifier: MIT
// The standard application menu of the main window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include "core/app_config.hpp"

namespace hottelune::gtk {

/// Builds the French menu bar: "Fichier", "Édition", "Affichage" and "Aide", with the usual
/// GNOME keys. The page's own commands in "Fichier" start disabled. The "Édition" commands act on the view's
/// focused text field, the zoom commands on the view. The config must outlive the window. Answers nullptr
/// when the menu cannot be made.
GtkWidget* create_menu_bar(GtkWindow* window, WebKitWebView* view, const core::app_config* config);

/// Enables exactly the menu items of the page's own commands ("Nouveau groupe", "Importer un
/// groupe…", "Exporter le groupe…") named in `available`, in the menu bar of `window`: what the
/// page asks with `menu_state`. Does nothing before the menu bar is made.
void show_menu_state(GtkWindow* window, const std::set<std::string, std::less<>>& available);

}  // namespace hottelune::gtk
