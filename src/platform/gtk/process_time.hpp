// SPDX-License-Identifier: MIT
// The processor time the application has used, its engine's processes included: the interface
// measures what its own animation costs with it and keeps to a budget.
#pragma once

#include "core/bridge.hpp"

namespace hottelune::gtk {

/// Adds the host's own command `processor_time`, which answers {"seconds": S}: the user and
/// system time used so far by this process and every process it started, still running.
void add_processor_time_command(core::bridge_dispatcher& dispatcher);

}  // namespace hottelune::gtk
