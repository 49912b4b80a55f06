// SPDX-License-Identifier: MIT
// The payload key: where it is read from or made, and the store that seals the e-mails' texts
// with it, on SQLite and on PostgreSQL.
#include "payload_key.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>

#include "postgres_support.hpp"
#include "test_support.hpp"

namespace hottelune::service {
namespace {

// Two distinct 64-digit hexadecimal keys, each turned into bytes by key_of; every refusal is also
// checked never to contain the first 16 digits of either one.
const std::string key_digits = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string other_digits = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Reads the digits two at a time as base-16 bytes, so 64 digits give a 32-byte key; the input must
// hold an even count of valid hexadecimal digits, which both constants meet.
std::string key_of(const std::string& digits) {
    std::string key;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        key.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return key;
}

// Returns the file's bytes unchanged, line ends included, so a comparison sees any rewrite.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PayloadKey, IsReadFromAFileTheEnvironmentOrSystemdAndRequiredWithPostgres) {
    testing::temp_dir folder;
    // The digits come between blanks and end with CRLF, and the file case still expects them
    // loaded.
    std::ofstream(folder.path() / "key") << "  " << key_digits << "\r\n";
    // Named payload-key so that it serves as the credential when its folder is given as
    // CREDENTIALS_DIRECTORY.
    std::ofstream(folder.path() / "payload-key") << other_digits << "\n";
    // Dropping the first two digits leaves 62.
    std::ofstream(folder.path() / "short") << key_digits.substr(2) << "\n";
    std::ofstream(folder.path() / "not-hex") << std::string(64, 'g') << "\n";
    std::filesystem::create_directory(folder.path() / "packaged");
    // An empty credential file: with SQLite it counts as no key, and with PostgreSQL it is
    // refused.
    std::ofstream(folder.path() / "packaged" / "payload-key") << "\n";
    const std::string sqlite = (folder.path() / "service.sqlite").string();
    const std::string postgres = "postgresql://127.0.0.1:5432/hottelune";
    struct table_case {
        const char* name;
        std::string database;
        std::string key_file;
        std::map<std::string, std::string> environment;
        std::string key;      // the digits expected, or empty for none
        std::string refusal;  // a part of the refusal, or empty when it loads
    };
    // These rows show a key file winning over HOTTELUNE_PAYLOAD_KEY, and, with no key at all, only
    // PostgreSQL being refused; SQLite and an empty database load with none.
    const std::vector<table_case> cases{
        {"file before the environment",
         postgres,
         (folder.path() / "key").string(),
         {{"HOTTELUNE_PAYLOAD_KEY", other_digits}},
         key_digits,
         ""},
        {"environment", postgres, "", {{"HOTTELUNE_PAYLOAD_KEY", key_digits}}, key_digits, ""},
        {"systemd credential",
         postgres,
         "",
         {{"CREDENTIALS_DIRECTORY", folder.path().string()}},
         other_digits,
         ""},
        {"none with SQLite: made beside it later", sqlite, "", {}, "", ""},
        {"none in memory", "", "", {}, "", ""},
        {"none with PostgreSQL", postgres, "", {}, "", "--payload-key-file, HOTTELUNE_PAYLOAD_KEY"},
        {"an empty credentials folder with PostgreSQL",
         postgres,
         "",
         {{"CREDENTIALS_DIRECTORY", (folder.path() / "missing").string()}},
         "",
         "PostgreSQL"},
        {"the packaged empty credential with SQLite",
         sqlite,
         "",
         {{"CREDENTIALS_DIRECTORY", (folder.path() / "packaged").string()}},
         "",
         ""},
        {"the packaged empty credential with PostgreSQL",
         postgres,
         "",
         {{"CREDENTIALS_DIRECTORY", (folder.path() / "packaged").string()}},
         "",
         "PostgreSQL"},
        {"unreadable file", sqlite, (folder.path() / "missing").string(), {}, "", "cannot read"},
        {"short file", sqlite, (folder.path() / "short").string(), {}, "", "64 hexadecimal digits"},
        {"not hexadecimal", sqlite, (folder.path() / "not-hex").string(), {}, "", "64 hexadecimal digits"},
        {"environment too long",
         postgres,
         "",
         {{"HOTTELUNE_PAYLOAD_KEY", key_digits + "00"}},
         "",
         "HOTTELUNE_PAYLOAD_KEY"},
    };
    for (const auto& c : cases) {
        service_settings settings;
        settings.database = c.database;
        settings.payload_key_file = c.key_file;
        // The environment is each row's own map rather than the process's, so rows cannot affect
        // each other; a name missing from the map reads as unset (null).
        const auto loaded = load_payload_key(settings, [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        // A row loads exactly when it expects no refusal, even when it also expects no key.
        EXPECT_EQ(loaded.ok(), c.refusal.empty()) << c.name;
        if (!loaded) {
            EXPECT_NE(loaded.error().find(c.refusal), std::string::npos) << c.name << ": " << loaded.error();
            // A refusal must not echo a key, so the first 16 digits of both constants are searched
            // for in the message.
            for (const auto* digits : {&key_digits, &other_digits})
                EXPECT_EQ(loaded.error().find(digits->substr(0, 16)), std::string::npos) << "never the key";
        }
        // This is checked on every row, refused or not: the settings hold the expected key's
        // bytes, or stay empty when no key is expected.
        EXPECT_EQ(settings.payload_key, c.key.empty() ? std::string() : key_of(c.key)) << c.name;
    }
}

// The single-machine case: a key of its own beside the SQLite file, readable by the service
// alone, the same at every start; a key that cannot be read is never replaced.
TEST(PayloadKey, IsMadeBesideASqliteDatabaseOnceAndKeptPrivate) {
    testing::temp_dir folder;
    service_settings settings;
    settings.database = folder.path() / "service.sqlite";
    // With no key given and a SQLite database, a key is made and written beside the database file.
    const auto made = payload_key_for(settings);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value().size(), payload_key_size);
    const auto file = local_payload_key_file(settings.database);
    // The key file's name is the database path with .payload-key appended.
    EXPECT_EQ(file, folder.path() / "service.sqlite.payload-key");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The file is open to its owner alone, for reading and writing.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string written = read_file(file);
    // The key is stored as hexadecimal plus one newline; a 32-byte key, as key_of makes, gives 65
    // bytes.
    EXPECT_EQ(written.size(), 2 * payload_key_size + 1) << "hexadecimal digits and a line end";
    const auto again = payload_key_for(settings);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), made.value()) << "the next start reads the same key";
    // The folder holds a single entry, the key file, so making the key creates neither the
    // database nor a leftover temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no file left behind";

