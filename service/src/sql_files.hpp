// SPDX-License-Identifier: MIT
// The service's SQL, kept in service/sql/ as one file per query and packed into the executable at
// build time. A query written once for both databases is `<area>/<name>.sql`; where SQLite and
// PostgreSQL differ the two forms sit side by side as `<name>.sqlite.sql` and `<name>.postgres.sql`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hottelune::service {

enum class sql_dialect { sqlite, postgres };

/**
 * The text of the query `name` ("queue/claim") in this dialect: its own form if there is one,
 * else the shared form. Throws std::logic_error when neither exists, which a store meets as it
 * opens, never halfway through a request.
 */
const std::string& sql_text(sql_dialect dialect, std::string_view name);

/** Every query file under `folder` ("migrations"; empty: all) for this dialect, sorted by name. */
struct sql_file {
    std::string name;  ///< without the dialect and ".sql" ("migrations/mail/003_attempts")
    const std::string* text;
};
std::vector<sql_file> sql_files_in(sql_dialect dialect, std::string_view folder);

}  // namespace hottelune::service
