// SPDX-License-Identifier: MIT
#include "platform/gtk/menu.hpp"

namespace hottelune::gtk {

namespace {

struct menu_context {
    GtkWindow* window;
    WebKitWebView* view;
    const core::app_config* config;
};

GtkWidget* add_submenu(GtkWidget* bar, const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_label(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

template <class Handler>
GtkWidget* add_command(GtkWidget* menu, GtkAccelGroup* accelerators, const char* label, guint key,
                       GdkModifierType modifiers, Handler handler, menu_context* context) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(handler), context);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

void edit(menu_context* context, const char* command) {
    webkit_web_view_execute_editing_command(context->view, command);
}

void show_about(GtkMenuItem*, menu_context* context) {
    const core::app_config& config = *context->config;
    const char* authors[] = {config.maker.c_str(), nullptr};
    gtk_show_about_dialog(context->window, "program-name", config.product_name.c_str(), "version",
                          config.version.c_str(), "comments", config.description.c_str(), "copyright",
                          ("© " + config.maker).c_str(), "authors", authors, "logo-icon-name",
                          config.app_id.c_str(), nullptr);
}

constexpr auto ctrl = GDK_CONTROL_MASK;
constexpr auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto none = static_cast<GdkModifierType>(0);

}  // namespace

GtkWidget* create_menu_bar(GtkWindow* window, WebKitWebView* view, const core::app_config* config) {
    // Owned by the menu bar: freed when the bar is destroyed with the window.
    auto* context = new menu_context{window, view, config};
    GtkWidget* bar = gtk_menu_bar_new();
    if (!bar) {
        delete context;
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(bar), "hottelune-menu-context", context,
                           [](gpointer p) { delete static_cast<menu_context*>(p); });
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    g_object_unref(accelerators);

    GtkWidget* app = add_submenu(bar, config->product_name.c_str());
    add_command(app, accelerators, ("About " + config->product_name).c_str(), 0, none, show_about, context);
    add_separator(app);
    add_command(app, accelerators, ("Hide " + config->product_name).c_str(), 0, none,
                +[](GtkMenuItem*, menu_context* c) { gtk_window_iconify(c->window); }, context);
    add_separator(app);
    add_command(app, accelerators, ("Quit " + config->product_name).c_str(), GDK_KEY_q, ctrl,
                +[](GtkMenuItem*, menu_context* c) { gtk_widget_destroy(GTK_WIDGET(c->window)); }, context);

    GtkWidget* file = add_submenu(bar, "File");
    add_command(file, accelerators, "Close Window", GDK_KEY_w, ctrl,
                +[](GtkMenuItem*, menu_context* c) { gtk_window_close(c->window); }, context);

    // The editing commands go to the web view, which applies them to its focused field.
    GtkWidget* editing = add_submenu(bar, "Edit");
    add_command(editing, accelerators, "Undo", GDK_KEY_z, ctrl,
                +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_UNDO); }, context);
    add_command(editing, accelerators, "Redo", GDK_KEY_z, ctrl_shift,
                +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_REDO); }, context);
    add_separator(editing);
    add_command(editing, accelerators, "Cut", GDK_KEY_x, ctrl,
                +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_CUT); }, context);
    add_command(editing, accelerators, "Copy", GDK_KEY_c, ctrl,
                +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_COPY); }, context);
    add_command(editing, accelerators, "Paste", GDK_KEY_v, ctrl,
                +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_PASTE); }, context);
    add_command(editing, accelerators, "Select All", GDK_KEY_a, ctrl,
                +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, context);

    GtkWidget* viewing = add_submenu(bar, "View");
    add_command(viewing, accelerators, "Toggle Full Screen", GDK_KEY_F11, none,
                +[](GtkMenuItem*, menu_context* c) {
                    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(c->window));
                    const bool full = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
                    if (full) {
                        gtk_window_unfullscreen(c->window);
                    } else {
                        gtk_window_fullscreen(c->window);
                    }
                },
                context);

    GtkWidget* windows = add_submenu(bar, "Window");
    add_command(windows, accelerators, "Minimize", 0, none,
                +[](GtkMenuItem*, menu_context* c) { gtk_window_iconify(c->window); }, context);
    add_command(windows, accelerators, "Zoom", 0, none,
                +[](GtkMenuItem*, menu_context* c) {
                    if (gtk_window_is_maximized(c->window)) {
                        gtk_window_unmaximize(c->window);
                    } else {
                        gtk_window_maximize(c->window);
                    }
                },
                context);

    GtkWidget* help = add_submenu(bar, "Help");
    add_command(help, accelerators, (config->product_name + " Help").c_str(), 0, none, show_about, context);
    return bar;
}

}  // namespace hottelune::gtk
