// SPDX-License-Identifier: MIT
// The schema's steps, one file each under service/sql/migrations, named NNN_what.sql when both
// databases take the same text and NNN_what.sqlite.sql / NNN_what.postgres.sql when they differ
// (or when a step is one database's only). A database's version is the number of its dialect's
// steps it has had; one runner applies the missing ones, in order, for both stores. Adding a
// step is adding a file with the next number; a released step is never changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sql_files.hpp"

namespace hottelune::service {

/** What the runner needs of a database. */
class migration_target {
public:
    virtual ~migration_target() = default;
    /** Runs the steps while no other process migrates the same database. */
    virtual void exclusively(const std::function<void()>& steps) = 0;
    /** The version the database has now; 0 where nothing was made yet. */
    virtual int version() = 0;
    /** Runs the step's script and records the version it reaches, as one transaction. */
    virtual void apply(const std::string& script, int version) = 0;
};

/**
 * The dialect's steps, in order. Throws std::logic_error for a file under migrations/ whose name
 * does not start with its number, or whose number does not follow the one before.
 */
std::vector<sql_file> schema_steps(sql_dialect dialect);

/** The version that this program's steps bring a database of the dialect to. */
int current_schema_version(sql_dialect dialect);

/**
 * Brings the database to the current version. Throws store_error when it was written by a newer
 * version of the service (a version beyond this program's steps), or when a step fails: that
 * step is then not recorded, and the next start runs it again.
 */
void migrate(sql_dialect dialect, migration_target& database);

}  // namespace hottelune::service
