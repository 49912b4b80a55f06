// SPDX-License-Identifier: MIT
// The backend's one way off the main thread: a serial worker per queue of the command table, and
// a timer on the main thread for the time limits.
#pragma once

#include "core/bridge.hpp"

namespace hottelune::gtk {

/// Serial workers whose jobs return to the main context of the calling thread (the window's),
/// and timers on that same context.
core::worker_platform main_context_workers();

}  // namespace hottelune::gtk
