// SPDX-License-Identifier: MIT
#include "store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace hottelune::service {
namespace {

/** Runs SQL on the file as another program would, and gives the first column of the first row. */
std::string query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* target, int, char** values, char**) {
            auto* text = static_cast<std::string*>(target);
            if (text->empty() && values[0]) *text = values[0];
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

TEST(SqliteStore, BringsAnOlderDatabaseToTheCurrentSchemaKeepingItsRows) {
    testing::TempDir folder;
    const auto file = folder.path() / "service.sqlite";
    open_sqlite_store(file)->put_organizer("digest", {"zoe@exemple.fr", "Zoé"}, 1);
    EXPECT_EQ(query(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(sqlite_schema_version()));
    // The database as the first version left it.
    query(file,
          "DROP INDEX requests_by_expiry; ALTER TABLE requests DROP COLUMN expires_ms; "
          "DROP INDEX codes_by_expiry; INSERT INTO requests VALUES ('code a@exemple.fr', 5000); "
          "PRAGMA user_version = 1;");
    auto store = open_sqlite_store(file);
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(sqlite_schema_version()));
    EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE name = 'requests_by_expiry'"), "1");
    EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE name = 'codes_by_expiry'"), "1");
    EXPECT_FALSE(store->admit_request("code a@exemple.fr", 6000, 60'000, 1)) << "the old count still holds";
    ASSERT_TRUE(store->organizer("digest"));
    EXPECT_EQ(store->organizer("digest")->name, "Zoé");
}

TEST(SqliteStore, RefusesADatabaseOfANewerVersion) {
    testing::TempDir folder;
    const auto file = folder.path() / "service.sqlite";
    open_sqlite_store(file);
    query(file, "PRAGMA user_version = " + std::to_string(sqlite_schema_version() + 1));
    EXPECT_THROW(open_sqlite_store(file), StoreError);
}

TEST(SqliteStore, ForgetsRateCountsAndCodesThatNoLongerMatter) {
    testing::TempDir folder;
    const auto file = folder.path() / "service.sqlite";
    auto store = open_sqlite_store(file);
    const std::int64_t day = 24 * 3600 * 1000;
    EXPECT_TRUE(store->admit_request("code a@exemple.fr", 1000, 60'000, 1));
    EXPECT_FALSE(store->admit_request("code a@exemple.fr", 2000, 60'000, 1));
    EXPECT_TRUE(store->admit_request("code b@exemple.fr", 62'000, 60'000, 1));
    EXPECT_EQ(query(file, "SELECT count(*) FROM requests"), "1") << "a's count went with its window";

    store->put_code("a@exemple.fr", {"salt", "digest", 1000, 0});
    store->put_code("b@exemple.fr", {"salt", "digest", 999 + day, 0});
    EXPECT_TRUE(store->code("a@exemple.fr"));
    store->put_code("c@exemple.fr", {"salt", "digest", 1001 + day, 0});
    EXPECT_FALSE(store->code("a@exemple.fr")) << "expired a day before the newest";
    EXPECT_TRUE(store->code("b@exemple.fr"));
}

TEST(SqliteStore, CountsEachSubjectOverItsOwnWindow) {
    testing::TempDir folder;
    auto store = open_sqlite_store(folder.path() / "service.sqlite");
    const std::int64_t minute = 60'000;
    const std::int64_t hour = 60 * minute;
    EXPECT_TRUE(store->admit_request("all", 1000, hour, 2));
    EXPECT_TRUE(store->admit_request("all", 2000, hour, 2));
    // Counts of a short window, long after: they do not take the hour's counts with them.
    EXPECT_TRUE(store->admit_request("code a@exemple.fr", 30 * minute, minute, 1));
    EXPECT_FALSE(store->admit_request("code a@exemple.fr", 30 * minute + 1, minute, 1));
    EXPECT_TRUE(store->admit_request("code a@exemple.fr", 32 * minute, minute, 1));
    EXPECT_FALSE(store->admit_request("all", 59 * minute, hour, 2));
    EXPECT_TRUE(store->admit_request("all", hour + 1000, hour, 2)) << "the first count left the hour";
    EXPECT_FALSE(store->admit_request("all", hour + 1500, hour, 2));
}

TEST(SqliteStore, KeepsAllOrNothingOfATransaction) {
    testing::TempDir folder;
    auto store = open_sqlite_store(folder.path() / "service.sqlite");
    MailRow mail;
    mail.organizer = "zoe@exemple.fr";
    mail.draw_id = "d";
    mail.participant = "p@exemple.fr";
    mail.message_id = "m@x";
    mail.receipt = "r";
    EXPECT_THROW(store->transaction([&] {
        store->add_mail(mail);
        store->add_mail(mail);  // the same Message-ID again
    }),
                 StoreError);
    EXPECT_TRUE(store->mails("d", "p@exemple.fr").empty());
    store->transaction([&] { store->add_mail(mail); });
    EXPECT_EQ(store->mails("d", "p@exemple.fr").size(), 1u);
}

}  // namespace
}  // namespace hottelune::service
