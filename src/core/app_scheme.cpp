// SPDX-License-Identifier: MIT
#include "core/app_scheme.hpp"

#include "core/app_config.hpp"
#include "core/content_policy.hpp"
#include "core/content_type.hpp"
#include "core/url_parts.hpp"

namespace hottelune::core {

namespace {

/// The authority of an address as written: between "//" and the path, query or fragment.
std::string_view written_authority(std::string_view uri) {
    const auto start = uri.find("//");
    if (start == std::string_view::npos) return {};
    const std::string_view rest = uri.substr(start + 2);
    return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

bool is_app_origin(std::string_view uri) {
    const auto parts = parse_url(uri, true);
    if (!parts || parts.value().scheme != app_scheme) return false;
    // The parser decodes the host ("ap%70" reads "app"), while the view keeps it as written and
    // makes it another origin: the authority must be exactly the host, as written.
    return parts.value().host == app_host && parts.value().port.empty() && !parts.value().has_user_info &&
           written_authority(uri) == app_host;
}

result<app_response> answer_app_request(const resource_table& table, std::string_view service_url,
                                        const app_request& request) {
    if (!is_app_origin(request.uri)) return fail("unknown origin");
    const resource_entry* entry = resolve_request(table, request.path);
    if (entry == nullptr) return fail("the interface is missing from this build");
    auto bytes = expand(*entry);
    if (!bytes) return fail(bytes.error());

    app_response response;
    response.content_type = std::string(content_type_for(entry->path));
    response.headers = {
        {"Content-Type", response.content_type},
        // The types above are the truth: no guessing from the bytes.
        {"X-Content-Type-Options", "nosniff"},
        // Every build serves its own files under the same addresses: always ask again.
        {"Cache-Control", "no-cache"},
    };
    if (is_html(entry->path)) {
        response.headers.push_back(
            {"Content-Security-Policy", content_policy(service_url, entry->script_digests)});
    }
    response.body = std::move(bytes).value();
    return response;
}

}  // namespace hottelune::core
