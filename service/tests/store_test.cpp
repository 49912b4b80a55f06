// SPDX-License-Identifier: MIT
#include "store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "postgres_support.hpp"
#include "test_support.hpp"

namespace hottelune::service {
namespace {

/** Runs SQL on the file as another program would, and gives the first column of the first row. */
std::string query(const std::filesystem::path& file, const std::string& sql) {
    // Opens a connection of its own, separate from any store, so the test sees only what a store
    // has committed to the file. It also lets the test change the schema behind the store's back.
    // sqlite3_exec runs every statement of the string in turn, so one call can carry a whole
    // script.
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* target, int, char** values, char**) {
            auto* text = static_cast<std::string*>(target);
            // Keeps the first non-null value of the first column and ignores every later row. A
            // script whose statements return no rows gives an empty string.
            if (text->empty() && values[0]) *text = values[0];
            // Returning 0 lets sqlite3_exec go on through the remaining rows and statements; a
            // non-zero return would abort the rest of the script.
            return 0;
        },
        &out, nullptr);
    // Closed before returning, so no connection of the helper stays open while the store reopens
    // the file.
    sqlite3_close(db);
    return out;
}

// Builds a current database, strips it back to the first schema with raw SQL, and fills it with
// rows of that shape. It then checks that reopening migrates every step while deriving the new
// columns from the old rows.
TEST(SqliteStore, BringsAnOlderDatabaseToTheCurrentSchemaKeepingItsRows) {
    testing::temp_dir folder;
    const auto file = folder.path() / "service.sqlite";
    // The store is a temporary, destroyed at the end of this statement, so the file is closed
    // before the raw edits below. The organizer is stored with a time of 1; after the migration
    // its seen time must come back as that same 1.
    open_sqlite_store(file)->put_organizer("digest", {"zoe@exemple.fr", "Zoé"}, 1);
    // WAL mode is kept in the file itself, so a separate connection reads back the mode the store
    // set.
    EXPECT_EQ(query(file, "PRAGMA journal_mode"), "wal");
    // The schema version lives in SQLite's user_version, which is why the script below can fake an
    // older database just by setting it to 1.
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(sqlite_schema_version()));
    // The database as the first version left it.
    query(file,
          "DROP INDEX mails_by_mailbox; ALTER TABLE mails DROP COLUMN mailbox; ALTER TABLE mails DROP COLUMN "
          "attempts; CREATE INDEX mails_by_participant ON mails (draw_id, participant); CREATE INDEX "
          "mails_by_organizer ON mails (organizer, created_ms); "
          "DROP INDEX mails_one_per_ordinal; DROP INDEX mails_unsent; ALTER TABLE mails DROP COLUMN state; "
          "DROP INDEX organizers_by_seen; DROP "
          "TABLE leases; ALTER TABLE mails DROP COLUMN ordinal; ALTER TABLE mails DROP COLUMN claimed_by; "
          "ALTER TABLE mails DROP COLUMN claimed_until; ALTER TABLE mails DROP COLUMN payload; ALTER TABLE "
          "organizers DROP COLUMN seen_ms; "
          "DROP INDEX requests_by_expiry; ALTER TABLE requests DROP COLUMN expires_ms; "
          "DROP INDEX codes_by_expiry; INSERT INTO requests VALUES ('code a@exemple.fr', 5000); "
          "PRAGMA user_version = 1;");
    // These rows use only the first schema's columns: no ordinal, mailbox, state or attempts. The
    // second row is a resend to the same participant, and the third sits under the plus-tagged
    // form of the organizer's address.
    query(
        file,
        "INSERT INTO mails (organizer, draw_id, participant, resend, message_id, receipt, holder, "
        "created_ms) "
        "VALUES ('zoe@exemple.fr', 'd', 'p@exemple.fr', 0, 'm1', 'r1', 'P', 1), ('zoe@exemple.fr', 'd', "
        "'p@exemple.fr', 1, 'm2', 'r2', 'P', 2), ('zoe+noel@exemple.fr', 'd', 'p@exemple.fr', 0, 'm3', 'r3', "
        "'P', 3)");
    // Reopening finds user_version 1 and runs every later step; the requests row inserted in the
    // old shape must survive it.
    auto store = open_sqlite_store(file);
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::to_string(sqlite_schema_version()));
    // The two expiry indexes dropped by the script come back, which shows the steps that create
    // them ran again.
    EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE name = 'requests_by_expiry'"), "1");
    EXPECT_EQ(query(file, "SELECT count(*) FROM sqlite_master WHERE name = 'codes_by_expiry'"), "1");
    // The old-shape requests row still counts after migration, so with a limit of 1 this request
    // at 6000 is refused.
    EXPECT_FALSE(store->admit_request("code a@exemple.fr", 6000, 60'000, 1)) << "the old count still holds";
    ASSERT_TRUE(store->organizer("digest"));
    EXPECT_EQ(store->organizer("digest")->name, "Zoé");
    EXPECT_EQ(store->organizer("digest")->seen_ms, 1) << "seen when verified";
    // Ordinals are derived per participant in the migration: the first e-mail gets 0 and the
    // resend gets 1.
    const auto rows = store->mails("zoe@exemple.fr", "d", "p@exemple.fr");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ordinal, 0);
    EXPECT_EQ(rows[1].ordinal, 1) << "a resend numbered after the first e-mail";
    // The mailbox is derived from the organizer's address; a plain address is its own mailbox.
    EXPECT_EQ(rows[0].mailbox, "zoe@exemple.fr");
    const auto tagged = store->mails("zoe+noel@exemple.fr", "d", "p@exemple.fr");
    ASSERT_EQ(tagged.size(), 1u) << "another organizer's draw under the same id";
    // The tagged address loses its "+noel" tag, so its row lands in the same mailbox as the plain
    // address.
    EXPECT_EQ(tagged[0].mailbox, "zoe@exemple.fr");
    // Counting by mailbox from time 0 takes all three rows: the two under the plain address and
    // the one under the tagged address.
    EXPECT_EQ(store->mails_since("zoe@exemple.fr", 0), 3);
}

