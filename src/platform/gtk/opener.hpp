// SPDX-License-Identifier: MIT
// Hands an address to the system's default handler for its scheme (the browser for http and
// https), for the bridge's open_external and for the links the navigation policy sends out.
#pragma once

#include <string>

#include "core/result.hpp"

namespace hottelune::gtk {

/// Opens `address` with the desktop's default handler; never a shell, never a chosen program.
/// The caller has already allowed the address.
core::status open_with_default_handler(const std::string& address);

}  // namespace hottelune::gtk
