// SPDX-License-Identifier: MIT
#include "platform/gtk/scheme_handler.hpp"

#include <libsoup/soup.h>

#include <string>

#include "core/app_config.hpp"
#include "core/content_policy.hpp"
#include "core/content_type.hpp"

namespace hottelune::gtk {

namespace {

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* settings = static_cast<const scheme_settings*>(data);

    // Only the one origin is served. The host keeps its letter case in WebKit, so
    // "hottelune://APP/" would be another origin with its own storage: refuse it.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    const bool own_origin = host && std::string(host) == core::app_host && g_uri_get_port(parsed) == -1 &&
                            g_uri_get_userinfo(parsed) == nullptr;
    if (parsed) g_uri_unref(parsed);
    if (!own_origin) {
        refuse(request, "unknown origin");
        return;
    }

    // WebKit hands the path still percent-encoded, dot segments already resolved.
    const char* path = webkit_uri_scheme_request_get_path(request);
    const core::resource_entry* entry = core::resolve_request(*settings->table, path ? path : "/");
    if (!entry) {
        refuse(request, "the interface is missing from this build");
        return;
    }
    auto bytes = core::expand(*entry);
    if (!bytes) {
        refuse(request, bytes.error());
        return;
    }

    auto* holder = new std::string(std::move(bytes).value());
    GBytes* body = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));

    // The content type goes both into the headers and through set_content_type: with only the
    // latter the header is missing and nosniff refuses scripts; with only the header the
    // document itself fails to load.
    const std::string content_type(core::content_type_for(entry->path));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (core::is_html(entry->path)) {
        const std::string policy = core::content_policy(settings->service_url, entry->script_digests);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);

    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const scheme_settings* settings) {
    webkit_web_context_register_uri_scheme(context, core::app_scheme, on_request,
                                           const_cast<scheme_settings*>(settings), nullptr);
    // Secure gives isSecureContext; CORS-enabled lets the documents fetch their own files.
    // Not "local": that breaks pushState and turns same-origin fetches into failing CORS requests.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, core::app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, core::app_scheme);
}

}  // namespace hottelune::gtk
