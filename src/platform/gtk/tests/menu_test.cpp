// SPDX-License-Identifier: MIT
// The window's menu bar, built on a real window and web view (under Xvfb): French labels in the
// GNOME layout, the usual keys, and what the keys do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/menu.hpp"

namespace hottelune::gtk {
namespace {

// One menu item as the tests compare it: the menu's title and the item's label, both without
// mnemonic underscores, and the visible shortcut text. The defaulted equality lets a whole menu be
// checked with one EXPECT_EQ.
struct entry {
    std::string menu;
    std::string label;
    std::string keys;  ///< the shortcut shown beside the label, as GTK writes it
    bool operator==(const entry&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print entries in
// failure messages, so a mismatch reads as "Fichier → Quitter [Ctrl+Q]" rather than as raw bytes.
void PrintTo(const entry& e, std::ostream* out) {
    *out << e.menu << " → " << e.label << " [" << e.keys << "]";
}

// Builds the shortcut text from each accelerator closure on the item: it finds the accel group
// that owns the closure, then the key bound to exactly that closure. Only bindings flagged
// GTK_ACCEL_VISIBLE count. Several visible ones are joined with no separator, and an item with
// none gives an empty string, as for the about item.
std::string shown_shortcut(GtkWidget* item) {
    std::string keys;
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* node = closures; node != nullptr; node = node->next) {
        auto* closure = static_cast<GClosure*>(node->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        // gtk_accel_group_find runs the lambda over the group's bindings and returns the first one
        // whose closure is the one being looked at, or null.
        GtkAccelKey* key = gtk_accel_group_find(
            group,
            [](GtkAccelKey*, GClosure* candidate, gpointer wanted) -> gboolean {
                return candidate == wanted;
            },
            closure);
        if (key == nullptr || (key->accel_flags & GTK_ACCEL_VISIBLE) == 0) continue;
        // GTK renders the key in its display form, which is why the expected table writes
        // Control+Shift+z as "Shift+Ctrl+Z".
        g_autofree gchar* label = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
        keys += label;
    }
    // The list holds closures it does not own, so only its nodes are freed.
    g_list_free(closures);
    return keys;
}

// Removes every underscore, not only the mnemonic marker, so "_Fichier" compares as "Fichier". A
// null label becomes an empty string.
std::string without_mnemonic(const char* label) {
    std::string text = label != nullptr ? label : "";
    std::erase(text, '_');
    return text;
}

// Walks the bar's top-level items in order, and within each the children of its submenu, turning
// every item that is not a separator into an entry. The result follows the on-screen order, and
// separators play no part in the comparison.
std::vector<entry> read_menu(GtkWidget* bar) {
    std::vector<entry> entries;
    g_autoptr(GList) titles = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* t = titles; t != nullptr; t = t->next) {
        auto* title = GTK_MENU_ITEM(t->data);
        const std::string menu = without_mnemonic(gtk_menu_item_get_label(title));
        g_autoptr(GList) items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(title)));
        for (GList* i = items; i != nullptr; i = i->next) {
            if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
            auto* item = GTK_WIDGET(i->data);
            entries.push_back(
                {menu, without_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(item))), shown_shortcut(item)});
        }
    }
    return entries;
}

// Each test gets a fresh toplevel window with the menu bar packed above a web view, built by
// create_menu_bar from a fixed configuration.
class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display gtk_init_check fails, and the assertion stops the test with a hint
        // instead of letting it fail later in widget creation.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
        m_config.product_name = "Hottelune";
        m_config.version = "1.0.1";
        m_config.maker = "Ostrevo";
        m_config.app_id = "org.example.tests.hottelune";
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The weak pointer sets m_window to null once the window is destroyed. This is how the
        // Ctrl+W and Ctrl+Q tests see the window go, and why TearDown checks it before destroying.
        g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        m_bar = create_menu_bar(GTK_WINDOW(m_window), m_view, &m_config);
        ASSERT_NE(m_bar, nullptr);
        GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(layout), m_bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(m_view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(m_window), layout);
        // Showing the window and draining pending events realizes every widget before a test reads
        // the menus or presses keys.
        gtk_widget_show_all(m_window);
        while (gtk_events_pending()) gtk_main_iteration();
    }
    void TearDown() override {
        if (m_window != nullptr) gtk_widget_destroy(m_window);
    }

    /// Presses the keys as the window would get them; answers whether a menu command took them.
    bool press(guint key, GdkModifierType modifiers) {
        // Looks the key up in the accel groups attached to the window, as a key press reaching the
        // window would, and returns whether some binding handled it. The drain that follows lets
        // work queued by the command run before the caller checks its effect.
        const bool taken = gtk_accel_groups_activate(G_OBJECT(m_window), key, modifiers);
        while (gtk_events_pending()) gtk_main_iteration();
        return taken;
    }

    // The product name set here is what the about item's label, "À propos de Hottelune", is
    // expected to carry.
    core::app_config m_config;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_bar = nullptr;
};

