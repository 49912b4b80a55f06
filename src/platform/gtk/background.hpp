// SPDX-License-Identifier: MIT
// Work that must not hold up the window: run on GLib's worker threads, finished on the main one.
#pragma once

#include <functional>

namespace hottelune::gtk {

/// Runs `work` on a worker thread, then `then` on the main context of the calling thread (the
/// window's). Both are destroyed on the calling thread.
void run_in_background(std::function<void()> work, std::function<void()> then);

}  // namespace hottelune::gtk
