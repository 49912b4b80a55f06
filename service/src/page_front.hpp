// SPDX-License-Identifier: MIT
// The participants' page in the browser: its HTML at /p/<pageId>, with the page's state and
// sealed card written into it, and its script and style sheet at /p/assets/<file>. It learns of
// pages only through the lookup it is given, so it knows nothing of where pages are kept.
#pragma once

#include "http_server.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hottelune::core {
class resource_table;
}

namespace hottelune::service {

/** What the page's HTML carries of one page: never a name, only opaque sealed text. */
struct page_view {
    std::string state;  // "active", "left", "redrawn" or "replaced"
    std::string card;   // the sealed card; empty: none
};

/** The page with this id, or nothing when it is unknown. */
using page_lookup = std::function<std::optional<page_view>(const std::string& page_id)>;

class page_front {
public:
    /** Serves the packed page build; table: another build, for tests. */
    explicit page_front(page_lookup lookup);
    page_front(page_lookup lookup, const core::resource_table& table);

    /** Whether the path is the page's (/p/...). */
    static bool owns(std::string_view path);
    /** Answers a request on one of its paths. */
    http_response serve(const http_request& request) const;

    /** The state as the page reads it, as JSON safe to place inside a <script> element. */
    static std::string state_json(const std::optional<page_view>& page);

private:
    http_response serve_page(const std::string& page_id) const;
    http_response serve_asset(const http_request& request, std::string_view file) const;

    page_lookup m_lookup;
    const core::resource_table& m_table;
    std::string m_before_state;  // the HTML up to the state element's content
    std::string m_after_state;   // and from its end
};

}  // namespace hottelune::service