// A file whose user_version is above what this build knows must be refused on open with
// store_error, rather than used with a schema it does not know.
TEST(SqliteStore, RefusesADatabaseOfANewerVersion) {
    testing::temp_dir folder;
    const auto file = folder.path() / "service.sqlite";
    open_sqlite_store(file);
    query(file, "PRAGMA user_version = " + std::to_string(sqlite_schema_version() + 1));
    EXPECT_THROW(open_sqlite_store(file), store_error);
}

// Checks that pruning of rate counts and codes happens as a side effect of writing new ones.
// Nothing here calls remove_old.
TEST(SqliteStore, ForgetsRateCountsAndCodesThatNoLongerMatter) {
    testing::temp_dir folder;
    const auto file = folder.path() / "service.sqlite";
    auto store = open_sqlite_store(file);
    // 24 × 3600 × 1000 = 86,400,000 ms.
    const std::int64_t day = 24 * 3600 * 1000;
    EXPECT_TRUE(store->admit_request("code a@exemple.fr", 1000, 60'000, 1));
    EXPECT_FALSE(store->admit_request("code a@exemple.fr", 2000, 60'000, 1));
    // The count for a was made at 1000 with a window of 60,000, so it stops counting at 61,000. By
    // 62,000 it is gone, and only b's row is left in the table.
    EXPECT_TRUE(store->admit_request("code b@exemple.fr", 62'000, 60'000, 1));
    EXPECT_EQ(query(file, "SELECT count(*) FROM requests"), "1") << "a's count went with its window";

    // Code a expires at 1000. Putting b, which expires at 999 + day, still leaves a, because 1000
    // is not a full day before b's expiry.
    store->put_code("a@exemple.fr", {"salt", "digest", 1000, 0});
    store->put_code("b@exemple.fr", {"salt", "digest", 999 + day, 0});
    EXPECT_TRUE(store->code("a@exemple.fr"));
    // Code c expires at 1001 + day, so a's expiry of 1000 is now more than a day before the newest
    // one and a is dropped. b, at 999 + day, stays.
    store->put_code("c@exemple.fr", {"salt", "digest", 1001 + day, 0});
    EXPECT_FALSE(store->code("a@exemple.fr")) << "expired a day before the newest";
    EXPECT_TRUE(store->code("b@exemple.fr"));
}

// Rate counts for different subjects with different windows share one table. Pruning done for a
// short window must not drop the counts that a longer window still needs.
TEST(SqliteStore, CountsEachSubjectOverItsOwnWindow) {
    testing::temp_dir folder;
    auto store = open_sqlite_store(folder.path() / "service.sqlite");
    const std::int64_t minute = 60'000;
    const std::int64_t hour = 60 * minute;
    // Two admissions fill the limit of 2 for "all" within the hour window.
    EXPECT_TRUE(store->admit_request("all", 1000, hour, 2));
    EXPECT_TRUE(store->admit_request("all", 2000, hour, 2));
    // Counts of a short window, long after: they do not take the hour's counts with them.
    EXPECT_TRUE(store->admit_request("code a@exemple.fr", 30 * minute, minute, 1));
    // This comes 1 ms after the first count for this subject, well inside the minute window, so
    // the limit of 1 refuses it.
    EXPECT_FALSE(store->admit_request("code a@exemple.fr", 30 * minute + 1, minute, 1));
    // At 32 minutes the count from 30 minutes has left its one-minute window, so the subject is
    // admitted again.
    EXPECT_TRUE(store->admit_request("code a@exemple.fr", 32 * minute, minute, 1));
    // The counts for "all" at 1000 and 2000 are still inside the hour, even though shorter-window
    // counts were pruned in between.
    EXPECT_FALSE(store->admit_request("all", 59 * minute, hour, 2));
    // 1000 + 3,600,000 = 3,601,000, exactly hour + 1000. A count at time t therefore stops
    // counting at t + window, not one millisecond later.
    EXPECT_TRUE(store->admit_request("all", hour + 1000, hour, 2)) << "the first count left the hour";
    // The counts at 2000 and at hour + 1000 are both within the hour, so a third request is
    // refused.
    EXPECT_FALSE(store->admit_request("all", hour + 1500, hour, 2));
}

// The same suite on both stores: SQLite in a file, and a database of its own on a PostgreSQL
// server started by the test program.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    // Runs before each test. Under the PostgreSQL parameter every test gets an empty database of
    // its own on the shared server, and the test is skipped if no server can be run. Under SQLite
    // the file lives in this fixture's temporary folder.
    void SetUp() override {
        if (GetParam() == "postgresql") {
            if (const auto missing = testing::postgres_server::missing(); !missing.empty())
                GTEST_SKIP() << missing;
            // The URL is kept in the fixture so that open() and the raw SQL helpers reach the same
            // database that the store uses.
            url = testing::postgres_server::shared().fresh_database();
        } else {
            url = (folder.path() / "service.sqlite").string();
        }
        // Opening the store migrates the new database, so every test starts on the current schema.
        store = open();
    }

    // Opens another store on the same database. Tests use it to reopen after raw schema edits and
    // to get several stores working at once. A PostgreSQL URL carries no password, so the login is
    // passed apart; SQLite needs none.
    std::unique_ptr<data_store> open() const {
        return open_store(
            url, GetParam() == "postgresql" ? testing::postgres_server::shared().login() : database_login{});
    }

    // Builds a row that differs only in what the test passes. A static atomic counter, shared by
    // all threads and tests, gives each row its own Message-ID and receipt, so an insert fails
    // only on a collision the test means. created_ms defaults to 1000.
    static mail_row mail(const std::string& participant, int ordinal = 0, const std::string& draw = "d") {
        static std::atomic<int> counter{0};
        mail_row row;
        row.organizer = "zoe@exemple.fr";
        row.draw_id = draw;
        row.participant = participant;
        row.ordinal = ordinal;
        const int number = ++counter;
        row.message_id = "m" + std::to_string(number) + "@x";
        row.receipt = "r" + std::to_string(number);
        row.holder = "P";
        row.created_ms = 1000;
        return row;
    }

    // Members are destroyed in reverse order, so the store is closed before the temporary folder
    // holding the SQLite file is removed.
    testing::temp_dir folder;
    std::string url;
    std::unique_ptr<data_store> store;
};

// The parameter string becomes the test-name suffix, so results read as .../sqlite and
// .../postgresql.
INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The transaction fails on the second insert with store_error. The first insert, already made,
// must then be rolled back too, which the empty result below shows.
TEST_P(StoreTest, KeepsAllOrNothingOfATransaction) {
    mail_row row = mail("p@exemple.fr");
    EXPECT_THROW(store->transaction([&] {
        store->add_mail(row);
        store->add_mail(row);  // the same Message-ID again
    }),
                 store_error);
    EXPECT_TRUE(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").empty());
    // The same row alone now commits, so the earlier failure came from the duplicate and not from
    // the row itself.
    store->transaction([&] { store->add_mail(row); });
    EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").size(), 1u);
    EXPECT_EQ(store->schema_version(),
              GetParam() == "postgresql" ? postgres_schema_version() : sqlite_schema_version());
}

// Covers organizers, login codes and rate counts on both databases.
TEST_P(StoreTest, KeepsOrganizersCodesAndRateCounts) {
    store->put_organizer("digest", {"zoe@exemple.fr", "Zoé", 0}, 5);
    ASSERT_TRUE(store->organizer("digest"));
    EXPECT_EQ(store->organizer("digest")->email, "zoe@exemple.fr");
    EXPECT_EQ(store->organizer("digest")->seen_ms, 5);
    store->organizer_seen("digest", 9);
    EXPECT_EQ(store->organizer("digest")->seen_ms, 9);
    EXPECT_FALSE(store->organizer("other"));

    store->put_code("a@exemple.fr", {"salt", "digest", 1000, 0});
    // The code expires at 1000 and this attempt is made at 999 with a limit of 2. Each call both
    // counts the attempt and returns the updated code, so the first sees 1 and the second sees 2.
    EXPECT_EQ(store->count_code_attempt("a@exemple.fr", 999, 2)->wrong_attempts, 1);
    EXPECT_EQ(store->count_code_attempt("a@exemple.fr", 999, 2)->digest, "digest");
    // Two attempts are already counted, so the third is refused without counting; the stored count
    // stays at 2.
    EXPECT_FALSE(store->count_code_attempt("a@exemple.fr", 999, 2)) << "two attempts counted already";
    EXPECT_EQ(store->code("a@exemple.fr")->wrong_attempts, 2);
    // An attempt made exactly at the expiry time counts as expired.
    EXPECT_FALSE(store->count_code_attempt("a@exemple.fr", 1000, 5)) << "expired";
    EXPECT_FALSE(store->count_code_attempt("b@exemple.fr", 0, 5)) << "no code";
    store->put_code("a@exemple.fr", {"salt2", "digest2", 2000, 0});
    EXPECT_EQ(store->code("a@exemple.fr")->salt, "salt2") << "a new code replaces the old one";
    store->remove_code("a@exemple.fr");
    EXPECT_FALSE(store->code("a@exemple.fr"));

    // The subject "s" has a limit of 2 within a 60,000 ms window. The third request, at 3000, is
    // refused; at 61,000 the count made at 1000 has left the window.
    EXPECT_TRUE(store->admit_request("s", 1000, 60'000, 2));
    EXPECT_TRUE(store->admit_request("s", 2000, 60'000, 2));
    EXPECT_FALSE(store->admit_request("s", 3000, 60'000, 2));
    EXPECT_TRUE(store->admit_request("other", 3000, 60'000, 2)) << "each subject counts apart";
    EXPECT_TRUE(store->admit_request("s", 61'000, 60'000, 2)) << "the first count left the window";
}

// Uniqueness covers organizer, draw, participant and ordinal. Another ordinal, or another
// participant with the same ordinal, is accepted.
TEST_P(StoreTest, RefusesASecondEMailOfTheSameNumberForAParticipant) {
    store->add_mail(mail("p@exemple.fr", 0));
    EXPECT_THROW(store->add_mail(mail("p@exemple.fr", 0)), store_error);
    store->add_mail(mail("p@exemple.fr", 1));
    store->add_mail(mail("q@exemple.fr", 0));
    EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").size(), 2u);
}

// Follows one e-mail through claim, takeover, failed and untried release, and sending.
TEST_P(StoreTest, ClaimsAnEMailForOneHolderUntilTheClaimRunsOut) {
    mail_row row = mail("p@exemple.fr");
    row.claimed_by = "a";
    row.claimed_until = 5000;
    row.payload = "the message";
    // A row added with a holder and a claim time starts in the claimed state.
    const auto id = store->add_mail(row);
    const auto state = [&] { return store->mails("zoe@exemple.fr", "d", "p@exemple.fr").at(0).state; };
    EXPECT_EQ(state(), mail_state::claimed);
    EXPECT_FALSE(store->claim_mail(id, "b", 4999, 9000)) << "a's claim still runs";
    // Holding the claim under the same name gives no right to claim again: the holder "a" is
    // refused as well while its claim runs.
    EXPECT_FALSE(store->claim_mail(id, "a", 4999, 9000)) << "another request of a's own instance waits too";
    EXPECT_TRUE(store->take_over_mails("b", 4999, 20'000, 10).empty());
    // At 5000 the claim that ran until 5000 has ended, so a claim made at that exact time
    // succeeds; this one now runs until 9000.
    EXPECT_TRUE(store->claim_mail(id, "a", 5000, 9000));
    // At 9000 that claim ends in turn, and b takes the row over together with its payload and
    // Message-ID.
    const auto taken = store->take_over_mails("b", 9000, 20'000, 10);
    ASSERT_EQ(taken.size(), 1u) << "a's claim ran out";
    EXPECT_EQ(taken[0].claimed_by, "b");
    EXPECT_EQ(taken[0].payload, "the message");
    EXPECT_EQ(taken[0].message_id, row.message_id);
    // b now holds the claim until 20,000, so a is refused at 9001.
    EXPECT_FALSE(store->claim_mail(id, "a", 9001, 30'000));

    // Releasing with true counts a failed attempt. The row becomes retrying and cannot be claimed
    // before the given time of 12,000.
    store->release_mail(id, 12'000, true);
    EXPECT_EQ(state(), mail_state::retrying);
    EXPECT_FALSE(store->claim_mail(id, "a", 11'999, 30'000)) << "released for later";
    EXPECT_TRUE(store->take_over_mails("b", 11'999, 20'000, 10).empty());
    EXPECT_TRUE(store->claim_mail(id, "a", 12'000, 30'000));
    EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").at(0).attempts, 1) << "a failed attempt";
    // Releasing with false leaves the attempt count alone and puts the row back to queued.
    store->release_mail(id, 12'000, false);
    EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").at(0).attempts, 1) << "given back untried";
    EXPECT_EQ(state(), mail_state::queued);
    EXPECT_TRUE(store->claim_mail(id, "a", 12'000, 30'000));

    // A claimed row still counts as queued work. oldest_ms is 1000, the created_ms that mail()
    // gives.
    EXPECT_EQ(store->queue().length, 1);
    EXPECT_EQ(store->queue().oldest_ms, 1000);
    // Marking sent clears the payload and the holder, records the time and sets the state to sent.
    store->mark_sent(id, 13'000);
    const auto sent = store->mails("zoe@exemple.fr", "d", "p@exemple.fr").at(0);
    EXPECT_EQ(sent.payload, "") << "the rendered message goes once sent";
    EXPECT_EQ(sent.claimed_by, "");
    EXPECT_EQ(sent.sent_ms, 13'000);
    EXPECT_EQ(sent.state, mail_state::sent);
    EXPECT_FALSE(store->claim_mail(id, "b", 99'000, 100'000)) << "a sent e-mail is nobody's to send";
    // On a sent row, both a release and a second mark_sent leave it as it is: sent_ms stays at
    // 13,000 and attempts stays at 1.
    store->release_mail(id, 99'000, true);
    store->mark_sent(id, 99'000);
    EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").at(0).sent_ms, 13'000)
        << "a claim that ended late leaves it sent, when it was first known sent";
    EXPECT_EQ(state(), mail_state::sent);
    EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").at(0).attempts, 1);
    // With nothing unsent left, the queue is empty and its oldest time has no value.
    EXPECT_EQ(store->queue().length, 0);
    EXPECT_FALSE(store->queue().oldest_ms);

    mail_row without_payload = mail("q@exemple.fr");
    // This row has neither a claim nor a payload, so no takeover can pick it up.
    store->add_mail(without_payload);
    EXPECT_TRUE(store->take_over_mails("b", 99'000, 100'000, 10).empty())
        << "only a request that carries its text can complete it";
}

// A draw id is its organizer's: the same id, participant and number under another organizer is
// another row. The daily quota reads the rows of every address of a mailbox.
TEST_P(StoreTest, KeepsEachOrganizersDrawsApartAndCountsPerMailbox) {
    // Three rows share the draw id, participant and ordinal 0. The first two share a mailbox under
    // different organizer addresses; the third belongs to another organizer and mailbox.
    mail_row zoe = mail("p@exemple.fr");
    zoe.mailbox = "zoe@exemple.fr";
    mail_row tagged = mail("p@exemple.fr");
    tagged.organizer = "zoe+noel@exemple.fr";
    tagged.mailbox = "zoe@exemple.fr";
    tagged.created_ms = 2000;
    mail_row jean = mail("p@exemple.fr");
    jean.organizer = "jean@exemple.fr";
    jean.mailbox = "jean@exemple.fr";
    for (const auto& row : {zoe, tagged, jean}) store->add_mail(row);
    // A fresh mail() row has the first organizer, draw "d", the same participant and ordinal 0, so
    // it collides with the first row.
    EXPECT_THROW(store->add_mail(mail("p@exemple.fr")), store_error) << "zoe's number 0 again";
    for (const auto& row : {zoe, tagged, jean}) {
        const auto found = store->mails(row.organizer, "d", "p@exemple.fr");
        ASSERT_EQ(found.size(), 1u) << row.organizer;
        EXPECT_EQ(found[0].message_id, row.message_id);
        EXPECT_EQ(found[0].mailbox, row.mailbox);
    }
    EXPECT_TRUE(store->mails("lou@exemple.fr", "d", "p@exemple.fr").empty());
    // The created times are 1000 and 2000. The bound is inclusive, so counting from 1000 finds
    // both rows and counting from 1001 finds one.
    EXPECT_EQ(store->mails_since("zoe@exemple.fr", 1000), 2);
    EXPECT_EQ(store->mails_since("zoe@exemple.fr", 1001), 1);
    EXPECT_EQ(store->mails_since("jean@exemple.fr", 0), 1);
    // The tagged address is not a mailbox of its own, so counting under it finds nothing.
    EXPECT_EQ(store->mails_since("zoe+noel@exemple.fr", 0), 0) << "counted by mailbox, not by address";

    // Retention goes by each organizer's draw: jean's recent e-mail keeps only his own.
    mail_row recent = mail("q@exemple.fr");
    recent.organizer = "jean@exemple.fr";
    recent.created_ms = 50'000;
    store->add_mail(recent);
    // Only the first cutoff is non-zero. The two draws whose every row is from 1000 or 2000 go,
    // while the second organizer's draw is kept because its newest row is from 50,000.
    EXPECT_EQ(store->remove_old({10'000, 0, 0, 0}).mails, 2);
    EXPECT_TRUE(store->mails("zoe@exemple.fr", "d", "p@exemple.fr").empty());
    EXPECT_EQ(store->mails("jean@exemple.fr", "d", "p@exemple.fr").size(), 1u);
}

// Attempts at one code made at once, from many threads and (on PostgreSQL) many stores: each is
// counted, and no more than the limit are let through to be compared.
TEST_P(StoreTest, CountsEveryAttemptAtACodeMadeAtOnce) {
    // Several threads race on one code. They share a single store on SQLite; on PostgreSQL they
    // are spread over three more stores, each with its own connections.
    constexpr int limit = 5;
    std::vector<std::unique_ptr<data_store>> stores;
    if (GetParam() == "postgresql")
        for (int i = 0; i < 3; ++i) stores.push_back(open());
    for (int round = 0; round < 5; ++round) {
        const std::string email = "a" + std::to_string(round) + "@exemple.fr";
        // Each round uses a new address, so counts from earlier rounds cannot leak into it.
        store->put_code(email, {"salt", "digest", 10'000, 0});
        std::mutex mutex;
        std::vector<int> counts;
        std::vector<std::thread> guessers;
        // Nine threads compete for five allowed attempts, so four or more of the calls must be
        // refused.
        for (int t = 0; t < 9; ++t)
            guessers.emplace_back([&, t] {
                data_store& used =
                    stores.empty() ? *store : *stores[static_cast<std::size_t>(t) % stores.size()];
                // Each thread keeps guessing until an attempt is refused. Sorted, the collected
                // counts must be exactly 1 to 5: every count seen once, none repeated and none
                // past the limit.
                while (const auto code = used.count_code_attempt(email, 1000, limit)) {
                    // The vector is shared by all guessers, so every push is made under the lock.
                    std::lock_guard lock(mutex);
                    counts.push_back(code->wrong_attempts);
                }
            });
        for (auto& guesser : guessers) guesser.join();
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5})) << "round " << round;
        EXPECT_EQ(store->code(email)->wrong_attempts, limit);
    }
}

// Each lease name has one holder at a time. The current holder may renew before its lease ends,
// and another holder may take it only from the moment it ends.
TEST_P(StoreTest, GivesALeaseToOneHolderAtATime) {
    EXPECT_TRUE(store->take_lease("maintenance", "a", 0, 1000));
    EXPECT_FALSE(store->take_lease("maintenance", "b", 999, 2000));
    EXPECT_TRUE(store->take_lease("maintenance", "a", 999, 2000));
    EXPECT_TRUE(store->take_lease("other", "b", 999, 2000));
    // a's lease ran until 2000, so at 2000 b takes it. At 2500 a is refused while b holds it until
    // 3000.
    EXPECT_TRUE(store->take_lease("maintenance", "b", 2000, 3000));
    EXPECT_FALSE(store->take_lease("maintenance", "a", 2500, 4000));
}

// Retention on both databases. Times are whole days so that each row lies clearly on one side of
// its cutoff.
TEST_P(StoreTest, RemovesOnlyRowsOlderThanTheirCutoffs) {
    const std::int64_t day = 24 * 3600 * 1000;
    mail_row old_first = mail("p@exemple.fr", 0, "old");
    mail_row old_second = mail("q@exemple.fr", 0, "old");
    // The "old" draw's newest row is from day 2, and the "mixed" draw's newest is from day 10. A
    // draw is kept or removed whole, according to its newest row.
    old_second.created_ms = 2 * day;
    mail_row mixed_first = mail("p@exemple.fr", 0, "mixed");
    mail_row mixed_last = mail("q@exemple.fr", 0, "mixed");
    mixed_last.created_ms = 10 * day;
    for (const auto& row : {old_first, old_second, mixed_first, mixed_last}) store->add_mail(row);
    store->put_code("live@exemple.fr", {"s", "d", 5 * day, 0});
    store->put_code("expired@exemple.fr", {"s", "d", day, 0});
    store->put_organizer("gone", {"a@exemple.fr", "A", 0}, day);
    store->put_organizer("kept", {"b@exemple.fr", "B", 0}, day);
    store->organizer_seen("kept", 6 * day);
    // Rate counts with a 1000 ms window at day 1 and day 6. The result below does not check them.
    store->admit_request("s", day, 1000, 10);
    store->admit_request("s", 6 * day, 1000, 10);

    const removed_rows removed = store->remove_old({5 * day, 4 * day, 5 * day, 5 * day});
    // Both rows of the "old" draw go, since its newest row (day 2) is before day 5. Neither row of
    // "mixed" goes, since its newest is day 10.
    EXPECT_EQ(removed.mails, 2) << "the draw whose last e-mail is old, every row of it";
    // Only the code expiring at day 1 and the organizer last seen at day 1 fall before the
    // cutoffs. The live code (day 5) and the organizer seen at day 6 stay.
    EXPECT_EQ(removed.codes, 1);
    EXPECT_EQ(removed.organizers, 1);
    EXPECT_TRUE(store->mails("zoe@exemple.fr", "old", "q@exemple.fr").empty());
    EXPECT_EQ(store->mails("zoe@exemple.fr", "mixed", "p@exemple.fr").size(), 1u)
        << "its draw's last e-mail is recent";
    EXPECT_FALSE(store->code("expired@exemple.fr"));
    EXPECT_TRUE(store->code("live@exemple.fr"));
    EXPECT_FALSE(store->organizer("gone"));
    EXPECT_TRUE(store->organizer("kept"));
}

// E-mails stored by the version before the state column, each where the empty columns put it:
// they load in the state they were in, and the queue goes on from there.
TEST_P(StoreTest, ReadsTheStateOfEachEMailStoredByTheVersionBefore) {
    // Rebuilds the schema of the version before, which has no state column and an index on unsent
    // rows only. It then inserts one row for each state, to check the migration derives each state
    // from the other columns.
    const bool postgres = GetParam() == "postgresql";
    const std::string before =
        postgres ? "DROP INDEX mails_unsent; ALTER TABLE mails DROP COLUMN state; DROP TYPE mail_state; "
                   "CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL; "
                   "UPDATE schema_version SET version = 2; "
                 : "DROP INDEX mails_unsent; ALTER TABLE mails DROP COLUMN state; "
                   "CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL; "
                   "PRAGMA user_version = 5; ";
    // The rows are: sent (sent_ms set); claimed (a holder with a claim until 5000); retrying (no
    // holder but a time of 9000, and 2 attempts); queued (all of those empty).
    const std::string rows =
        "INSERT INTO mails (organizer, mailbox, draw_id, participant, resend, message_id, receipt, holder, "
        "created_ms, ordinal, sent_ms, claimed_by, claimed_until, payload, attempts) VALUES "
        "('zoe@exemple.fr', 'zoe@exemple.fr', 'd', 'sent@exemple.fr', false, 'm1', 'r1', 'P', 1, 0, 2000, "
        "NULL, NULL, '', 0), "
        "('zoe@exemple.fr', 'zoe@exemple.fr', 'd', 'claimed@exemple.fr', false, 'm2', 'r2', 'P', 2, 0, NULL, "
        "'a', 5000, 'message', 0), "
        "('zoe@exemple.fr', 'zoe@exemple.fr', 'd', 'retrying@exemple.fr', false, 'm3', 'r3', 'P', 3, 0, "
        "NULL, "
        "NULL, 9000, 'message', 2), "
        "('zoe@exemple.fr', 'zoe@exemple.fr', 'd', 'queued@exemple.fr', false, 'm4', 'r4', 'P', 4, 0, NULL, "
        "NULL, NULL, 'message', 0)";
    // The store is closed before the raw edits, so no open connection of its own holds the old
    // schema while the script changes it.
    store.reset();
    if (postgres) {
        auto& server = testing::postgres_server::shared();
        server.query(url, before + rows);
        ASSERT_EQ(server.query(url, "SELECT version FROM schema_version"), "2");
    } else {
        query(url, before + rows);
        ASSERT_EQ(query(url, "PRAGMA user_version"), "5");
    }
    // Reopening runs the step that adds the state column, filled in from each row's other columns.
    store = open();
    EXPECT_EQ(store->schema_version(), postgres ? postgres_schema_version() : sqlite_schema_version());
    const auto state_of = [&](const std::string& participant) {
        return store->mails("zoe@exemple.fr", "d", participant + "@exemple.fr").at(0).state;
    };
    EXPECT_EQ(state_of("sent"), mail_state::sent);
    EXPECT_EQ(state_of("claimed"), mail_state::claimed);
    EXPECT_EQ(state_of("retrying"), mail_state::retrying);
    EXPECT_EQ(state_of("queued"), mail_state::queued);
    // The three unsent rows are queued work. The oldest is the claimed row created at 2; the sent
    // row, created at 1, no longer counts.
    EXPECT_EQ(store->queue().length, 3);
    EXPECT_EQ(store->queue().oldest_ms, 2);
    // At 6000 the claim that ran until 5000 has ended, and the queued row is free. The retrying
    // row waits until 9000, which the second takeover reaches.
    const auto taken = store->take_over_mails("b", 6000, 20'000, 10);
    ASSERT_EQ(taken.size(), 2u) << "the claim that ran out and the queued one; the retry waits";
    EXPECT_EQ(taken[0].participant, "claimed@exemple.fr");
    EXPECT_EQ(taken[1].participant, "queued@exemple.fr");
    EXPECT_EQ(store->take_over_mails("b", 9000, 20'000, 10).size(), 1u);
    EXPECT_EQ(store->sent_mails().size(), 1u);
}

// Instances starting at once on a new database: one migrates, the others find it done.
TEST_P(StoreTest, MigratesOnceWhenOpenedByManyAtOnce) {
    // A second database is made so that four openers meet an empty one; the fixture's own database
    // was already migrated in SetUp.
    if (GetParam() != "postgresql") GTEST_SKIP() << "one process per SQLite file";
    url = testing::postgres_server::shared().fresh_database();
    std::vector<std::thread> openers;
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i)
        openers.emplace_back([&] {
            try {
                // Each opener migrates or finds the migration done, then writes. store_error is
                // caught so that a failed opener lowers the count instead of ending the test.
                open()->put_organizer("digest", {"zoe@exemple.fr", "Zoé", 0}, 1);
                ++opened;
            } catch (const store_error&) {
            }
        });
    for (auto& opener : openers) opener.join();
    EXPECT_EQ(opened, 4);
    EXPECT_EQ(testing::postgres_server::shared().query(url, "SELECT version FROM schema_version"),
              std::to_string(postgres_schema_version()));
    // A single row in schema_version shows that no two openers each recorded a migration.
    EXPECT_EQ(testing::postgres_server::shared().query(url, "SELECT count(*) FROM schema_version"), "1");
}

// Requests of one instance on many threads at once: every decision counted once, every row kept.
TEST_P(StoreTest, KeepsEachDecisionWhenManyThreadsShareIt) {
    // 8 threads each make 10 tries, so 80 requests meet a limit of 25. All fall within one 60,000
    // ms window.
    constexpr int threads = 8;
    constexpr int tries = 10;
    std::atomic<int> admitted{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            try {
                for (int i = 0; i < tries; ++i) {
                    if (store->admit_request("shared", 1000 + i, 60'000, 25)) ++admitted;
                    const std::string participant = "p" + std::to_string(t) + "@exemple.fr";
                    // Each thread reads its own participant's rows and adds the next ordinal
                    // within one transaction. A lost read or write would give a duplicate ordinal,
                    // which the store refuses, and leave fewer than 10 rows.
                    store->transaction([&] {
                        const auto earlier = store->mails("zoe@exemple.fr", "d", participant);
                        store->add_mail(mail(participant, static_cast<int>(earlier.size())));
                    });
                }
            } catch (const store_error&) {
                ++failures;
            }
        });
    for (auto& thread : running) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(admitted, 25) << "the limit, however the requests met";
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(store->mails("zoe@exemple.fr", "d", "p" + std::to_string(t) + "@exemple.fr").size(),
                  static_cast<std::size_t>(tries));
}

// One slow transaction does not hold up the instance's other requests: each has a connection.
TEST(PostgresStore, RunsTransactionsOfSeveralThreadsAtOnce) {
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    // Two connections: one held by the slow transaction and one left for the other thread.
    auto store = open_postgres_store(server.fresh_database(), server.login(), 2);
    std::promise<void> other_done;
    auto finished = other_done.get_future();
    std::thread other;
    bool overlapped = false;
    store->transaction([&] {
        store->put_code("slow@exemple.fr", {"s", "d", 1, 0});
        // The thread runs while the transaction is still open. If its write had to wait for the
        // transaction's connection, it could not finish until the transaction ended.
        other = std::thread([&] {
            store->put_code("quick@exemple.fr", {"s", "d", 1, 0});
            other_done.set_value();
        });
        // If the write is blocked, the wait times out after five seconds and overlapped stays
        // false. The transaction still ends, so the test fails instead of hanging.
        overlapped = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    // Joined only after the transaction has returned, since the thread may have needed it to end
    // first.
    other.join();
    EXPECT_TRUE(overlapped) << "the second transaction waited for the first one's connection";
    EXPECT_TRUE(store->code("slow@exemple.fr"));
    EXPECT_TRUE(store->code("quick@exemple.fr"));
}

// The server restarted: the request made while it is away fails as a whole, and the connections
// broken by the restart are replaced, the first request after it succeeding.
TEST(PostgresStore, ConnectsAgainAfterTheServerRestarted) {
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    // A pool of three connections is set up here.
    auto store = open_postgres_store(server.fresh_database(), server.login(), 3);
    // Three connections open in the pool, all of which the restart breaks.
    std::vector<std::thread> users;
    for (int i = 0; i < 3; ++i)
        users.emplace_back([&, i] { store->put_code(std::to_string(i) + "@exemple.fr", {"s", "d", 1, 0}); });
    for (auto& user : users) user.join();
    // Stopping the server breaks every open connection in the pool.
    server.stop();
    // With the server away, a read throws store_error instead of returning a value.
    EXPECT_THROW(store->code("0@exemple.fr"), store_error);
    server.start();
    // Once the server is started again, the broken connection is replaced. The code written before
    // the restart is still there.
    EXPECT_TRUE(store->code("0@exemple.fr"));
}

// A database of the first schema: its rows load, each keeping its organizer's draw, and count in
// their mailbox's quota.
TEST(PostgresStore, BringsADatabaseOfTheFirstSchemaToTheCurrentOneKeepingItsRows) {
    // Rebuilds the first PostgreSQL schema, whose unique index has no organizer column. It also
    // drops mailbox, attempts and state, then inserts rows in that shape.
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    const std::string url = server.fresh_database();
    open_postgres_store(url, server.login());
    server.query(
        url,
        "DROP INDEX mails_by_mailbox; ALTER TABLE mails DROP COLUMN mailbox; ALTER TABLE mails DROP "
        "COLUMN attempts; DROP INDEX mails_one_per_ordinal; CREATE UNIQUE INDEX mails_one_per_ordinal "
        "ON mails (draw_id, participant, ordinal); CREATE INDEX mails_by_organizer ON mails (organizer, "
        "created_ms); DROP INDEX mails_unsent; ALTER TABLE mails DROP COLUMN state; DROP TYPE mail_state; "
        "CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL; "
        "UPDATE schema_version SET version = 1; "
        "INSERT INTO mails (organizer, draw_id, participant, resend, message_id, receipt, holder, "
        "created_ms, ordinal) VALUES ('zoe+noel@exemple.fr', 'd', 'p@exemple.fr', false, 'm1', 'r1', "
        "'P', 1, 0), ('zoe+noel@exemple.fr', 'd', 'p@exemple.fr', true, 'm2', 'r2', 'P', 2, 1), "
        "('+x@exemple.fr', 'e', 'p@exemple.fr', false, 'm3', 'r3', 'P', 3, 0)");
    ASSERT_EQ(server.query(url, "SELECT version FROM schema_version"), "1");
    auto store = open_postgres_store(url, server.login());
    EXPECT_EQ(server.query(url, "SELECT version FROM schema_version"),
              std::to_string(postgres_schema_version()));
    const auto rows = store->mails("zoe+noel@exemple.fr", "d", "p@exemple.fr");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].ordinal, 1);
    // The tagged organizer's rows get the untagged address as their mailbox, and attempts start at
    // 0.
    EXPECT_EQ(rows[0].mailbox, "zoe@exemple.fr");
    EXPECT_EQ(rows[0].attempts, 0);
    // An address that starts with "+" keeps the whole address as its mailbox.
    EXPECT_EQ(store->mails("+x@exemple.fr", "e", "p@exemple.fr").at(0).mailbox, "+x@exemple.fr");
    // The two tagged rows count toward the untagged mailbox; the "+x" row does not.
    EXPECT_EQ(store->mails_since("zoe@exemple.fr", 0), 2);
    mail_row other;
    other.organizer = "jean@exemple.fr";
    other.draw_id = "d";
    other.participant = "p@exemple.fr";
    other.message_id = "m4";
    other.receipt = "r4";
    other.holder = "P";
    // The same draw id, participant and ordinal 0 under another organizer is accepted, so the
    // rebuilt unique index includes the organizer.
    EXPECT_NO_THROW(store->add_mail(other)) << "another organizer's draw under the same id";
}

TEST(PostgresStore, RefusesAPasswordInTheUrlAndAWrongLogin) {
    if (const auto missing = testing::postgres_server::missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto& server = testing::postgres_server::shared();
    const std::string url = server.fresh_database();
    // A URL that carries the server's real password must still be refused.
    const std::string with_password = "postgresql://hottelune:" + server.login().password +
                                      "@127.0.0.1:" + std::to_string(server.port()) + "/x";
    try {
        open_postgres_store(with_password, {});
        ADD_FAILURE() << "a password in the URL was taken";
    } catch (const store_error& error) {
        // The error message must not contain the password.
        EXPECT_EQ(std::string(error.what()).find(server.login().password), std::string::npos)
            << "the password is never repeated in a message";
    }
    // A wrong password is refused, while the right login on the same database opens.
    EXPECT_THROW(open_postgres_store(url, {"hottelune", "wrong"}), store_error);
    EXPECT_NO_THROW(open_postgres_store(url, server.login()));
}

}  // namespace
}  // namespace hottelune::service