    // Overwrites the key with text that is not 64 hexadecimal digits.
    std::ofstream(file, std::ios::trunc) << "not a key\n";
    const auto refused = payload_key_for(settings);
    ASSERT_FALSE(refused.ok());
    // The refusal names the file's path.
    EXPECT_NE(refused.error().find(file.string()), std::string::npos) << refused.error();
    // The file is compared byte for byte, so any rewrite of it fails here.
    EXPECT_EQ(read_file(file), "not a key\n") << "kept for the person who looks into it";

    // A key given in the settings is used even though the file beside the database is now
    // unreadable.
    settings.payload_key = key_of(key_digits);
    ASSERT_TRUE(payload_key_for(settings).ok());
    EXPECT_EQ(payload_key_for(settings).value(), key_of(key_digits)) << "a key given wins";

    // With no database at all, each call gives another key.
    service_settings memory;
    ASSERT_TRUE(payload_key_for(memory).ok());
    EXPECT_NE(payload_key_for(memory).value(), payload_key_for(memory).value()) << "a new one each time";
    service_settings postgres;
    postgres.database = "postgresql://127.0.0.1:5432/hottelune";
    // PostgreSQL with no key in the settings is refused, because no key is made for it.
    EXPECT_FALSE(payload_key_for(postgres).ok());
}

