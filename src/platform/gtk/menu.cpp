// SPDX-License-Identifier: MIT
#include "platform/gtk/menu.hpp"

#include <map>
#include <string>

#include "core/page_menu.hpp"
#include "core/zoom_levels.hpp"

namespace hottelune::gtk {

namespace {

struct menu_context {
    GtkWindow* window;
    WebKitWebView* view;
    const core::app_config* config;
    /// The items of the page's own commands, by command name: enabled as the page says.
    std::map<std::string, GtkWidget*, std::less<>> page_items = {};
};

/// The About dialog's logo, among the window icon's images (icons.gresource.xml).
constexpr const char* about_logo_resource = "/app/hottelune/icon-128.png";

/// Where the window keeps its menu_context, for the `menu_state` command.
constexpr const char* context_key = "hottelune-menu-context";

/// One key of a command: shown beside its label when `visible`, otherwise a silent second key.
struct shortcut {
    guint key;
    GdkModifierType modifiers;
    bool visible = true;
};

using command = void (*)(GtkMenuItem*, menu_context*);

GtkWidget* add_submenu(GtkWidget* bar, const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

GtkWidget* add_command(GtkWidget* menu, GtkAccelGroup* accelerators, const char* label,
                       std::initializer_list<shortcut> keys, command handler, menu_context* context) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(handler), context);
    for (const shortcut& key : keys) {
        gtk_widget_add_accelerator(item, "activate", accelerators, key.key, key.modifiers,
                                   key.visible ? GTK_ACCEL_VISIBLE : static_cast<GtkAccelFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

/// Hands the choice of `command` to the page, which carries it out if its screen offers it.
void hand_to_page(menu_context* context, const char* command) {
    const std::string script = core::menu_choice_script(command);
    webkit_web_view_evaluate_javascript(context->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

/// What a page command's key closure needs: the menu's context and the command's name.
struct page_key {
    menu_context* context;
    const char* command;
};

/// A command the page carries out: the item hands its name to the page, and stays disabled until
/// the page says its screen offers it. Its key works as the item's while the item is enabled; while
/// it is disabled (an insensitive item's key goes on to the next handler of that key) the key still
/// reaches the page, which alone knows at once what its screen offers and ignores a command no
/// screen offers. So a key pressed as a screen opens, before the host has heard the new state, is
/// not lost.
void add_page_command(GtkWidget* menu, GtkAccelGroup* accelerators, const char* label, shortcut key,
                      std::string_view name, menu_context* context) {
    GtkWidget* item = add_command(
        menu, accelerators, label, {key},
        +[](GtkMenuItem* chosen, menu_context* c) {
            const auto* command =
                static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "hottelune-command"));
            if (command != nullptr) hand_to_page(c, command);
        },
        context);
    const std::string& stored = context->page_items.emplace(std::string(name), item).first->first;
    g_object_set_data(G_OBJECT(item), "hottelune-command", const_cast<char*>(stored.c_str()));
    gtk_widget_set_sensitive(item, FALSE);
    GClosure* closure = g_cclosure_new(
        G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, page_key* target) -> gboolean {
            hand_to_page(target->context, target->command);
            return TRUE;
        }),
        new page_key{context, stored.c_str()},
        +[](gpointer data, GClosure*) { delete static_cast<page_key*>(data); });
    gtk_accel_group_connect(accelerators, key.key, key.modifiers, static_cast<GtkAccelFlags>(0), closure);
}

void add_separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

void edit(menu_context* context, const char* editing_command) {
    webkit_web_view_execute_editing_command(context->view, editing_command);
}

void show_about(GtkMenuItem*, menu_context* context) {
    const core::app_config& config = *context->config;
    const char* authors[] = {config.maker.c_str(), nullptr};
    const std::string title = "À propos de " + config.product_name;
    const std::string copyright = "© " + config.maker;
    // The logo comes from the executable's own images, as the window icon does: an icon named by
    // the application's id exists only once the application is installed, and the dialog of a
    // build run in place would show a broken image instead.
    g_autoptr(GdkPixbuf) logo = gdk_pixbuf_new_from_resource(about_logo_resource, nullptr);
    gtk_show_about_dialog(context->window, "title", title.c_str(), "program-name",
                          config.product_name.c_str(), "version", config.version.c_str(), "comments",
                          config.description.c_str(), "copyright", copyright.c_str(), "authors", authors,
                          logo != nullptr ? "logo" : "logo-icon-name",
                          logo != nullptr ? static_cast<gpointer>(logo)
                                          : static_cast<gpointer>(const_cast<char*>(config.app_id.c_str())),
                          nullptr);
}

void toggle_full_screen(GtkMenuItem*, menu_context* context) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(context->window));
    const bool full =
        surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (full) {
        gtk_window_unfullscreen(context->window);
    } else {
        gtk_window_fullscreen(context->window);
    }
}

constexpr auto ctrl = GDK_CONTROL_MASK;
constexpr auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto none = static_cast<GdkModifierType>(0);

}  // namespace

