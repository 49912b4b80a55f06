// SPDX-License-Identifier: MIT
#include "platform/gtk/scheme_handler.hpp"

#include <libsoup/soup.h>

#include <string>

#include "core/app_config.hpp"
#include "core/app_scheme.hpp"

namespace hottelune::gtk {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* settings = static_cast<const scheme_settings*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = core::answer_app_request(*settings->table, settings->service_url,
                                           {uri != nullptr ? uri : "", path != nullptr ? path : "/"});
    if (!answer) {
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }

    core::app_response& served = answer.value();
    auto* holder = new std::string(std::move(served.body));
    g_autoptr(GBytes) body = g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const core::http_header& header : served.headers) {
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), served.reason.c_str());
    // The content type goes both into the headers and through set_content_type: with only the
    // latter the header is missing and nosniff refuses scripts; with only the header the
    // document itself fails to load.
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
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
