// SPDX-License-Identifier: MIT
#include "sql_files.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "mail_state.hpp"
#include "migrations.hpp"
#include "postgres_support.hpp"
#include "store.hpp"
#include "test_support.hpp"

namespace hottelune::service {
namespace {

constexpr sql_dialect dialects[] = {sql_dialect::sqlite, sql_dialect::postgres};

/** The migrations are scripts run in order, tried by opening the stores; every other file is a query. */
bool is_query(const sql_file& file) { return !file.name.starts_with("migrations/"); }

/** A pragma takes no parameter: the version is written into its text, as the runner does. */
std::string with_version(std::string text) {
    if (const auto at = text.find("{version}"); at != std::string::npos) text.replace(at, 9, "1");
    return text;
}

TEST(SqlFiles, EveryQueryHasAFormForEachDatabaseOrSaysWhichItIs) {
    // A query written for one database only is named for it; every other one is found by both.
    std::set<std::string> sqlite_names, postgres_names;
    for (const auto& file : sql_files_in(sql_dialect::sqlite, "")) sqlite_names.insert(file.name);
    for (const auto& file : sql_files_in(sql_dialect::postgres, "")) postgres_names.insert(file.name);
    EXPECT_TRUE(sqlite_names.contains("queue/waiting"));
    EXPECT_TRUE(postgres_names.contains("queue/claim"));
    EXPECT_FALSE(postgres_names.contains("requests/prune")) << "SQLite's own";
    EXPECT_FALSE(sqlite_names.contains("schema/lock")) << "PostgreSQL's own";
    for (const auto dialect : dialects) {
        for (const auto& file : sql_files_in(dialect, "")) {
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

// Every statement of every SQLite query compiles against the schema that the migrations made:
// a misspelt column fails here, not on the first request that runs it.
TEST(SqlFiles, EverySqliteQueryPreparesOnAMigratedDatabase) {
    testing::temp_dir folder;
    const auto file = folder.path() / "service.sqlite";
    open_sqlite_store(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    int prepared = 0;
    for (const auto& query : sql_files_in(sql_dialect::sqlite, "")) {
        if (!is_query(query)) continue;
        const std::string text = with_version(store_sql(sql_dialect::sqlite, query.name));
        const char* rest = text.c_str();
        while (*rest) {
            sqlite3_stmt* statement = nullptr;
            const char* tail = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, rest, -1, &statement, &tail), SQLITE_OK)
                << query.name << ": " << sqlite3_errmsg(db);
            if (statement) ++prepared;
            sqlite3_finalize(statement);
            if (!tail || tail == rest) break;
            rest = tail;
        }
    }
    sqlite3_close(db);
    EXPECT_GT(prepared, 20);
}

// Every PostgreSQL query is a single statement that the server parses and plans against the
// migrated schema, as the store prepares it on each connection.
TEST(SqlFiles, EveryPostgresQueryPreparesOnAMigratedDatabase) {
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    const std::string url = server.fresh_database();
    open_postgres_store(url, server.login());
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                 " dbname=" + url.substr(url.rfind('/') + 1) +
                                 " user=" + server.login().username + " password=" + server.login().password;
    PGconn* connection = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    int number = 0;
    for (const auto& query : sql_files_in(sql_dialect::postgres, "")) {
        if (!is_query(query)) continue;
        const std::string name = "q" + std::to_string(++number);
        PGresult* result = PQprepare(connection, name.c_str(),
                                     store_sql(sql_dialect::postgres, query.name).c_str(), 0, nullptr);
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK)
            << query.name << ": " << PQerrorMessage(connection);
        PQclear(result);
    }
    PQfinish(connection);
    EXPECT_GT(number, 20);
}

// Each database's steps are numbered in order, and its version counts them: the versions that
// databases of the versions before already have (SQLite 5, PostgreSQL 2) name the same steps.
TEST(SchemaSteps, AreNumberedInOrderAndCountedPerDatabase) {
    const auto names = [](sql_dialect dialect) {
        std::vector<std::string> out;
        for (const auto& step : schema_steps(dialect))
            out.push_back(step.name.substr(step.name.find('/') + 1, 3));
        return out;
    };
    const std::vector<std::string> sqlite = names(sql_dialect::sqlite);
    const std::vector<std::string> postgres = names(sql_dialect::postgres);
    ASSERT_GE(sqlite.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(sqlite.begin(), sqlite.begin() + 5),
              (std::vector<std::string>{"001", "002", "003", "004", "005"}));
    ASSERT_GE(postgres.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(postgres.begin(), postgres.begin() + 2),
              (std::vector<std::string>{"001", "005"}))
        << "PostgreSQL's first step made what SQLite's first four did";
    EXPECT_EQ(current_schema_version(sql_dialect::sqlite), static_cast<int>(sqlite.size()));
    EXPECT_EQ(current_schema_version(sql_dialect::postgres), static_cast<int>(postgres.size()));
    EXPECT_EQ(sqlite_schema_version(), current_schema_version(sql_dialect::sqlite));
    EXPECT_EQ(postgres_schema_version(), current_schema_version(sql_dialect::postgres));
}

// The queries that change an e-mail's state take their states from the table, and only they do.
TEST(MailState, EveryChangeOfStateIsAQueryOfTheTableGuardedByTheStatesItLeaves) {
    for (const auto dialect : dialects) {
        for (const auto& transition : mail_transitions()) {
            const std::string& raw = sql_text(dialect, transition.query);
            EXPECT_NE(raw.find("state IN ({from})"), std::string::npos) << transition.query;
            EXPECT_NE(raw.find("state = {to}"), std::string::npos) << transition.query;
            const std::string& written = store_sql(dialect, transition.query);
            EXPECT_EQ(written.find('{'), std::string::npos) << transition.query;
            EXPECT_NE(written.find("state = '" + std::string(state_name(transition.to)) + "'"),
                      std::string::npos);
        }
        for (const auto& file : sql_files_in(dialect, "")) {
            // The e-mails' state; a participant's page has a state of its own, in its own table.
            const bool mail_state = file.text->find("UPDATE mails") != std::string::npos &&
                                    file.text->find("SET state") != std::string::npos;
            if (!mail_state || file.name.starts_with("migrations/")) continue;
            EXPECT_TRUE(std::any_of(mail_transitions().begin(), mail_transitions().end(),
                                    [&](const mail_transition& t) { return t.query == file.name; }))
                << file.name << " changes a state outside the table";
        }
    }
}

TEST(MailState, AllowsOnlyTheChangesOfTheTable) {
    using enum mail_state;
    struct change {
        mail_state from, to;
        bool allowed;
    };
    for (const auto& [from, to, allowed] : std::vector<change>{{queued, claimed, true},
                                                               {retrying, claimed, true},
                                                               {claimed, claimed, true},
                                                               {claimed, sent, true},
                                                               {claimed, retrying, true},
                                                               {claimed, queued, true},
                                                               {sent, claimed, false},
                                                               {sent, queued, false},
                                                               {sent, retrying, false},
                                                               {queued, retrying, false}})
        EXPECT_EQ(transition_allowed(from, to), allowed) << state_name(from) << " to " << state_name(to);
    for (const auto state : {queued, claimed, retrying, sent})
        EXPECT_EQ(state_named(state_name(state)), state);
    EXPECT_FALSE(state_named("unsent"));
}

}  // namespace
}  // namespace hottelune::service