GtkWidget* create_menu_bar(GtkWindow* window, WebKitWebView* view, const core::app_config* config) {
    GtkWidget* bar = gtk_menu_bar_new();
    if (!bar) return nullptr;
    // Owned by the menu bar: freed when the bar is destroyed with the window.
    auto* context = new menu_context{window, view, config};
    g_object_set_data_full(G_OBJECT(bar), context_key, context,
                           [](gpointer p) { delete static_cast<menu_context*>(p); });
    // Borrowed by the window for `menu_state`; the bar, and so the context, lives as long.
    g_object_set_data(G_OBJECT(window), context_key, context);
    g_autoptr(GtkAccelGroup) accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);

    // The layout of a GNOME application's menu bar: no application menu, Quit at the end of File.
    GtkWidget* file = add_submenu(bar, "_Fichier");
    add_page_command(file, accelerators, "Nouveau groupe", {GDK_KEY_n, ctrl}, core::new_group_command,
                     context);
    add_page_command(file, accelerators, "Importer un groupe…", {GDK_KEY_o, ctrl}, core::import_group_command,
                     context);
    add_page_command(file, accelerators, "Exporter le groupe…", {GDK_KEY_e, ctrl}, core::export_group_command,
                     context);
    add_separator(file);
    add_command(
        file, accelerators, "Fermer la fenêtre", {{GDK_KEY_w, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { gtk_window_close(c->window); }, context);
    add_separator(file);
    // Quitting ends the run even while the window refuses to close (a dialog is open).
    add_command(
        file, accelerators, "Quitter", {{GDK_KEY_q, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { gtk_widget_destroy(GTK_WIDGET(c->window)); }, context);

    // The editing commands go to the web view, which applies them to its focused field.
    GtkWidget* editing = add_submenu(bar, "É_dition");
    add_command(
        editing, accelerators, "Annuler", {{GDK_KEY_z, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_UNDO); }, context);
    add_command(
        editing, accelerators, "Rétablir", {{GDK_KEY_z, ctrl_shift}},
        +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_REDO); }, context);
    add_separator(editing);
    add_command(
        editing, accelerators, "Couper", {{GDK_KEY_x, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_CUT); }, context);
    add_command(
        editing, accelerators, "Copier", {{GDK_KEY_c, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_COPY); }, context);
    add_command(
        editing, accelerators, "Coller", {{GDK_KEY_v, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_PASTE); }, context);
    add_separator(editing);
    add_command(
        editing, accelerators, "Tout sélectionner", {{GDK_KEY_a, ctrl}},
        +[](GtkMenuItem*, menu_context* c) { edit(c, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, context);

    // Ctrl+plus is Ctrl+Shift+= on many layouts, and Ctrl+= is what people press: both zoom in,
    // as do the keypad's keys.
    GtkWidget* viewing = add_submenu(bar, "_Affichage");
    add_command(
        viewing, accelerators, "Zoom avant",
        {{GDK_KEY_plus, ctrl}, {GDK_KEY_equal, ctrl, false}, {GDK_KEY_KP_Add, ctrl, false}},
        +[](GtkMenuItem*, menu_context* c) {
            webkit_web_view_set_zoom_level(c->view, core::zoom_in(webkit_web_view_get_zoom_level(c->view)));
        },
        context);
    add_command(
        viewing, accelerators, "Zoom arrière", {{GDK_KEY_minus, ctrl}, {GDK_KEY_KP_Subtract, ctrl, false}},
        +[](GtkMenuItem*, menu_context* c) {
            webkit_web_view_set_zoom_level(c->view, core::zoom_out(webkit_web_view_get_zoom_level(c->view)));
        },
        context);
    add_command(
        viewing, accelerators, "Taille normale", {{GDK_KEY_0, ctrl}, {GDK_KEY_KP_0, ctrl, false}},
        +[](GtkMenuItem*, menu_context* c) { webkit_web_view_set_zoom_level(c->view, core::normal_zoom); },
        context);
    add_separator(viewing);
    add_command(viewing, accelerators, "Plein écran", {{GDK_KEY_F11, none}}, toggle_full_screen, context);

    GtkWidget* help = add_submenu(bar, "Ai_de");
    add_command(help, accelerators, ("À propos de " + config->product_name).c_str(), {}, show_about, context);
    return bar;
}

namespace {

/// Why a page command is greyed out, shown over its item: where the command can be found.
const char* unavailable_reason(std::string_view command) {
    if (command == "import_group") return "Un groupe s'importe depuis « Mes groupes ».";
    if (command == "export_group") return "Ouvrez d'abord le groupe à exporter.";
    return nullptr;
}

}  // namespace

void show_menu_state(GtkWindow* window, const std::set<std::string, std::less<>>& available) {
    const auto* context = static_cast<const menu_context*>(g_object_get_data(G_OBJECT(window), context_key));
    if (context == nullptr) return;
    for (const auto& [name, item] : context->page_items) {
        const bool offered = available.count(name) > 0;
        gtk_widget_set_sensitive(item, offered);
        gtk_widget_set_tooltip_text(item, offered ? nullptr : unavailable_reason(name));
    }
}

}  // namespace hottelune::gtk
