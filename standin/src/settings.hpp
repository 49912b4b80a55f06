// SPDX-License-Identifier: MIT
#pragma once

#include "service.hpp"

#include <string>
#include <variant>
#include <vector>

namespace hottelune::standin {

/** The settings from the command line, or the text of what is wrong with it. */
std::variant<Settings, std::string> parse_arguments(const std::vector<std::string>& arguments);

/** The --help text. */
std::string usage();

}  // namespace hottelune::standin
