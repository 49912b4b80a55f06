// SPDX-License-Identifier: MIT
#include <sqlite3.h>

#include <array>
#include <mutex>

#include "sql_files.hpp"
#include "store.hpp"

namespace hottelune::service {
namespace {

// Each step brings the schema from its index to the next version; a step is never changed
// once released, only followed by another.
constexpr std::array<const char*, 5> migrations{
    R"sql(
CREATE TABLE organizers (
  token_digest TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  verified_ms INTEGER NOT NULL
);
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  digest TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  wrong_attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE requests (
  subject TEXT NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX requests_by_subject ON requests (subject, at_ms);
CREATE TABLE mails (
  id INTEGER PRIMARY KEY,
  organizer TEXT NOT NULL,
  draw_id TEXT NOT NULL,
  participant TEXT NOT NULL,
  resend INTEGER NOT NULL,
  message_id TEXT NOT NULL UNIQUE,
  receipt TEXT NOT NULL UNIQUE,
  holder TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  sent_ms INTEGER,
  confirmed_ms INTEGER
);
CREATE INDEX mails_by_participant ON mails (draw_id, participant);
CREATE INDEX mails_by_organizer ON mails (organizer, created_ms);
)sql",
    // Old rate counts and expired codes are pruned by time, whatever their subject.
    R"sql(
CREATE INDEX requests_by_time ON requests (at_ms);
CREATE INDEX codes_by_expiry ON codes (expires_ms);
)sql",
    // Subjects are counted over windows of different lengths (a minute per address, an hour for
    // the whole service): each count is kept until its own window has passed. Counts written
    // before are kept an hour.
    R"sql(
ALTER TABLE requests ADD COLUMN expires_ms INTEGER NOT NULL DEFAULT 0;
UPDATE requests SET expires_ms = at_ms + 3600000;
DROP INDEX requests_by_time;
CREATE INDEX requests_by_expiry ON requests (expires_ms);
)sql",
    // Leases, the rendered message kept until sent, one row per e-mail number of a participant,
    // and what retention needs to find old rows.
    R"sql(
ALTER TABLE organizers ADD COLUMN seen_ms INTEGER NOT NULL DEFAULT 0;
UPDATE organizers SET seen_ms = verified_ms;
CREATE INDEX organizers_by_seen ON organizers (seen_ms);
ALTER TABLE mails ADD COLUMN ordinal INTEGER NOT NULL DEFAULT 0;
UPDATE mails SET ordinal = (SELECT count(*) FROM mails AS earlier WHERE earlier.draw_id = mails.draw_id
  AND earlier.participant = mails.participant AND earlier.id < mails.id);
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (draw_id, participant, ordinal);
ALTER TABLE mails ADD COLUMN claimed_by TEXT;
ALTER TABLE mails ADD COLUMN claimed_until INTEGER;
ALTER TABLE mails ADD COLUMN payload TEXT NOT NULL DEFAULT '';
CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL;
CREATE TABLE leases (
  name TEXT PRIMARY KEY,
  holder TEXT NOT NULL,
  until_ms INTEGER NOT NULL
);
)sql",
    // A draw id names a draw among its organizer's only; the daily quota counts per mailbox (the
    // address without its +tag, as the service's mailbox_of gives it); an e-mail whose sending
    // failed counts its attempts, to wait longer after each.
    R"sql(
ALTER TABLE mails ADD COLUMN mailbox TEXT NOT NULL DEFAULT '';
UPDATE mails SET mailbox = CASE
  WHEN instr(organizer, '+') > 1 AND instr(organizer, '+') < instr(organizer, '@')
  THEN substr(organizer, 1, instr(organizer, '+') - 1) || substr(organizer, instr(organizer, '@'))
  ELSE organizer END;
DROP INDEX mails_by_organizer;
CREATE INDEX mails_by_mailbox ON mails (mailbox, created_ms);
DROP INDEX mails_one_per_ordinal;
DROP INDEX mails_by_participant;
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (organizer, draw_id, participant, ordinal);
ALTER TABLE mails ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
)sql",
};

