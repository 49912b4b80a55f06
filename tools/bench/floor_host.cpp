// SPDX-License-Identifier: MIT
// hottelune_floor: the smallest WebKitGTK host, against which the benchmark sets the application.
// One window of the application's size, one custom scheme serving one small page with a content
// security policy, and the page writes one local-storage item, then marks itself ready. It allows
// WebDriver automation, so that the benchmark starts and watches it exactly as it does the
// application. Nothing of the application is in it.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// This scheme is registered and marked secure in main, and start_url points into it.
constexpr const char* scheme = "floor";
constexpr const char* start_url = "floor://page/";
// WebKitWebDriver matches its capabilities' browserName against this name.
constexpr const char* automation_name = "hottelune-floor";

// page() embeds these exact bytes and content_policy() hashes them. The digest therefore follows
// any edit, but only if the script stays a single constant. The data-ready flag is what the
// benchmark's readiness check waits for.
constexpr const char* script =
    "localStorage.setItem(\"floor\", String(Date.now()));"
    "document.getElementById(\"state\").textContent = \"Prêt\";"
    "document.body.dataset.ready = \"1\";";

std::string page() {
    return std::string(
               "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Plancher</title>"
               "</head><body><h1 id=\"state\">…</h1><script>") +
           script + "</script></body></html>";
}

// The policy allows exactly the page's inline script, by its SHA-256 digest.
std::string content_policy() {
    // The digest covers the script text alone, without the surrounding script tags, which is what
    // a hash source in the policy must match.
    g_autoptr(GChecksum) sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(script),
                      static_cast<gssize>(std::char_traits<char>::length(script)));
    // SHA-256 yields 32 bytes, and base64 turns them into 44 characters. length is in-out: it
    // holds the buffer size going in and the bytes written coming out.
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_autofree gchar* encoded = g_base64_encode(digest, length);
    return std::string("default-src 'none'; script-src 'sha256-") + encoded + "'";
}

// Every request to the scheme, whatever its path, gets the same page, and the policy is recomputed
// for each request.
void on_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string body = page();
    g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
    soup_message_headers_append(headers, "Content-Security-Policy", content_policy().c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The view already in the window is handed to the automation session instead of a new one, so
// WebDriver drives the window that is on screen.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

// The name set here is what WebKitWebDriver compares with the browserName capability; without it,
// session creation finds no matching browser.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation_name);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

}  // namespace

int main() {
    // This fails when no display can be opened, for example outside Xvfb.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "hottelune_floor: cannot open the display\n");
        return 1;
    }
    // Under the benchmark, XDG_DATA_HOME and XDG_CACHE_HOME point to a fresh home for each
    // session, so local storage starts empty on every run.
    g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), "hottelune-floor", nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "hottelune-floor", nullptr);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_register_uri_scheme(context, scheme, on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme);

    // The web view starts floating. ref_sink gives this function a real reference, which g_autoptr
    // releases, while the window's container takes its own.
    g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr)));
    // Automation must be allowed on the context before WebKitWebDriver can start a session, and
    // automation-started then fires once per session.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Plancher");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // When the page or the automation session closes the view, the window is destroyed. That quits
    // gtk_main, so the process exits, which the benchmark waits for after deleting its session.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    webkit_web_view_load_uri(view, start_url);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
