// SPDX-License-Identifier: MIT
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "mail_state.hpp"
#include "migrations.hpp"
#include "sql_files.hpp"
#include "store.hpp"

namespace hottelune::service {
namespace {

// Every query lookup and migration in this file uses the SQLite forms of the queries.
constexpr sql_dialect dialect = sql_dialect::sqlite;

/** The query of that name, as SQLite writes it. */
const std::string& sql(std::string_view name) { return store_sql(dialect, name); }

// Borrows a statement owned by the store's cache: it never finalizes it, and its destructor resets
// the statement and clears its bindings so the next call to statement() starts clean. Copying is
// deleted so the reset runs exactly once; statement() returns it as a prvalue, relying on
// guaranteed copy elision.
class sql_statement {
public:
    /** A statement of the store's, prepared once: used here, then reset for its next use. */
    sql_statement(sqlite3* db, sqlite3_stmt* prepared) : m_db(db), m_statement(prepared) {}
    ~sql_statement() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    sql_statement(const sql_statement&) = delete;
    sql_statement& operator=(const sql_statement&) = delete;

    /** The values of $1, $2…, in order; a number the query does not use is left out. */
    template <typename... Values>
    sql_statement& bind(const Values&... values) {
        // The comma fold runs left to right, so bind(a, b, c) sets $1 = a, $2 = b and $3 = c; a
        // parameter index of 0 means the query lacks that name, and bind_one then skips the value.
        int number = 0;
        (bind_one(parameter(++number), values), ...);
        return *this;
    }
    /** True while a row is there to read. */
    bool step() {
        // SQLITE_ROW means a row can be read and SQLITE_DONE means the end; any other code throws
        // store_error with the connection's message.
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        if (result != SQLITE_DONE) fail();
        return false;
    }
    // Steps to the end and discards any rows, which lets a statement finish before another one
    // starts.
    void run() {
        while (step()) {
        }
    }
    /** Rows changed by the statement just run. */
    std::int64_t changed() const { return sqlite3_changes64(m_db); }
    std::string text(int column) const {
        // A NULL column reads as an empty string; the byte count is taken after the text call, so
        // it gives the length of that text.
        const auto* value = sqlite3_column_text(m_statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                     : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(m_statement, column); }
    // Lets a NULL column be told apart from 0, unlike number().
    std::optional<std::int64_t> maybe(int column) const {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
        return number(column);
    }

private:
    // "$1" in both databases' queries is a named parameter to SQLite, numbered in the order the
    // names first appear: bound by name, never by position.
    int parameter(int number) const {
        // For example, 2 looks up the name "$2"; SQLite returns 0 when the query has no such
        // parameter.
        return sqlite3_bind_parameter_index(m_statement, ("$" + std::to_string(number)).c_str());
    }
    void bind_one(int index, const std::string& value) {
        if (index == 0) return;
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string need not outlive
        // the binding.
        check(sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
    }
    void bind_one(int index, std::int64_t value) {
        if (index != 0) check(sqlite3_bind_int64(m_statement, index, value));
    }
    // int and bool values are stored as 64-bit integers, with a bool stored as 1 or 0.
    void bind_one(int index, int value) { bind_one(index, static_cast<std::int64_t>(value)); }
    void bind_one(int index, bool value) { bind_one(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    // An empty optional binds SQL NULL instead of a value.
    void bind_one(int index, const std::optional<std::string>& value) {
        if (index == 0) return;
        check(value ? sqlite3_bind_text(m_statement, index, value->data(), static_cast<int>(value->size()),
                                        SQLITE_TRANSIENT)
                    : sqlite3_bind_null(m_statement, index));
    }
    void bind_one(int index, const std::optional<std::int64_t>& value) {
        if (index == 0) return;
        check(value ? sqlite3_bind_int64(m_statement, index, *value) : sqlite3_bind_null(m_statement, index));
    }
    void check(int result) {
        if (result != SQLITE_OK) fail();
    }
    // Every failure becomes a store_error prefixed with "database: " and carrying SQLite's last
    // message.
    [[noreturn]] void fail() { throw store_error(std::string("database: ") + sqlite3_errmsg(m_db)); }

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// A state text that state_named does not know is a store_error rather than a guessed state.
mail_state read_state(const std::string& name) {
    const auto state = state_named(name);
    if (!state) throw store_error("database: an e-mail in the unknown state " + name);
    return *state;
}

// The columns of every query that gives whole e-mail rows, in this order.
mail_row read_mail(const sql_statement& row) {
    // Columns are read by position, so each query returning whole e-mail rows must select these 18
    // columns in exactly this order; a NULL claimed_by reads back as an empty string.
    mail_row mail;
    mail.id = row.number(0);
    mail.organizer = row.text(1);
    mail.draw_id = row.text(2);
    mail.participant = row.text(3);
    // Any nonzero stored value counts as a resend.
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
    mail.state = read_state(row.text(17));
    return mail;
}

// All public methods take the recursive mutex, so a method can call transaction() or another
// method on the same thread without deadlocking.
class sqlite_store final : public data_store {
public:
    explicit sqlite_store(const std::filesystem::path& file) {
        // An empty path opens a private in-memory database, which disappears when the store
        // closes.
        const std::string name = file.empty() ? ":memory:" : file.string();
        if (!file.empty() && file.has_parent_path()) {
            // A failure to create the folder is ignored here; the open that follows reports it.
            std::error_code ignored;
            std::filesystem::create_directories(file.parent_path(), ignored);
        }
        // SQLITE_OPEN_FULLMUTEX opens the connection in serialized mode, in addition to the
        // store's own mutex.
        if (sqlite3_open_v2(name.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // The handle can be null only if SQLite could not allocate it; a handle from a failed
            // open still has to be closed.
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw store_error("cannot open the database " + name + ": " + message);
        }
        // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(m_db, 5000);
        // Connection settings and then migrations run before the constructor returns, so a missing
        // query or a failed migration throws here.
        execute(sql("schema/connection"));
        migrate();
    }
    // Prepared statements are finalized before closing, because sqlite3_close refuses to close a
    // connection with unfinalized statements.
    ~sqlite_store() override {
        for (const auto& [name, prepared] : m_statements) sqlite3_finalize(prepared);
        sqlite3_close(m_db);
    }

    // m_depth counts the open transaction, and the lock is held for the whole of steps. A rollback
    // error is ignored so that the original exception is the one rethrown.
    void transaction(const std::function<void()>& steps) override {
        std::lock_guard lock(m_mutex);
        // Nested calls join the transaction already open.
        if (m_depth > 0) return steps();
        execute(sql("transaction/begin"));
        ++m_depth;
        try {
            steps();
            --m_depth;
            execute(sql("transaction/commit"));
        } catch (...) {
            --m_depth;
            sqlite3_exec(m_db, sql("transaction/rollback").c_str(), nullptr, nullptr, nullptr);
            throw;
        }
    }

    void put_organizer(const std::string& token_digest, const organizer_row& organizer,
                       std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        statement("organizers/put").bind(token_digest, organizer.email, organizer.name, now).run();
    }

    std::optional<organizer_row> organizer(const std::string& token_digest) override {
        std::lock_guard lock(m_mutex);
        auto row = statement("organizers/find");
        if (!row.bind(token_digest).step()) return std::nullopt;
        return organizer_row{row.text(0), row.text(1), row.number(2)};
    }

    void organizer_seen(const std::string& token_digest, std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        statement("organizers/seen").bind(now, token_digest).run();
    }

    void put_code(const std::string& email, const code_row& code) override {
        std::lock_guard lock(m_mutex);
        // Codes that nobody entered go as new ones come, a day after they expired.
        statement("codes/prune").bind(code.expires_ms - 24 * 3600 * 1000).run();
        statement("codes/put")
            .bind(email, code.salt, code.digest, code.expires_ms, code.wrong_attempts)
            .run();
    }

    std::optional<code_row> code(const std::string& email) override {
        std::lock_guard lock(m_mutex);
        auto row = statement("codes/find");
        if (!row.bind(email).step()) return std::nullopt;
        return code_row{row.text(0), row.text(1), row.number(2), static_cast<int>(row.number(3))};
    }

    std::optional<code_row> count_code_attempt(const std::string& email, std::int64_t now,
                                               int limit) override {
        std::lock_guard lock(m_mutex);
        auto row = statement("codes/count_attempt");
        // Binds the e-mail, now and the limit as $1 to $3; when the query returns no row, nothing
        // is returned.
        if (!row.bind(email, now, limit).step()) return std::nullopt;
        code_row code{row.text(0), row.text(1), row.number(2), static_cast<int>(row.number(3))};
        row.run();  // the statement ends before the next one starts
        return code;
    }

    void remove_code(const std::string& email) override {
        std::lock_guard lock(m_mutex);
        statement("codes/remove").bind(email).run();
    }

    bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                       int limit) override {
        std::lock_guard lock(m_mutex);
        bool admitted = false;
        // Prune, count and add run in one transaction, so two requests cannot both see a count
        // below the limit and both be added.
        transaction([&] {
            statement("requests/prune").bind(now).run();
            auto count = statement("requests/count");
            // The counting query gives exactly one row, so the step result is not checked.
            count.bind(subject, now - window_ms).step();
            // With a limit of 5, a count of 4 admits the request and records it; a count of 5
            // refuses it and adds nothing.
            admitted = count.number(0) < limit;
            if (admitted) statement("requests/add").bind(subject, now, now + window_ms).run();
        });
        return admitted;
    }

    std::int64_t add_mail(const mail_row& mail) override {
        std::lock_guard lock(m_mutex);
        // The 17 values are bound in column order as $1 to $17; an empty claimed_by is stored as
        // NULL, and the state comes from recorded_state rather than from mail.state.
        auto row = statement("mails/add");
        row.bind(mail.organizer, mail.draw_id, mail.participant, mail.resend, mail.message_id, mail.receipt,
                 mail.holder, mail.created_ms, mail.sent_ms, mail.confirmed_ms, mail.ordinal,
                 mail.claimed_by.empty() ? std::nullopt : std::optional<std::string>(mail.claimed_by),
                 mail.claimed_until, mail.payload, mail.mailbox, mail.attempts,
                 std::string(state_name(recorded_state(mail))));
        // The insert must return the new id as a row; run() then finishes the statement.
        if (!row.step()) throw store_error("database: no id given to the e-mail recorded");
        const std::int64_t id = row.number(0);
        row.run();
        return id;
    }

    std::vector<mail_row> mails(const std::string& organizer, const std::string& draw_id,
                                const std::string& participant) override {
        std::lock_guard lock(m_mutex);
        auto rows = statement("mails/of_participant");
        rows.bind(organizer, draw_id, participant);
        return read_mails(rows);
    }

    std::int64_t mails_since(const std::string& mailbox, std::int64_t from_ms) override {
        std::lock_guard lock(m_mutex);
        auto count = statement("mails/since");
        count.bind(mailbox, from_ms).step();
        return count.number(0);
    }

    void mark_sent(std::int64_t id, std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        statement("queue/mark_sent").bind(now, id).run();
    }

    bool claim_mail(std::int64_t id, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        std::lock_guard lock(m_mutex);
        auto claim = statement("queue/claim");
        claim.bind(holder, until, id, now).run();
        // A claim succeeds only when the update changed exactly one row.
        return claim.changed() == 1;
    }

    void release_mail(std::int64_t id, std::int64_t available_ms, bool attempted) override {
        std::lock_guard lock(m_mutex);
        // Both queries take the same parameters; attempted chooses which one runs.
        statement(attempted ? "queue/retry_later" : "queue/give_back").bind(available_ms, id).run();
    }

    std::vector<mail_row> take_over_mails(const std::string& holder, std::int64_t now, std::int64_t until,
                                          int limit) override {
        std::lock_guard lock(m_mutex);
        auto rows = statement("queue/take_over");
        rows.bind(holder, until, now, limit);
        auto out = read_mails(rows);
        // Returned in ascending id order, whatever order the query yields rows in.
        std::sort(out.begin(), out.end(), [](const mail_row& a, const mail_row& b) { return a.id < b.id; });
        return out;
    }

    void release_all_claims() override {
        std::lock_guard lock(m_mutex);
        statement("queue/release_all").run();
    }

    queue_state queue() override {
        std::lock_guard lock(m_mutex);
        auto row = statement("queue/waiting");
        // The query gives one row: a count, and a second column that may be NULL.
        row.step();
        return queue_state{row.number(0), row.maybe(1)};
    }

    void remove_mail(std::int64_t id) override {
        std::lock_guard lock(m_mutex);
        statement("mails/remove").bind(id).run();
    }

    std::optional<mail_row> mail_by_receipt(const std::string& receipt) override {
        std::lock_guard lock(m_mutex);
        auto row = statement("receipts/by_link");
        if (!row.bind(receipt).step()) return std::nullopt;
        return read_mail(row);
    }

    void confirm_receipt(const std::string& receipt, std::int64_t now) override {
        std::lock_guard lock(m_mutex);
        statement("receipts/confirm").bind(now, receipt).run();
    }

    std::vector<mail_row> sent_mails() override {
        std::lock_guard lock(m_mutex);
        auto rows = statement("receipts/sent");
        return read_mails(rows);
    }

    std::vector<receipt_row> confirmed_receipts(const std::string& organizer,
                                                const std::string& draw_id) override {
        std::lock_guard lock(m_mutex);
        auto rows = statement("receipts/confirmed");
        rows.bind(organizer);
        // Only the organizer is bound; draw_id goes to first_receipts together with the collected
        // tuples.
        std::vector<std::tuple<std::string, std::string, std::int64_t>> confirmed;
        while (rows.step()) confirmed.emplace_back(rows.text(0), rows.text(1), rows.number(2));
        return first_receipts(confirmed, draw_id);
    }

    bool take_lease(const std::string& name, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        std::lock_guard lock(m_mutex);
        auto lease = statement("maintenance/take_lease");
        lease.bind(name, holder, until, now).run();
        // The lease is taken only when exactly one row changed.
        return lease.changed() == 1;
    }

    removed_rows remove_old(const retention_cutoffs& cutoffs) override {
        std::lock_guard lock(m_mutex);
        removed_rows removed;
        // The four removals commit together or roll back together; each count is the number of
        // rows its statement changed.
        transaction([&] {
            removed.mails = removed_by("maintenance/remove_old_mails", cutoffs.draws_ms);
            removed.codes = removed_by("maintenance/remove_old_codes", cutoffs.codes_ms);
            removed.requests = removed_by("maintenance/remove_old_requests", cutoffs.requests_ms);
            removed.organizers = removed_by("maintenance/remove_old_organizers", cutoffs.organizers_ms);
        });
        return removed;
    }

    int schema_version() override {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(stored_version());
    }

    // This store is not a shared database.
    bool shared() const override { return false; }

private:
    /**
     * The named query, prepared the first time it runs and kept until the store closes: SQLite
     * compiles each query once, not once a request.
     */
    sql_statement statement(std::string_view name) {
        // Lookup by string_view works through std::less<>. A prepare failure throws before
        // anything is cached, so the next call tries to prepare again.
        auto found = m_statements.find(name);
        if (found == m_statements.end()) {
            sqlite3_stmt* prepared = nullptr;
            if (sqlite3_prepare_v3(m_db, sql(name).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared,
                                   nullptr) != SQLITE_OK)
                throw store_error(std::string("database: ") + sqlite3_errmsg(m_db));
            found = m_statements.emplace(std::string(name), prepared).first;
        }
        return sql_statement(m_db, found->second);
    }

    // Binds the cutoff as $1 and returns the number of rows the statement changed.
    std::int64_t removed_by(std::string_view name, std::int64_t cutoff) {
        auto removal = statement(name);
        removal.bind(cutoff).run();
        return removal.changed();
    }

    static std::vector<mail_row> read_mails(sql_statement& rows) {
        std::vector<mail_row> out;
        while (rows.step()) out.push_back(read_mail(rows));
        return out;
    }

    /** Runs a script of statements without parameters. */
    void execute(const std::string& script) {
        // sqlite3_exec runs every statement in the script in turn; the error text it allocates is
        // released with sqlite3_free, which accepts null.
        char* error = nullptr;
        if (sqlite3_exec(m_db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw store_error("database: " + message);
        }
    }

    std::int64_t stored_version() {
        // Finished before anything else runs: a statement still open would lock the tables that
        // a migration drops from.
        auto row = statement("schema/version");
        // The version query gives one row, so the step result is not checked; the wrapper is reset
        // when this function returns.
        row.step();
        return row.number(0);
    }

    // One process uses the file: the whole run under SQLite's write lock, which a second process
    // opening it at the same moment waits for.
    class migration_session final : public migration_target {
    public:
        explicit migration_session(sqlite_store& store) : m_store(store) {}
        // Runs the migration's steps inside the store's transaction, so nested applies join it.
        void exclusively(const std::function<void()>& steps) override { m_store.transaction(steps); }
        int version() override { return static_cast<int>(m_store.stored_version()); }
        // The script and the version update share one transaction, so a failing script also leaves
        // the stored version unchanged.
        void apply(const std::string& script, int version) override {
            m_store.transaction([&] {
                m_store.execute(script);
                std::string set_version = sql("schema/set_version");
                // Replaces the first "{version}" (9 characters); version 3 turns it into "3". If
                // the placeholder is absent, find returns npos and replace throws
                // std::out_of_range.
                set_version.replace(set_version.find("{version}"), 9, std::to_string(version));
                m_store.execute(set_version);
            });
        }

    private:
        sqlite_store& m_store;
    };

    void migrate() {
        migration_session session(*this);
        // Called only from the constructor, after the connection script has run.
        service::migrate(dialect, session);
    }

    sqlite3* m_db = nullptr;
    // Owns every prepared statement, keyed by query name; they are finalized in the destructor.
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
    std::recursive_mutex m_mutex;
    // 0 when no transaction is open; 1 while transaction() is running steps.
    int m_depth = 0;
};

}  // namespace

// Throws store_error if the database cannot be opened or migrated.
std::unique_ptr<data_store> open_sqlite_store(const std::filesystem::path& file) {
    return std::make_unique<sqlite_store>(file);
}

// Asks current_schema_version for the SQLite dialect; no database is opened.
int sqlite_schema_version() { return current_schema_version(dialect); }

}  // namespace hottelune::service
