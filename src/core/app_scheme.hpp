// SPDX-License-Identifier: MIT
// What the hottelune:// scheme answers: which requests are served, with which status, type,
// headers and body. Decided here, free of any browser engine, so that each platform's scheme
// handler only translates a request into an app_request and an app_response back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/resource_table.hpp"
#include "core/result.hpp"

namespace hottelune::core {

/// A request of the web view for an address of the scheme.
struct app_request {
    /// The whole address asked for, as the view hands it ("hottelune://app/groupe/x").
    std::string_view uri;
    /// Its path, still percent-encoded, dot segments already resolved ("/groupe/x").
    std::string_view path;
};

struct http_header {
    std::string name;
    std::string value;

    friend bool operator==(const http_header&, const http_header&) = default;
};

/// The answer to a served request.
struct app_response {
    int status = 200;
    std::string reason = "OK";
    /// The media type, also present among the headers as "Content-Type".
    std::string content_type;
    /// Every header to send, in order.
    std::vector<http_header> headers;
    std::string body;
};

/// Whether `uri` belongs to the one origin the interface is served from: the scheme and host
/// exactly (the view keeps the host's letter case, so "hottelune://APP/" would be another origin
/// with its own storage), no port, no user information.
bool is_app_origin(std::string_view uri);

/// The answer to `request`: the table's entry for its path (see resolve_request), expanded, with
/// its content type, "nosniff", no caching and, for documents, the content policy naming
/// `service_url`. Refused, with the reason, for another origin, a table without the interface
/// document, or a damaged entry; the platform reports a refusal as a failed load.
result<app_response> answer_app_request(const resource_table& table, std::string_view service_url,
                                        const app_request& request);

}  // namespace hottelune::core
