// SPDX-License-Identifier: MIT
#include "platform/gtk/host_services.hpp"

namespace hottelune::gtk {

// The services are added by their own module; until then the window runs without a bridge.
core::result<void> install_host_services(WebKitWebView*, WebKitUserContentManager*, GtkWindow*,
                                         const core::app_config&) {
    return {};
}

}  // namespace hottelune::gtk
