// SPDX-License-Identifier: MIT
#include "platform/gtk/window_icon.hpp"

namespace hottelune::gtk {

void set_window_icon(GtkWindow* window) {
    // The icon lives in the executable's GResource bundle (icons.gresource.xml).
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/app/hottelune/icon-32.png", nullptr);
    if (!icon) return;
    gtk_window_set_icon(window, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

}  // namespace hottelune::gtk