class sql_statement {
public:
    sql_statement(sqlite3* db, const char* sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) fail();
    }
    ~sql_statement() { sqlite3_finalize(m_statement); }
    sql_statement(const sql_statement&) = delete;
    sql_statement& operator=(const sql_statement&) = delete;

    template <typename... Values>
    sql_statement& bind(const Values&... values) {
        int index = 0;
        (bind_one(++index, values), ...);
        return *this;
    }
    /** True while a row is there to read. */
    bool step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        if (result != SQLITE_DONE) fail();
        return false;
    }
    void run() {
        while (step()) {
        }
    }
    std::string text(int column) const {
        const auto* value = sqlite3_column_text(m_statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                     : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<std::int64_t> maybe(int column) const {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
        return number(column);
    }

private:
    void bind_one(int index, const std::string& value) {
        check(sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
    }
    void bind_one(int index, std::int64_t value) { check(sqlite3_bind_int64(m_statement, index, value)); }
    void bind_one(int index, int value) { check(sqlite3_bind_int64(m_statement, index, value)); }
    void bind_one(int index, bool value) { check(sqlite3_bind_int64(m_statement, index, value ? 1 : 0)); }
    void bind_one(int index, const std::optional<std::string>& value) {
        check(value ? sqlite3_bind_text(m_statement, index, value->data(), static_cast<int>(value->size()),
                                        SQLITE_TRANSIENT)
                    : sqlite3_bind_null(m_statement, index));
    }
    void bind_one(int index, const std::optional<std::int64_t>& value) {
        check(value ? sqlite3_bind_int64(m_statement, index, *value) : sqlite3_bind_null(m_statement, index));
    }
    void check(int result) {
        if (result != SQLITE_OK) fail();
    }
    [[noreturn]] void fail() { throw store_error(std::string("database: ") + sqlite3_errmsg(m_db)); }

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

constexpr const char* mail_columns =
    "id, organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms, sent_ms, "
    "confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts";

mail_row read_mail(const sql_statement& row) {
    mail_row mail;
    mail.id = row.number(0);
    mail.organizer = row.text(1);
    mail.draw_id = row.text(2);
    mail.participant = row.text(3);
    mail.resend = row.number(4) != 0;
    mail.message_id = row.text(5);
    mail.receipt = row.text(6);
    mail.holder = row.text(7);
    mail.created_ms = row.number(8);
    mail.sent_ms = row.maybe(9);
    mail.confirmed_ms = row.maybe(10);
    mail.ordinal = static_cast<int>(row.number(11));
    mail.claimed_by = row.text(12);
    mail.claimed_until = row.maybe(13);
    mail.payload = row.text(14);
    mail.mailbox = row.text(15);
    mail.attempts = static_cast<int>(row.number(16));
    return mail;
}

class sqlite_store final : public data_store {
public:
    explicit sqlite_store(const std::filesystem::path& file) {
        const std::string name = file.empty() ? ":memory:" : file.string();
        if (!file.empty() && file.has_parent_path()) {
            std::error_code ignored;
            std::filesystem::create_directories(file.parent_path(), ignored);
        }
        if (sqlite3_open_v2(name.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw store_error("cannot open the database " + name + ": " + message);
        }
        sqlite3_busy_timeout(m_db, 5000);
        // WAL: readers never wait for the writer, and a commit is one append. NORMAL keeps every
        // commit through a crash of the process (kill -9); only a power cut may lose the last ones.
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        execute("PRAGMA foreign_keys = ON");
        // What a row held before it was changed or deleted is overwritten with zeros, not left in
        // the file's free space.
        execute("PRAGMA secure_delete = ON");
        migrate();
    }
    ~sqlite_store() override { sqlite3_close(m_db); }

    void transaction(const std::function<void()>& steps) override {
        std::lock_guard lock(m_mutex);
        // Nested calls join the transaction already open.
        if (m_depth > 0) return steps();
        execute("BEGIN IMMEDIATE");
        ++m_depth;
        try {
            steps();
            --m_depth;
            execute("COMMIT");
        } catch (...) {
            --m_depth;
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void put_organizer(const std::string& token_digest, const organizer_row& organizer,
                       std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db,
                      "INSERT OR REPLACE INTO organizers (token_digest, email, name, verified_ms, seen_ms) "
                      "VALUES (?, ?, ?, "
                      "?, ?)")
            .bind(token_digest, organizer.email, organizer.name, now, now)
            .run();
    }

    std::optional<organizer_row> organizer(const std::string& token_digest) override {
        std::lock_guard lock(m_mutex);
        sql_statement row(m_db, "SELECT email, name, seen_ms FROM organizers WHERE token_digest = ?");
        if (!row.bind(token_digest).step()) return std::nullopt;
        return organizer_row{row.text(0), row.text(1), row.number(2)};
    }

    void organizer_seen(const std::string& token_digest, std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db, "UPDATE organizers SET seen_ms = ? WHERE token_digest = ?")
            .bind(now, token_digest)
            .run();
    }

    void put_code(const std::string& email, const code_row& code) override {
        std::lock_guard lock(m_mutex);
        // Codes that nobody entered go as new ones come, a day after they expired.
        sql_statement(m_db, "DELETE FROM codes WHERE expires_ms <= ?")
            .bind(code.expires_ms - 24 * 3600 * 1000)
            .run();
        sql_statement(
            m_db,
            "INSERT OR REPLACE INTO codes (email, salt, digest, expires_ms, wrong_attempts) VALUES (?, "
            "?, ?, ?, ?)")
            .bind(email, code.salt, code.digest, code.expires_ms, code.wrong_attempts)
            .run();
    }

    std::optional<code_row> code(const std::string& email) override {
        std::lock_guard lock(m_mutex);
        sql_statement row(m_db, "SELECT salt, digest, expires_ms, wrong_attempts FROM codes WHERE email = ?");
        if (!row.bind(email).step()) return std::nullopt;
        return code_row{row.text(0), row.text(1), row.number(2), static_cast<int>(row.number(3))};
    }

    std::optional<code_row> count_code_attempt(const std::string& email, std::int64_t now,
                                               int limit) override {
        std::lock_guard lock(m_mutex);
        sql_statement row(m_db,
                          "UPDATE codes SET wrong_attempts = wrong_attempts + 1 WHERE email = ? AND "
                          "expires_ms > ? AND wrong_attempts < ? RETURNING salt, digest, expires_ms, "
                          "wrong_attempts");
        if (!row.bind(email, now, limit).step()) return std::nullopt;
        code_row code{row.text(0), row.text(1), row.number(2), static_cast<int>(row.number(3))};
        row.run();  // the statement ends before the next one starts
        return code;
    }

    void remove_code(const std::string& email) override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db, "DELETE FROM codes WHERE email = ?").bind(email).run();
    }

    bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                       int limit) override {
        std::lock_guard lock(m_mutex);
        bool admitted = false;
        transaction([&] {
            // Every count whose window has passed goes, not only this subject's: subjects that
            // do not come back would otherwise stay for ever.
            sql_statement(m_db, "DELETE FROM requests WHERE expires_ms <= ?").bind(now).run();
            sql_statement count(m_db, "SELECT count(*) FROM requests WHERE subject = ? AND at_ms > ?");
            count.bind(subject, now - window_ms).step();
            admitted = count.number(0) < limit;
            if (admitted)
                sql_statement(m_db, "INSERT INTO requests (subject, at_ms, expires_ms) VALUES (?, ?, ?)")
                    .bind(subject, now, now + window_ms)
                    .run();
        });
        return admitted;
    }

    std::int64_t add_mail(const mail_row& mail) override {
        std::lock_guard lock(m_mutex);
        sql_statement(
            m_db,
            "INSERT INTO mails (organizer, draw_id, participant, resend, message_id, receipt, holder, "
            "created_ms, sent_ms, confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, "
            "attempts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(mail.organizer, mail.draw_id, mail.participant, mail.resend, mail.message_id, mail.receipt,
                  mail.holder, mail.created_ms, mail.sent_ms, mail.confirmed_ms, mail.ordinal,
                  mail.claimed_by.empty() ? std::nullopt : std::optional<std::string>(mail.claimed_by),
                  mail.claimed_until, mail.payload, mail.mailbox, mail.attempts)
            .run();
        return sqlite3_last_insert_rowid(m_db);
    }

    std::vector<mail_row> mails(const std::string& organizer, const std::string& draw_id,
                                const std::string& participant) override {
        std::lock_guard lock(m_mutex);
        sql_statement rows(m_db,
                           (std::string("SELECT ") + mail_columns +
                            " FROM mails WHERE organizer = ? AND draw_id = ? AND participant = ? ORDER BY id")
                               .c_str());
        rows.bind(organizer, draw_id, participant);
        std::vector<mail_row> out;
        while (rows.step()) out.push_back(read_mail(rows));
        return out;
    }

    std::int64_t mails_since(const std::string& mailbox, std::int64_t from_ms) override {
        std::lock_guard lock(m_mutex);
        sql_statement count(m_db, "SELECT count(*) FROM mails WHERE mailbox = ? AND created_ms >= ?");
        count.bind(mailbox, from_ms).step();
        return count.number(0);
    }

    void mark_sent(std::int64_t id, std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        sql_statement(
            m_db,
            "UPDATE mails SET sent_ms = ?, payload = '', claimed_by = NULL, claimed_until = NULL WHERE "
            "id = ? AND sent_ms IS NULL")
            .bind(now, id)
            .run();
    }

    bool claim_mail(std::int64_t id, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        std::lock_guard lock(m_mutex);
        sql_statement(
            m_db,
            "UPDATE mails SET claimed_by = ?, claimed_until = ? WHERE id = ? AND sent_ms IS NULL AND "
            "(claimed_until IS NULL OR claimed_until <= ?)")
            .bind(holder, until, id, now)
            .run();
        return sqlite3_changes(m_db) == 1;
    }

    void release_mail(std::int64_t id, std::int64_t available_ms, bool attempted) override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db,
                      "UPDATE mails SET claimed_by = NULL, claimed_until = ?, attempts = attempts + ? WHERE "
                      "id = ?")
            .bind(available_ms, attempted ? 1 : 0, id)
            .run();
    }

    std::vector<mail_row> take_over_mails(const std::string& holder, std::int64_t now, std::int64_t until,
                                          int limit) override {
        std::lock_guard lock(m_mutex);
        std::vector<mail_row> out;
        transaction([&] {
            out.clear();
            sql_statement rows(m_db,
                               (std::string("SELECT ") + mail_columns +
                                " FROM mails WHERE sent_ms IS NULL AND payload <> '' AND (claimed_until IS "
                                "NULL OR claimed_until <= ?) ORDER BY id LIMIT ?")
                                   .c_str());
            rows.bind(now, limit);
            while (rows.step()) out.push_back(read_mail(rows));
            for (auto& mail : out) {
                sql_statement(m_db, "UPDATE mails SET claimed_by = ?, claimed_until = ? WHERE id = ?")
                    .bind(holder, until, mail.id)
                    .run();
                mail.claimed_by = holder;
                mail.claimed_until = until;
            }
        });
        return out;
    }

    void release_all_claims() override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db, "UPDATE mails SET claimed_by = NULL, claimed_until = NULL WHERE sent_ms IS NULL")
            .run();
    }

    queue_state queue() override {
        std::lock_guard lock(m_mutex);
        sql_statement row(m_db, sql_text(sql_dialect::sqlite, "queue/waiting").c_str());
        row.step();
        return queue_state{row.number(0), row.maybe(1)};
    }

    void remove_mail(std::int64_t id) override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db, "DELETE FROM mails WHERE id = ?").bind(id).run();
    }

    std::optional<mail_row> mail_by_receipt(const std::string& receipt) override {
        std::lock_guard lock(m_mutex);
        sql_statement row(m_db,
                          (std::string("SELECT ") + mail_columns + " FROM mails WHERE receipt = ?").c_str());
        if (!row.bind(receipt).step()) return std::nullopt;
        return read_mail(row);
    }

    void confirm_receipt(const std::string& receipt, std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        sql_statement(m_db, "UPDATE mails SET confirmed_ms = ? WHERE receipt = ? AND confirmed_ms IS NULL")
            .bind(now, receipt)
            .run();
    }

    std::vector<mail_row> sent_mails() override {
        std::lock_guard lock(m_mutex);
        sql_statement rows(m_db, (std::string("SELECT ") + mail_columns +
                                  " FROM mails WHERE sent_ms IS NOT NULL ORDER BY id")
                                     .c_str());
        std::vector<mail_row> out;
        while (rows.step()) out.push_back(read_mail(rows));
        return out;
    }

    std::vector<receipt_row> confirmed_receipts(const std::string& organizer,
                                                const std::string& draw_id) override {
        std::lock_guard lock(m_mutex);
        sql_statement rows(m_db,
                           "SELECT participant, draw_id, confirmed_ms FROM mails WHERE organizer = ? AND "
                           "confirmed_ms IS NOT NULL");
        rows.bind(organizer);
        std::vector<std::tuple<std::string, std::string, std::int64_t>> confirmed;
        while (rows.step()) confirmed.emplace_back(rows.text(0), rows.text(1), rows.number(2));
        return first_receipts(confirmed, draw_id);
    }

    bool take_lease(const std::string& name, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        std::lock_guard lock(m_mutex);
        sql_statement(
            m_db,
            "INSERT INTO leases (name, holder, until_ms) VALUES (?, ?, ?) ON CONFLICT (name) DO UPDATE "
            "SET holder = excluded.holder, until_ms = excluded.until_ms WHERE leases.until_ms <= ? OR "
            "leases.holder = excluded.holder")
            .bind(name, holder, until, now)
            .run();
        return sqlite3_changes(m_db) == 1;
    }

    removed_rows remove_old(const retention_cutoffs& cutoffs) override {
        std::lock_guard lock(m_mutex);
        removed_rows removed;
        transaction([&] {
            sql_statement(
                m_db,
                "DELETE FROM mails WHERE (organizer, draw_id) IN (SELECT organizer, draw_id FROM mails "
                "GROUP BY organizer, draw_id HAVING max(created_ms) < ?)")
                .bind(cutoffs.draws_ms)
                .run();
            removed.mails = sqlite3_changes(m_db);
            sql_statement(m_db, "DELETE FROM codes WHERE expires_ms < ?").bind(cutoffs.codes_ms).run();
            removed.codes = sqlite3_changes(m_db);
            sql_statement(m_db, "DELETE FROM requests WHERE at_ms < ?").bind(cutoffs.requests_ms).run();
            removed.requests = sqlite3_changes(m_db);
            sql_statement(m_db, "DELETE FROM organizers WHERE seen_ms < ?").bind(cutoffs.organizers_ms).run();
            removed.organizers = sqlite3_changes(m_db);
        });
        return removed;
    }

    int schema_version() override {
        std::lock_guard lock(m_mutex);
        sql_statement row(m_db, "PRAGMA user_version");
        row.step();
        return static_cast<int>(row.number(0));
    }

    bool shared() const override { return false; }

private:
    void execute(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw store_error("database: " + message);
        }
    }

    void migrate() {
        std::int64_t version = 0;
        {
            // Finished before the steps run: a statement still open would lock the tables that
            // a step drops from.
            sql_statement version_row(m_db, "PRAGMA user_version");
            version_row.step();
            version = version_row.number(0);
        }
        if (version > static_cast<std::int64_t>(migrations.size()))
            throw store_error("the database was written by a newer version of the service (schema " +
                              std::to_string(version) + ")");
        for (auto step = static_cast<std::size_t>(version); step < migrations.size(); ++step) {
            transaction([&] {
                execute(migrations.at(step));
                execute(("PRAGMA user_version = " + std::to_string(step + 1)).c_str());
            });
        }
    }

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
    int m_depth = 0;
};

}  // namespace

std::unique_ptr<data_store> open_sqlite_store(const std::filesystem::path& file) {
    return std::make_unique<sqlite_store>(file);
}

int sqlite_schema_version() { return static_cast<int>(migrations.size()); }

}  // namespace hottelune::service
