// SPDX-License-Identifier: MIT
#include "platform/gtk/opener.hpp"

#include <gio/gio.h>

namespace hottelune::gtk {

core::status open_with_default_handler(const std::string& address) {
    g_autoptr(GError) error = nullptr;
    // With no launch context, the desktop picks the handler; the GError, when set, carries the
    // reason reported to the caller.
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        return core::fail(error != nullptr ? error->message : "the address could not be opened");
    }
    return {};
}

}  // namespace hottelune::gtk
