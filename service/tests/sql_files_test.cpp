// SPDX-License-Identifier: MIT
#include "sql_files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace hottelune::service {
namespace {

constexpr sql_dialect dialects[] = {sql_dialect::sqlite, sql_dialect::postgres};

TEST(SqlFiles, EveryQueryHasAFormForEachDatabase) {
    // A query written for one database only would fail on the other as it opens: a file in
    // one dialect needs its sibling, so both lists name the same queries.
    std::set<std::string> sqlite_names, postgres_names;
    for (const auto& file : sql_files_in(sql_dialect::sqlite, "queue")) sqlite_names.insert(file.name);
    for (const auto& file : sql_files_in(sql_dialect::postgres, "queue")) postgres_names.insert(file.name);
    EXPECT_FALSE(sqlite_names.empty());
    EXPECT_EQ(sqlite_names, postgres_names);
    for (const auto dialect : dialects) {
        for (const auto& file : sql_files_in(dialect, "queue")) {
            EXPECT_EQ(&sql_text(dialect, file.name), file.text) << file.name;
            EXPECT_FALSE(file.text->empty()) << file.name;
        }
    }
}

TEST(SqlFiles, AMissingQueryIsRefusedByName) {
    for (const auto dialect : dialects) {
        EXPECT_NE(sql_text(dialect, "queue/waiting").find("FROM mails"), std::string::npos);
        EXPECT_THROW(sql_text(dialect, "queue/no_such_query"), std::logic_error);
        // Only a whole name matches: neither a folder nor a prefix of a file.
        EXPECT_THROW(sql_text(dialect, "queue"), std::logic_error);
        EXPECT_THROW(sql_text(dialect, "queue/wait"), std::logic_error);
    }
}

}  // namespace
}  // namespace hottelune::service
