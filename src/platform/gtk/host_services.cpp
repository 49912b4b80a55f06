// SPDX-License-Identifier: MIT
#include "platform/gtk/host_services.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/computer_identity.hpp"
#include "core/host_commands.hpp"
#include "core/update_check.hpp"
#include "platform/gtk/compat.hpp"
#include "platform/gtk/export_dialog.hpp"
#include "platform/gtk/file_drop.hpp"
#include "platform/gtk/menu.hpp"
#include "platform/gtk/message_dialog.hpp"
#include "platform/gtk/opener.hpp"
#include "platform/gtk/owned.hpp"
#include "platform/gtk/process_time.hpp"
#include "platform/gtk/secret_store.hpp"
#include "platform/gtk/serial_worker.hpp"
#include "platform/injected_scripts.hpp"

namespace hottelune::gtk {

namespace {

/// The kind of installed package, for the update server's most specific platform key.
constexpr const char* bundle_type = "deb";

/// Where the view keeps its bridge_host.
constexpr const char* host_key = "hottelune-bridge";

/// What the message handler needs; owned by the view, whose document sends the messages.
struct bridge_host {
    WebKitWebView* view;
    GtkWindow* window;
    std::shared_ptr<core::command_table> commands;
    /// The address of the document the view shows, as of its last committed load. The view's
    /// active URI is not enough: it names the requested address as soon as a load starts,
    /// while the previous document still runs and can still post messages.
    std::string document_uri;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    static_cast<bridge_host*>(data)->document_uri = uri != nullptr ? uri : "";
}

/// A reply that answers the page through WebKit, once, whenever the command finishes.
core::reply page_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    return core::reply([reply = reply_ref::retain(reply), context = object_ref<JSCContext>::retain(context)](
                           bool ok, const std::string& text) mutable {
        if (ok) {
            g_autoptr(JSCValue) value = jsc_value_new_string(context.get(), text.c_str());
            webkit_script_message_reply_return_value(reply.get(), value);
        } else {
            webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
        }
        // Let go here, on the main thread that answers, rather than wherever the last copy of
        // the reply happens to end (a worker thread finishing its job).
        reply = {};
        context = {};
    });
}

/// Connected to the content manager for as long as the view lives (g_signal_connect_object), so
/// that a message never reaches a host that went with its view.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer view) {
    const auto* host = static_cast<const bridge_host*>(g_object_get_data(G_OBJECT(view), host_key));
    const core::reply answer = page_reply(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        answer.reject("request refused: not a JSON text");
        return TRUE;
    }
    g_autofree gchar* text = jsc_value_to_string(value);
    // The message names no sender: the committed document of the view is the one that sent it
    // (the document's policy allows no frames). Moves within the document (pushState) keep its
    // origin, which is all the permission check compares.
    const gchar* label = gtk_widget_get_name(GTK_WIDGET(host->window));
    host->commands->dispatch(text != nullptr ? text : "", {host->document_uri, label != nullptr ? label : ""},
                             answer);
    return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* source, const char* const* allowed) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

}  // namespace

core::result<std::shared_ptr<core::command_table>> install_host_services(WebKitWebView* view,
                                                                         WebKitUserContentManager* content,
                                                                         GtkWindow* window,
                                                                         const core::app_config& config) {
    core::host_settings settings;
    settings.application_id = config.app_id;
    settings.app_origin = config.origin;
    settings.external_bases = {config.download_url, config.site_url};
    settings.update = core::update_settings_for(config.download_url, config.version, bundle_type);
    // The durable copy of the interface's stored values, beside the web view's own storage.
    g_autofree gchar* saved_root =
        g_build_filename(g_get_user_data_dir(), config.app_id.c_str(), "saved", nullptr);
    settings.saved_copies_root = saved_root;

    core::host_platform platform;
    platform.computer_identifier = core::read_computer_identifier;
    platform.node_name = core::computer_node_name;
    platform.open_address = open_with_default_handler;
    platform.show_dialog = [window](const core::dialog_request& request, const core::reply& answer) {
        show_message_dialog(window, request, answer);
    };
    platform.save_file = [window](const core::export_request& request, const core::reply& answer) {
        show_export_dialog(window, request, answer);
    };
    platform.take_dropped_file = watch_dropped_files(view);
    platform.processor_seconds = processor_seconds;
    platform.show_menu_state = [window](const std::set<std::string, std::less<>>& available) {
        show_menu_state(window, available);
    };
    // The organizer's token lives in the system's credential store.
    platform.credentials = std::make_shared<secret_store>(config.app_id);
    platform.workers = main_context_workers();

    auto commands = core::make_host_commands(settings, std::move(platform));
    if (!commands) return core::fail("host services: " + commands.error());

    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, core::bridge_handler_name, nullptr)) {
        return core::fail("host services: the bridge's message handler could not be registered");
    }
    // The host lives as long as the view; both handlers go with the view too: the view's own with
    // its signals, the content manager's through g_signal_connect_object.
    auto host = std::make_unique<bridge_host>(bridge_host{view, window, commands.value(), {}});
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), host.get());
    g_object_set_data_full(G_OBJECT(view), host_key, host.release(),
                           [](gpointer data) { delete static_cast<bridge_host*>(data); });
    const std::string message_signal =
        std::string("script-message-with-reply-received::") + core::bridge_handler_name;
    g_signal_connect_object(content, message_signal.c_str(), G_CALLBACK(on_script_message), view,
                            G_CONNECT_DEFAULT);

    // Only the host's own documents get the scripts; the host still checks every message.
    const std::string own_documents = config.origin + "/*";
    const char* const allowed[] = {own_documents.c_str(), nullptr};
    add_script(content, platform::bridge_script(), allowed);
    add_script(content, platform::links_script(), allowed);
    add_script(content, platform::dialogs_script(), allowed);
    return std::move(commands).value();
}

}  // namespace hottelune::gtk
