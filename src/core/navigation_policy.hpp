// SPDX-License-Identifier: MIT
// What the main view does with an address it is asked to go to: the window only ever shows the
// application's own documents, so that nothing (a link, a script, a form, a dropped file, a new
// window) can take it over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/address_patterns.hpp"
#include "core/result.hpp"
#include "core/url_parts.hpp"

namespace hottelune::core {

/// Where the request to go to an address comes from.
enum class navigation_kind {
    in_window,   ///< a link, a script, a form, a dropped file: the document would be replaced
    new_window,  ///< window.open, a target="_blank" link, a middle click
};

enum class navigation_decision {
    show,             ///< let the view load it
    open_in_browser,  ///< refuse it in the view and hand it to the user's browser
    ignore,           ///< refuse it, quietly
};

class navigation_policy {
public:
    /// `app_origin` is the one origin the view shows; `external_bases` the base URLs whose
    /// addresses the external opener accepts. Fails on an invalid origin or base.
    static result<navigation_policy> create(std::string_view app_origin,
                                            const std::vector<std::string>& external_bases);

    /// Also show documents of `origin` (test builds show a foreign page with it, to check that
    /// such a page gets nothing from the host). Fails on an address without scheme and host.
    status also_show(std::string_view origin);

    /// Documents of the shown origins load in the window, never in a new one, since the
    /// application has only one. An http(s) address that the external opener accepts goes to
    /// the browser. Everything else is ignored.
    [[nodiscard]] navigation_decision decide(std::string_view address, navigation_kind kind) const;

private:
    [[nodiscard]] bool shown(const url_parts& address) const;

    std::vector<url_parts> m_shown;
    std::vector<address_pattern> m_external;
};

}  // namespace hottelune::core