TEST(PayloadKey, SealsATextForOneRowAndColumnUnderOneKey) {
    const std::string key = key_of(key_digits);
    // The text holds CRLF line ends and UTF-8 letters, and both must come back unchanged.
    const std::string text = "To: Anatole <p1@exemple.fr>\r\n\r\ntu offres un cadeau à Clémentine\r\n";
    // The arguments are the key, the row's id, the column's name and the text; the table below
    // shows that the row and the column are bound into the seal.
    const std::string sealed = seal_text(key, "m7@x", "payload", text);
    // The stored form begins with sealed:1:, which is what separates a sealed text from one kept
    // in clear, as the last checks show.
    EXPECT_EQ(sealed.rfind("sealed:1:", 0), 0u);
    EXPECT_EQ(sealed.find("Anatole"), std::string::npos);
    EXPECT_EQ(sealed.find("mentine"), std::string::npos);
    // Sealing the same input twice gives different output.
    EXPECT_NE(seal_text(key, "m7@x", "payload", text), sealed) << "a nonce of its own each time";
    EXPECT_EQ(open_text(key, "m7@x", "payload", sealed), text);

    std::string altered = sealed;
    // Replaces the middle character with a letter, choosing B when it already is A, so the string
    // always changes.
    altered[sealed.size() / 2] = altered[sealed.size() / 2] == 'A' ? 'B' : 'A';
    struct table_case {
        const char* name;
        std::string key;
        std::string row;
        const char* column;
        std::string stored;
    };
    // Each row differs from the good opening in one thing only, and open_text gives no text for
    // any of them.
    for (const auto& c : std::vector<table_case>{
             {"another key", key_of(other_digits), "m7@x", "payload", sealed},
             {"another row", key, "m8@x", "payload", sealed},
             {"another column", key, "m7@x", "holder", sealed},
             {"altered", key, "m7@x", "payload", altered},
             {"cut short", key, "m7@x", "payload", sealed.substr(0, 30)},
             {"not base64", key, "m7@x", "payload", "sealed:1:***"},
         })
        EXPECT_FALSE(open_text(c.key, c.row, c.column, c.stored)) << c.name;

    // An empty text stays empty rather than being sealed, and it opens as empty.
    EXPECT_EQ(seal_text(key, "m7@x", "payload", ""), "") << "an e-mail without its text stays without";
    EXPECT_EQ(open_text(key, "m7@x", "payload", ""), "");
    // A text without the prefix is given back as it is, so rows written in clear still read.
    EXPECT_EQ(open_text(key, "m7@x", "payload", "Date: Thu, 24 Dec 2026\r\n"), "Date: Thu, 24 Dec 2026\r\n")
        << "a text stored in clear by the version before";
}

// The same cases on both stores: SQLite in a file, and a database of its own on a PostgreSQL
// server started by the test program.
class SealedStoreTest : public ::testing::TestWithParam<std::string> {
protected:
    // Each PostgreSQL case gets a fresh database on the shared server, or is skipped when no
    // server can run here; SQLite uses a file in the case's own folder.
    void SetUp() override {
        if (GetParam() == "postgresql") {
            if (const auto missing = testing::postgres_server::missing(); !missing.empty())
                GTEST_SKIP() << missing;
            url = testing::postgres_server::shared().fresh_database();
        } else {
            url = (folder.path() / "service.sqlite").string();
        }
        // raw opens the same database without sealing, so the cases can see what is really stored.
        raw = open_raw();
    }

    /** The store as the database holds it, unsealed. */
    std::unique_ptr<data_store> open_raw() const {
        // Opens a new connection on each call; PostgreSQL takes the shared server's login, and
        // SQLite an empty one.
        return open_store(
            url, GetParam() == "postgresql" ? testing::postgres_server::shared().login() : database_login{});
    }

