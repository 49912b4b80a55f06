// SPDX-License-Identifier: MIT
// The processor time the application has used, its engine's processes included: the interface
// measures what its own animation costs with it and keeps to a budget.
#pragma once

namespace hottelune::gtk {

/// The user and system time used so far by this process and every process it started, still
/// running, in seconds: what the host's own command `processor_time` answers.
double processor_seconds();

}  // namespace hottelune::gtk
