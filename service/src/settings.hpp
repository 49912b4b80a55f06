// SPDX-License-Identifier: MIT
#pragma once

#include "core/result.hpp"
#include "service.hpp"

#include <functional>
#include <string>
#include <vector>

namespace hottelune::service {

/** The settings from the command line, or the text of what is wrong with it. */
core::result<service_settings> parse_arguments(const std::vector<std::string>& arguments);

/**
 * Fills in the SMTP relay's user name and password: from the --smtp-credentials file, else
 * HOTTELUNE_SMTP_USERNAME and HOTTELUNE_SMTP_PASSWORD, else the systemd credential "smtp". Fails
 * with the text of what went wrong.
 */
core::status load_smtp_credentials(service_settings& settings,
                                   const std::function<const char*(const char*)>& environment);

/**
 * Fills in the PostgreSQL database's user name and password when the database is a URL: from
 * the --database-credentials file, else HOTTELUNE_DATABASE_USERNAME and
 * HOTTELUNE_DATABASE_PASSWORD, else the systemd credential "database". Fails with the text of
 * what went wrong.
 */
core::status load_database_credentials(service_settings& settings,
                                       const std::function<const char*(const char*)>& environment);

/** The --help text. */
std::string usage();

}  // namespace hottelune::service
