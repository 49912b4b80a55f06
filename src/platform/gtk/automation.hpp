// SPDX-License-Identifier: MIT
// WebDriver automation of the main view, compiled into test builds only.
#pragma once

#include <webkit2/webkit2.h>

#include "core/app_config.hpp"

namespace hottelune::gtk {

/// Lets WebKitWebDriver drive the main view: its sessions see an application named
/// "hottelune" whose one browsing context is the main view. Does nothing in builds made
/// without automation.
void allow_automation(WebKitWebContext* context, WebKitWebView* view, const core::app_config& config);

}  // namespace hottelune::gtk
