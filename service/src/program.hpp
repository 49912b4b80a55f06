// SPDX-License-Identifier: MIT
// The service as an executable: its arguments read, its server started, serving until SIGINT or
// SIGTERM. hottelune-service runs it as it is; the test executable adds its own option and parts.
#pragma once

#include "server.hpp"
#include "settings.hpp"

#include <functional>
#include <string>
#include <vector>

namespace hottelune::service {

/** What an executable adds to the service. */
struct service_program {
    std::string name = "hottelune-service";  // begins its messages
    std::vector<option_spec> options;        // read with the service's own
    // Called once the options are read: the parts to hand the server; empty: the service alone.
    std::function<server_parts()> parts;
};

/** Runs the service with the command line's arguments; gives the exit status. */
int run_service(const std::vector<std::string>& arguments, const service_program& program = {});

}  // namespace hottelune::service