    /** Runs SQL on the database as another program would. */
    void run_sql(const std::string& sql) const {
        if (GetParam() == "postgresql") {
            // Goes through the server helper's own connection, outside any store.
            testing::postgres_server::shared().query(url, sql);
            return;
        }
        // Opens a separate SQLite connection to the same file and closes it after the statement.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(url.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    /** The store as an instance with this key sees it; its reports go to the list. */
    std::unique_ptr<data_store> open_sealed(const std::string& digits,
                                            std::vector<std::string>& reports) const {
        // Wraps a new raw store; the report lambda holds the list by reference, so the list must
        // outlive the store, which holds when each case declares the list first.
        return sealed_store(open_raw(), key_of(digits),
                            [&reports](const std::string& line) { reports.push_back(line); });
    }

    static mail_row mail(const std::string& participant, const std::string& holder,
                         const std::string& payload) {
        // The counter is shared by every case in the program, so message ids and receipts never
        // repeat.
        static std::atomic<int> counter{0};
        const int number = ++counter;
        mail_row row;
        row.organizer = "zoe@exemple.fr";
        row.mailbox = "zoe@exemple.fr";
        row.draw_id = "d";
        row.participant = participant;
        row.message_id = "m" + std::to_string(number) + "@x";
        row.receipt = "r" + std::to_string(number);
        row.holder = holder;
        row.created_ms = 1000;
        // Each mail starts claimed by a until 5000, so another instance can take it over only at
        // 5000 or later.
        row.claimed_by = "a";
        row.claimed_until = 5000;
        row.payload = payload;
        return row;
    }

    testing::temp_dir folder;
    std::string url;
    std::unique_ptr<data_store> raw;
};

// Cases are named after the parameter; SetUp compares it to postgresql exactly.
INSTANTIATE_TEST_SUITE_P(Databases, SealedStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

const std::string message =
    "Date: Thu, 24 Dec 2026\r\n\r\nBonjour Clémentine, tu offres un cadeau à Anatole\r\n";

TEST_P(SealedStoreTest, KeepsTheTextsSealedAndGivesThemBackToAnyInstanceWithTheKey) {
    std::vector<std::string> reports;
    auto first = open_sealed(key_digits, reports);
    // Both the holder and the payload are texts that the sealed store seals.
    const auto id = first->add_mail(mail("p@exemple.fr", "Clémentine", message));

    // The raw view shows the columns as they are stored.
    const auto stored = raw->mails("zoe@exemple.fr", "d", "p@exemple.fr");
    ASSERT_EQ(stored.size(), 1u);
    for (const auto* text : {&stored[0].holder, &stored[0].payload}) {
        EXPECT_EQ(text->rfind("sealed:1:", 0), 0u) << *text;
        EXPECT_EQ(text->find("mentine"), std::string::npos);
        EXPECT_EQ(text->find("Anatole"), std::string::npos);
    }
    const auto read = first->mails("zoe@exemple.fr", "d", "p@exemple.fr");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].holder, "Clémentine");
    EXPECT_EQ(read[0].payload, message);
    // A lookup by receipt opens the holder as well.
    EXPECT_EQ(first->mail_by_receipt(read[0].receipt)->holder, "Clémentine");