TEST_F(MenuBar, SpeaksFrenchWithTheGnomeLayoutAndKeys) {
    // The order is part of the check: read_menu yields entries in on-screen order, so a moved item
    // fails the comparison as surely as a renamed one.
    const std::vector<entry> expected = {
        {"Fichier", "Nouveau groupe", "Ctrl+N"},
        {"Fichier", "Importer un groupe…", "Ctrl+O"},
        {"Fichier", "Exporter le groupe…", "Ctrl+E"},
        {"Fichier", "Fermer la fenêtre", "Ctrl+W"},
        {"Fichier", "Quitter", "Ctrl+Q"},
        {"Édition", "Annuler", "Ctrl+Z"},
        {"Édition", "Rétablir", "Shift+Ctrl+Z"},
        {"Édition", "Couper", "Ctrl+X"},
        {"Édition", "Copier", "Ctrl+C"},
        {"Édition", "Coller", "Ctrl+V"},
        {"Édition", "Tout sélectionner", "Ctrl+A"},
        {"Affichage", "Zoom avant", "Ctrl++"},
        {"Affichage", "Zoom arrière", "Ctrl+-"},
        {"Affichage", "Taille normale", "Ctrl+0"},
        {"Affichage", "Plein écran", "F11"},
        {"Aide", "À propos de Hottelune", ""},
    };
    EXPECT_EQ(read_menu(m_bar), expected);
}

TEST_F(MenuBar, ZoomKeysStepTheViewAndComeBackToNormal) {
    struct step {
        guint key;
        GdkModifierType modifiers;
        double zoom;
    };
    // Each row gives the zoom level expected after its key, so the table traces one path. From
    // 1.0, three zoom-ins climb 1.1, 1.25 and 1.5, and two zoom-outs come back down the same
    // levels. Ctrl+0 resets to 1.0, one zoom-out below normal gives 0.9, and keypad 0 resets
    // again. The levels are fixed steps, not a constant factor: 1.1 to 1.25 is not the same ratio
    // as 1.25 to 1.5.
    const step steps[] = {
        {GDK_KEY_plus, GDK_CONTROL_MASK, 1.1},
        {GDK_KEY_equal, GDK_CONTROL_MASK, 1.25},  // Ctrl+= zooms in too, as in every browser
        {GDK_KEY_KP_Add, GDK_CONTROL_MASK, 1.5},
        {GDK_KEY_minus, GDK_CONTROL_MASK, 1.25},
        {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, 1.1},
        {GDK_KEY_0, GDK_CONTROL_MASK, 1.0},
        {GDK_KEY_minus, GDK_CONTROL_MASK, 0.9},
        {GDK_KEY_KP_0, GDK_CONTROL_MASK, 1.0},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(press(s.key, s.modifiers)) << gdk_keyval_name(s.key);
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(m_view), s.zoom) << gdk_keyval_name(s.key);
    }
}

/// The menu item of `bar` labelled `label`, in any of its menus.
GtkMenuItem* find_item(GtkWidget* bar, const std::string& label);

/// Iterates the main loop until `done` holds, or 20 s have passed; answers whether it holds.
template <typename Done>
bool wait_until(Done done) {
    // g_main_context_iteration with TRUE blocks until some source is ready, so the deadline is
    // checked only between dispatches.
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    // Evaluating done once more gives the right answer when the loop left because the deadline
    // passed.
    return done();
}

