// SPDX-License-Identifier: MIT
#include "platform/gtk/window_icon.hpp"

#include <array>
#include <string>

namespace hottelune::gtk {

void set_window_icon(GtkWindow* window) {
    // The images live in the executable's GResource bundle (icons.gresource.xml). The window
    // system picks the size it draws: a task bar wants 16 or 32, a switcher 64 or more.
    constexpr std::array sizes = {16, 32, 48, 64, 128, 256};
    g_autolist(GdkPixbuf) icons = nullptr;
    for (const int size : sizes) {
        const std::string path = "/app/hottelune/icon-" + std::to_string(size) + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
            icons = g_list_append(icons, icon);
    }
    if (icons == nullptr) return;
    gtk_window_set_icon_list(window, icons);
    gtk_window_set_default_icon_list(icons);
}

}  // namespace hottelune::gtk