    // Another instance of the same service, after the first one stopped and its claim ran out.
    auto second = open_sealed(key_digits, reports);
    // At 4999 the claim set by mail, which runs until 5000, still holds.
    EXPECT_TRUE(second->take_over_mails("b", 4999, 20'000, 10).empty()) << "the first one's claim runs";
    const auto taken = second->take_over_mails("b", 5000, 20'000, 10);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, id);
    EXPECT_EQ(taken[0].payload, message);
    // Once the mail is marked sent at 6000, its payload column is emptied in the database.
    second->mark_sent(id, 6000);
    EXPECT_EQ(raw->mails("zoe@exemple.fr", "d", "p@exemple.fr")[0].payload, "") << "gone once sent";
    const auto sent = second->sent_mails();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].holder, "Clémentine") << "for the confirmation page";
    // Nothing was reported, because every stored text opened with the right key.
    EXPECT_TRUE(reports.empty());
}

// An instance given another key (a mistake in its configuration) reports the e-mails it cannot
// read and sends nothing garbled; an instance with the right key sends them afterwards.
TEST_P(SealedStoreTest, LeavesUnsentWhatAnotherKeySealedAndSaysSo) {
    std::vector<std::string> reports;
    const auto id = open_sealed(key_digits, reports)->add_mail(mail("p@exemple.fr", "Clémentine", message));
    auto wrong = open_sealed(other_digits, reports);
    // The wrong key takes nothing it cannot open, yet, as the later calls show, it still claims
    // the mail until 20 000.
    EXPECT_TRUE(wrong->take_over_mails("c", 5000, 20'000, 10).empty());
    ASSERT_EQ(reports.size(), 1u);
    // Each unreadable mail gets one report, beginning with MAIL_UNREADABLE, the mail's id and a
    // colon.
    EXPECT_EQ(reports[0].rfind("MAIL_UNREADABLE " + std::to_string(id) + ":", 0), 0u) << reports[0];
    EXPECT_EQ(reports[0].find("mentine"), std::string::npos) << "never a text";
    const auto seen = wrong->mails("zoe@exemple.fr", "d", "p@exemple.fr");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, "") << "as if not kept: a resumed sending renders it again";
    EXPECT_EQ(seen[0].holder, "");
    // The raw queue still counts the mail, so nothing was marked sent.
    EXPECT_EQ(raw->queue().length, 1) << "still to be sent";

    auto right = open_sealed(key_digits, reports);
    // The wrong instance's takeover claimed the mail until 20 000, the third argument it passed,
    // so the right key must wait until then.
    EXPECT_TRUE(right->take_over_mails("b", 19'999, 30'000, 10).empty()) << "the wrong one's claim runs";
    const auto taken = right->take_over_mails("b", 20'000, 30'000, 10);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].payload, message);
}

TEST_P(SealedStoreTest, SendsWhatTheVersionBeforeStoredInClear) {
    std::vector<std::string> reports;
    // Written through the raw store, so the holder and payload lie in clear.
    raw->add_mail(mail("p@exemple.fr", "Clémentine", message));
    auto sealed = open_sealed(key_digits, reports);
    // A sealed store takes clear texts as they are and reports nothing.
    const auto taken = sealed->take_over_mails("b", 5000, 20'000, 10);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].payload, message);
    EXPECT_EQ(taken[0].holder, "Clémentine");
    EXPECT_TRUE(reports.empty());
}

// A sealed text is bound to its row: copied into another row by someone who can write to the
// database, it opens there no more.
TEST_P(SealedStoreTest, RefusesATextMovedToAnotherRow) {
    std::vector<std::string> reports;
    auto sealed = open_sealed(key_digits, reports);
    sealed->add_mail(mail("p@exemple.fr", "Clémentine", message));
    sealed->add_mail(mail("q@exemple.fr", "Anatole", "Date: x\r\n\r\nautre\r\n"));
    // Copies the sealed holder and payload of p's row into q's row and leaves p's row as it was.
    run_sql(
        "UPDATE mails SET holder = (SELECT holder FROM mails WHERE participant = 'p@exemple.fr'), payload = "
        "(SELECT payload FROM mails WHERE participant = 'p@exemple.fr') WHERE participant = 'q@exemple.fr'");
    const auto moved = sealed->mails("zoe@exemple.fr", "d", "q@exemple.fr");
    ASSERT_EQ(moved.size(), 1u);
    // q's texts read as empty because their seal names p's row.
    EXPECT_EQ(moved[0].payload, "");
    EXPECT_EQ(moved[0].holder, "");
    // q's row gives a single report, though both of its columns fail to open.
    EXPECT_EQ(reports.size(), 1u);
    const auto taken = sealed->take_over_mails("b", 5000, 20'000, 10);
    // q's mail is not taken over, since its texts cannot be opened.
    ASSERT_EQ(taken.size(), 1u) << "only the one in its own row";
    EXPECT_EQ(taken[0].payload, message);
}

}  // namespace
}  // namespace hottelune::service
