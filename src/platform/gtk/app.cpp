// SPDX-License-Identifier: MIT
#include "platform/gtk/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <string>

#include "core/host_commands.hpp"
#include "core/navigation_policy.hpp"
#include "platform/gtk/automation.hpp"
#include "platform/gtk/compat.hpp"
#include "platform/gtk/host_services.hpp"
#include "platform/gtk/menu.hpp"
#include "platform/gtk/navigation.hpp"
#include "platform/gtk/owned.hpp"
#include "platform/gtk/painting.hpp"
#include "platform/gtk/scheme_handler.hpp"
#include "platform/gtk/window_icon.hpp"

namespace hottelune::gtk {

namespace {

#ifdef HOTTELUNE_AUTOMATION
/// Test builds only: one more origin the view may show, so that a test can put a foreign page
/// in the window and check that the host answers it nothing.
constexpr const char* shown_origin_variable = "HOTTELUNE_AUTOMATION_SHOWN_ORIGIN";
#endif

/// What the running application holds. Lives on run_app's stack for the whole run.
struct app_state {
    const core::app_config* config;
    const core::resource_table* resources;
    scheme_settings scheme;
    /// The one main window once made; the second launch presents it.
    GtkWindow* window = nullptr;
    /// Why the start-up failed, reported once the loop ends; empty when it did not.
    std::string failure;
    /// The bridge's commands, finished once the loop ends.
    std::shared_ptr<core::command_table> commands = nullptr;
};

// Local storage and caches live under the XDG directories named by the application
// identifier, so that what the interface stores survives restarts and stays apart from
// other applications.
WebKitWebContext* create_context(const core::app_config& config) {
    g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), config.app_id.c_str(), nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), config.app_id.c_str(), nullptr);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    if (context != nullptr) webkit_web_context_set_preferred_languages(context, core::page_languages);
    return context;
}

core::result<core::navigation_policy> make_navigation_policy(const core::app_config& config) {
    auto policy = core::navigation_policy::create(config.origin, {config.download_url, config.site_url});
    if (!policy) return policy;
#ifdef HOTTELUNE_AUTOMATION
    if (const gchar* extra = g_getenv(shown_origin_variable); extra != nullptr && *extra != '\0') {
        if (const core::status added = policy.value().also_show(extra); !added)
            return core::fail(added.error());
    }
#endif
    return policy;
}

/// Makes the main window with its menu and view and loads "/". Answers an error text when a part
/// cannot be made; the window, once shown, belongs to the application.
core::status open_main_window(GtkApplication* application, app_state& state) {
    const core::app_config& config = *state.config;
    // Before the engine touches the graphics stack, which the choice may ask about.
    const core::painting painting = choose_painting();
    g_autoptr(WebKitWebContext) context = create_context(config);
    if (!context) return core::fail("cannot create the web context");
    register_app_scheme(context, &state.scheme);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    // The view is marked as driven by automation only in test builds, where WebDriver needs it.
    g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr)));
    if (!view) return core::fail("cannot create the web view");
    apply_painting(webkit_web_view_get_settings(view), painting);
    auto policy = make_navigation_policy(config);
    if (!policy) return core::fail("navigation policy: " + policy.error());
    guard_navigation(view, std::move(policy).value());

    // Destroyed on every failure below; kept once the window is shown.
    toplevel_under_construction building(gtk_application_window_new(application));
    if (!building) return core::fail("cannot create the main window");
    GtkWidget* window = building.get();
    // The bridge labels every message with the window's name, and the permissions grant this one.
    gtk_widget_set_name(window, std::string(core::main_window_label).c_str());
    gtk_window_set_title(GTK_WINDOW(window), core::main_window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), core::main_window_initial_size.width,
                                core::main_window_initial_size.height);
    GdkGeometry limits{};
    limits.min_width = core::main_window_minimum_size.width;
    limits.min_height = core::main_window_minimum_size.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    set_window_icon(GTK_WINDOW(window));

    auto installed = install_host_services(view, content, GTK_WINDOW(window), config);
    if (!installed) return core::fail(installed.error());
    state.commands = std::move(installed).value();
    if (config.automation) allow_automation(context, view, config);

    GtkWidget* menu = create_menu_bar(GTK_WINDOW(window), view, &config);
    if (!menu) return core::fail("cannot create the application menu");
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), menu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), layout);

    // The run ends with the window (the application holds nothing else); the page closing
    // itself, or WebDriver ending its session, closes the window.
    building.keep();
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    state.window = GTK_WINDOW(window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, app_state* s) { s->window = nullptr; }),
                     &state);

    webkit_web_view_load_uri(view, core::app_start_url);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    return {};
}

void on_activate(GtkApplication* application, app_state* state) {
    // A later launch reaches the running instance here: it shows the same window again, and
    // nothing else, so that one process alone ever writes the stored groups.
    if (state->window != nullptr) {
        gtk_window_present(state->window);
        return;
    }
    if (const core::status opened = open_main_window(application, *state); !opened) {
        state->failure = opened.error();
        g_application_quit(G_APPLICATION(application));
    }
}

int launch_failure(const std::string& why) {
    std::cerr << "erreur au lancement de Hottelune : " << why << std::endl;
    return 1;
}

}  // namespace

int run_app(const core::app_config& config, const core::resource_table& resources) {
    g_set_prgname("hottelune");
    g_set_application_name(config.product_name.c_str());
    // Checked here, so that a missing display is reported in our words instead of GTK's exit.
    if (!gtk_init_check(nullptr, nullptr)) return launch_failure("cannot open the display");
    // The page is dark: the menu bar and the dialogs follow.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // One instance per session: the identifier is the name on the session bus, and a second
    // launch only asks the first to present its window, then ends without reading any storage.
    g_autoptr(GtkApplication) application =
        gtk_application_new(config.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (!application) return launch_failure("invalid application identifier " + config.app_id);
    app_state state{&config, &resources, scheme_settings{&resources, config.service_url}, nullptr, {}};
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &state);
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    // Whether or not the view went first: the copies already asked for reach the disk, and no
    // worker is left running.
    if (state.commands) state.commands->finish();
    if (!state.failure.empty()) return launch_failure(state.failure);
    return status;
}

}  // namespace hottelune::gtk
