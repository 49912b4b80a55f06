// SPDX-License-Identifier: MIT
#include "migrations.hpp"

#include <charconv>
#include <stdexcept>

#include "store.hpp"

namespace hottelune::service {
namespace {

constexpr std::string_view folder = "migrations/";

/** The number at the head of the step's file name ("migrations/006_mail_state"). */
int step_number(const std::string& name) {
    // Strips the "migrations/" prefix, so the name is expected to start with it.
    const std::string_view file = std::string_view(name).substr(folder.size());
    int number = 0;
    // from_chars reads the leading digits: "006_mail_state" gives 6, with end on the '_'.
    const auto [end, error] = std::from_chars(file.data(), file.data() + file.size(), number);
    // No digits, a character other than '_' after them, or a number of 0 all count as a missing
    // number.
    if (error != std::errc() || end == file.data() || *end != '_' || number <= 0)
        throw std::logic_error("a schema step without its number: " + name);
    return number;
}

}  // namespace

std::vector<sql_file> schema_steps(sql_dialect dialect) {
    auto steps = sql_files_in(dialect, "migrations");
    int before = 0;
    for (const auto& step : steps) {
        const int number = step_number(step.name);
        // Numbers must rise strictly in the order sql_files_in gives the files.
        if (number <= before) throw std::logic_error("schema steps out of order at " + step.name);
        before = number;
    }
    return steps;
}

// The version is the count of steps, not the highest number in the file names.
int current_schema_version(sql_dialect dialect) { return static_cast<int>(schema_steps(dialect).size()); }

void migrate(sql_dialect dialect, migration_target& database) {
    const auto steps = schema_steps(dialect);
    // Reading the version and applying the steps both happen inside exclusively, so two processes
    // cannot apply the same step.
    database.exclusively([&] {
        const int version = database.version();
        if (version > static_cast<int>(steps.size()))
            throw store_error("the database was written by a newer version of the service (schema " +
                              std::to_string(version) + ")");
        // Step index i is recorded as version i + 1: a database at 4 with 6 steps runs steps[4]
        // and steps[5], recording 5 and 6.
        for (auto step = static_cast<std::size_t>(version); step < steps.size(); ++step)
            database.apply(*steps[step].text, static_cast<int>(step + 1));
    });
}

}  // namespace hottelune::service
