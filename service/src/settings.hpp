// SPDX-License-Identifier: MIT
// The service's options, each declared once in one table (service_options()): the parser, the
// defaults of service_settings, --help and the README's table of options are made from it, and
// a test holds the packaged configuration file to it.
#pragma once

#include "core/result.hpp"
#include "service.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hottelune::service {

/** What an option's value is. */
enum class option_type {
    flag,    // no value
    number,  // an integer between minimum and maximum
    text,    // minimum to maximum bytes of text
};

/** A value given to an option, checked against its type and limits. */
struct option_value {
    std::string text{};
    std::int64_t number = 0;  // for a number
};

/** One option: how it is written, what it takes, its default and where it goes. */
struct option_spec {
    std::string name{};  // without the leading "--"
    option_type type = option_type::text;
    std::string value{};       // what the help calls the value (N, SECONDS, FILE…); empty for a flag
    std::string fallback{};    // the default as it would be written on the command line; empty: none
    std::int64_t minimum = 0;  // a number's least value, or a text's least length
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    std::string otherwise{};  // without a default: what happens when it is not given, in words
    std::string help{};       // one sentence, without the default and the limits, which are added
    // For a file of credentials (a secret): the systemd credential that stands in for it, also
    // naming the environment's HOTTELUNE_<NAME>_USERNAME and _PASSWORD; empty for other options.
    std::string credential{};
    bool repeatable = false;  // each use adds a value
    bool in_file = true;      // may be written in a configuration file
    // Stores a checked value in the settings; false when the value is still not one it takes.
    std::function<bool(service_settings&, const option_value&)> apply{};
};

/** Every option of the service, in the order of --help. */
const std::vector<option_spec>& service_options();

/**
 * The settings from the command line, or the text of what is wrong with it. more: options that
 * an executable adds to the service's own (they are read in the same way, and apply as they say).
 */
core::result<service_settings> parse_arguments(const std::vector<std::string>& arguments,
                                               std::span<const option_spec> more = {});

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

/** The --help text, with the options an executable adds. */
std::string usage(std::span<const option_spec> more = {});

/** The README's table of options (Markdown). */
std::string options_markdown();

}  // namespace hottelune::service
