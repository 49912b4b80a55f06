// SPDX-License-Identifier: MIT
// Serves the packaged interface to the web view under the fixed origin hottelune://app: hands
// each request to core::answer_app_request and its answer back to WebKit.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/resource_table.hpp"

namespace hottelune::gtk {

struct scheme_settings {
    const core::resource_table* table;
    std::string service_url;  ///< named by connect-src
};

/// Registers the scheme on the context, as secure and CORS-enabled. The settings must outlive
/// the context.
void register_app_scheme(WebKitWebContext* context, const scheme_settings* settings);

}  // namespace hottelune::gtk
