// SPDX-License-Identifier: MIT
#include "platform/gtk/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <string>

#include "platform/gtk/automation.hpp"
#include "platform/gtk/host_services.hpp"
#include "platform/gtk/menu.hpp"
#include "platform/gtk/scheme_handler.hpp"
#include "platform/gtk/window_icon.hpp"

namespace hottelune::gtk {

namespace {

constexpr int initial_width = 1280;
constexpr int initial_height = 840;
constexpr int minimum_width = 960;
constexpr int minimum_height = 680;
constexpr const char* window_title = "Hottelune — Tirage au sort de Noël";

int launch_failure(const std::string& why) {
    std::cerr << "erreur au lancement de Hottelune : " << why << std::endl;
    return 1;
}

// Local storage and caches live under the XDG directories named by the application
// identifier, so that what the interface stores survives restarts and stays apart from
// other applications.
WebKitWebContext* create_context(const core::app_config& config) {
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), config.app_id.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), config.app_id.c_str(), nullptr);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

}  // namespace

int run_app(const core::app_config& config, const core::resource_table& resources) {
    g_set_prgname("hottelune");
    g_set_application_name(config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return launch_failure("cannot open the display");

    WebKitWebContext* context = create_context(config);
    if (!context) return launch_failure("cannot create the web context");
    const scheme_settings scheme{&resources, config.service_url};
    register_app_scheme(context, &scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The view is marked as driven by automation only in test builds, where WebDriver needs it.
    auto* view = static_cast<WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                          "user-content-manager", content,
                                                          "is-controlled-by-automation",
                                                          config.automation ? TRUE : FALSE, nullptr));
    if (!view) return launch_failure("cannot create the web view");
    g_object_ref_sink(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return launch_failure("cannot create the main window");
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), initial_width, initial_height);
    GdkGeometry limits{};
    limits.min_width = minimum_width;
    limits.min_height = minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    set_window_icon(GTK_WINDOW(window));

    if (auto installed = install_host_services(view, content, GTK_WINDOW(window), config); !installed) {
        return launch_failure(installed.error());
    }
    if (config.automation) allow_automation(context, view, config);

    GtkWidget* menu = create_menu_bar(GTK_WINDOW(window), view, &config);
    if (!menu) return launch_failure("cannot create the application menu");
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), menu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), layout);

    // The run ends with the window; the page closing itself (or WebDriver ending its session)
    // closes the window.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    webkit_web_view_load_uri(view, core::app_start_url);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();

    g_object_unref(view);
    g_object_unref(content);
    g_object_unref(context);
    return 0;
}

}  // namespace hottelune::gtk
