// SPDX-License-Identifier: MIT
// Where the per-computer identifier and the computer's name come from, per operating system.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

namespace hottelune::core {

/// The text that identifies this computer across runs and reboots, before hashing: the platform
/// UUID of the I/O Registry on macOS, the machine id (/etc/machine-id, then
/// /var/lib/dbus/machine-id) elsewhere. Fails with the system's description of the failure.
result<std::string> read_computer_identifier();

/// The trimmed content of the first file of `paths` that can be read; when none can, the
/// system's description of the last failure.
result<std::string> read_first_identifier_file(const std::vector<std::string>& paths);

/// Runs the program at `absolute_path` (never looked up in the search path) with `arguments`,
/// waits for it and gives its standard output. Its exit status is not examined.
result<std::string> capture_program_output(const std::string& absolute_path,
                                           const std::vector<std::string>& arguments);

/// The network node name from uname, as valid UTF-8.
std::string computer_node_name();

}  // namespace hottelune::core