// The page stands in for the real one: it listens for the hottelune-menu event and writes the
// event's detail into the title, where the test can read what it was handed.
TEST_F(MenuBar, ThePageCommandsKeysReachThePageBeforeItsItemsAreEnabled) {
    // The page writes each command it is handed into its title.
    webkit_web_view_load_html(m_view,
                              "<script>addEventListener('hottelune-menu', (e) => { document.title = "
                              "e.detail; });</script>",
                              "about:blank");
    // Waits for the load so that the listener exists before the first key is pressed.
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(m_view); }));
    const struct {
        guint key;
        const char* command;
        const char* label;
    } commands[] = {{GDK_KEY_n, "new_group", "Nouveau groupe"},
                    {GDK_KEY_o, "import_group", "Importer un groupe…"},
                    {GDK_KEY_e, "export_group", "Exporter le groupe…"}};
    for (const auto& c : commands) {
        // The items wait for the page's word; a key pressed meanwhile is the page's to judge.
        EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(find_item(m_bar, c.label)))) << c.label;
        // The key must be taken by an accelerator even though its item is insensitive, and the
        // title must then become the command's name.
        EXPECT_TRUE(press(c.key, GDK_CONTROL_MASK)) << c.command;
        EXPECT_TRUE(wait_until([&] {
            const char* title = webkit_web_view_get_title(m_view);
            return title != nullptr && std::string(title) == c.command;
        })) << c.command;
    }
}

// Walks the menus the same way as read_menu and matches labels with the underscores removed. The
// first match in bar order wins, and nullptr means no item has that label.
GtkMenuItem* find_item(GtkWidget* bar, const std::string& label) {
    g_autoptr(GList) titles = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* t = titles; t != nullptr; t = t->next) {
        GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
        g_autoptr(GList) items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i != nullptr; i = i->next) {
            if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
            if (without_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) == label)
                return GTK_MENU_ITEM(i->data);
        }
    }
    return nullptr;
}

TEST_F(MenuBar, TheAboutDialogShowsTheApplicationsOwnLogo) {
    // The id names no icon of the theme here, as for any build not installed: the logo must not
    // depend on one.
    GtkMenuItem* about = find_item(m_bar, "À propos de Hottelune");
    ASSERT_NE(about, nullptr);
    // Activating the item and draining events lets the dialog be created and shown. It is then
    // found among the toplevel windows; if there were several about dialogs, the last one in the
    // list would be kept.
    gtk_menu_item_activate(about);
    while (gtk_events_pending()) gtk_main_iteration();
    GtkAboutDialog* dialog = nullptr;
    g_autoptr(GList) windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_ABOUT_DIALOG(w->data)) dialog = GTK_ABOUT_DIALOG(w->data);
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_program_name(dialog), "Hottelune");
    GdkPixbuf* logo = gtk_about_dialog_get_logo(dialog);
    ASSERT_NE(logo, nullptr);
    // A 128 × 128 logo shows that one was set even though the test's application id names no theme
    // icon.
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(logo), 128);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

TEST_F(MenuBar, AGreyedPageCommandSaysWhereItIsFound) {
    GtkWidget* import = GTK_WIDGET(find_item(m_bar, "Importer un groupe…"));
    GtkWidget* exporting = GTK_WIDGET(find_item(m_bar, "Exporter le groupe…"));
    ASSERT_NE(import, nullptr);
    ASSERT_NE(exporting, nullptr);
    // A group's screen: export offered, import not.
    show_menu_state(GTK_WINDOW(m_window), {"new_group", "export_group"});
    EXPECT_FALSE(gtk_widget_get_sensitive(import));
    g_autofree gchar* why = gtk_widget_get_tooltip_text(import);
    EXPECT_STREQ(why, "Un groupe s'importe depuis « Mes groupes ».");
    EXPECT_TRUE(gtk_widget_get_sensitive(exporting));
    // The set has no export_group entry here, and a null tooltip is how the test confirms that no
    // explanation was left on the enabled item.
    EXPECT_EQ(gtk_widget_get_tooltip_text(exporting), nullptr);
    // The groups list: the other way round.
    show_menu_state(GTK_WINDOW(m_window), {"new_group", "import_group"});
    EXPECT_EQ(gtk_widget_get_tooltip_text(import), nullptr);
    g_autofree gchar* export_why = gtk_widget_get_tooltip_text(exporting);
    EXPECT_STREQ(export_why, "Ouvrez d'abord le groupe à exporter.");
}

TEST_F(MenuBar, CtrlWClosesTheWindow) {
    EXPECT_TRUE(press(GDK_KEY_w, GDK_CONTROL_MASK));
    // Null shows the weak pointer fired, meaning Ctrl+W destroyed the window and did more than
    // hide it.
    EXPECT_EQ(m_window, nullptr);
}

TEST_F(MenuBar, CtrlQEndsTheWindowEvenWhenClosingIsRefused) {
    // A window that refuses to close (as while a dialog is open) still goes on Quitter.
    g_signal_connect(m_window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }), nullptr);
    EXPECT_TRUE(press(GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_NE(m_window, nullptr);
    EXPECT_TRUE(press(GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_EQ(m_window, nullptr);
}

}  // namespace
}  // namespace hottelune::gtk
