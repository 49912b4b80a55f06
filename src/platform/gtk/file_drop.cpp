// SPDX-License-Identifier: MIT
#include "platform/gtk/file_drop.hpp"

#include <memory>

#include "core/dropped_file.hpp"
#include "platform/gtk/compat.hpp"

namespace hottelune::gtk {

namespace {

// The view fetches a drag's data as soon as the pointer moves over it, before the drop: the last
// file seen is the one a drop event then refers to.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer slot) {
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr || uris[0] == nullptr) return;
    g_autofree gchar* path = g_filename_from_uri(uris[0], nullptr, nullptr);
    if (path == nullptr) return;  // not a local file
    static_cast<std::shared_ptr<core::dropped_file_slot>*>(slot)->get()->offer(path);
}

}  // namespace

std::function<core::result<nlohmann::ordered_json>()> watch_dropped_files(WebKitWebView* view) {
    auto slot = std::make_shared<core::dropped_file_slot>();
    // The signal's copy of the slot lives as long as the view.
    auto* held = new std::shared_ptr<core::dropped_file_slot>(slot);
    g_signal_connect_data(
        view, "drag-data-received", G_CALLBACK(on_drag_data_received), held,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<core::dropped_file_slot>*>(data); },
        G_CONNECT_DEFAULT);
    return [slot] { return slot->take(); };
}

}  // namespace hottelune::gtk
