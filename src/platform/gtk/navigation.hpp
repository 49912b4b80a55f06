// SPDX-License-Identifier: MIT
// Keeps the main view on the application's own documents (the decision is core's
// navigation_policy; this file only applies it to the view's requests).
#pragma once

#include <webkit2/webkit2.h>

#include "core/navigation_policy.hpp"

namespace hottelune::gtk {

/// Applies `policy` to every navigation and new-window request of `view`: refused requests
/// never load, and the addresses meant for the browser are handed to the system's opener.
void guard_navigation(WebKitWebView* view, core::navigation_policy policy);

}  // namespace hottelune::gtk
