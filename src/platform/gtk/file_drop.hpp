// SPDX-License-Identifier: MIT
// Files dropped on the view: the host keeps the dropped file's path, and the page reads a list
// file through the `dropped_file` command when its drop event comes.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace hottelune::gtk {

/// Watches drops on `view`; answers what `dropped_file` takes: the file dropped last, once.
std::function<core::result<nlohmann::ordered_json>()> watch_dropped_files(WebKitWebView* view);

}  // namespace hottelune::gtk
