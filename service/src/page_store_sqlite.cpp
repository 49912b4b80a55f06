// SPDX-License-Identifier: MIT
// The page store in the service's SQLite file, through a connection of its own.
#include <sqlite3.h>

#include <mutex>

#include "page_store.hpp"
#include "sql_files.hpp"

namespace hottelune::service {
namespace {

// Looks up the named statement's text in the SQLite dialect.
const std::string& sql(std::string_view name) { return sql_text(sql_dialect::sqlite, name); }

/** A value of a query: text, a number, or NULL. */
struct sql_value {
    // The kind defaults to null, so sql_value{} binds SQL NULL.
    enum class type { text, number, null } kind = type::null;
    std::string text;
    std::int64_t number = 0;
};
sql_value value(const std::string& text) { return {sql_value::type::text, text, 0}; }
sql_value value(std::int64_t number) { return {sql_value::type::number, {}, number}; }
// An empty optional binds NULL, as a thread's claim needs for its data.
sql_value value(const std::optional<std::string>& text) { return text ? value(*text) : sql_value{}; }

// Owns one prepared statement and finalises it on destruction. Every SQLite failure is turned into
// an exception through fail.
class statement {
public:
    // The queries number their values $1, $2…: each is bound by its name, wherever it stands.
    statement(sqlite3* db, const std::string& text, const std::vector<sql_value>& values) : m_db(db) {
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &m_statement, nullptr) != SQLITE_OK) fail();
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Values are bound by name: values[0] goes to "$1", and so on. Index 0 means the query
            // never names that number, so the value is skipped, and a query that uses $2 twice has
            // it bound once.
            const int index =
                sqlite3_bind_parameter_index(m_statement, ("$" + std::to_string(i + 1)).c_str());
            if (index == 0) continue;
            const auto& v = values[i];
            int result = SQLITE_OK;
            if (v.kind == sql_value::type::text)
                result = sqlite3_bind_text(m_statement, index, v.text.data(), static_cast<int>(v.text.size()),
                                           SQLITE_TRANSIENT);
            else if (v.kind == sql_value::type::number)
                result = sqlite3_bind_int64(m_statement, index, v.number);
            else
                result = sqlite3_bind_null(m_statement, index);
            if (result != SQLITE_OK) fail();
        }
    }
    ~statement() { sqlite3_finalize(m_statement); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    bool step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        // Any result other than a row or the end is an error, including a busy lock still held
        // when the busy timeout runs out.
        if (result != SQLITE_DONE) fail();
        return false;
    }
    void run() {
        // Steps to the end, so a statement's writes finish before it is finalised.
        while (step()) {
        }
    }
    std::string text(int column) const {
        // A NULL text column reads as an empty string; maybe_text keeps NULL apart from empty.
        const auto* v = sqlite3_column_text(m_statement, column);
        return v ? std::string(reinterpret_cast<const char*>(v),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                 : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<std::int64_t> maybe(int column) const {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
        return number(column);
    }
    std::optional<std::string> maybe_text(int column) const {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
        return text(column);
    }

private:
    [[noreturn]] void fail() {
        // The extended code is read because plain SQLITE_CONSTRAINT does not say which constraint
        // failed. Duplicate keys become store_conflict, as 23505 does in the PostgreSQL store, so
        // a message number taken twice reaches callers the same way.
        const int code = sqlite3_extended_errcode(m_db);
        const std::string message = std::string("database: ") + sqlite3_errmsg(m_db);
        if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)
            throw store_conflict(message);
        throw store_error(message);
    }

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

class sqlite_page_store final : public page_store {
public:
    explicit sqlite_page_store(const std::filesystem::path& file) {
        // An empty path opens a database held in memory, private to this connection.
        const std::string name = file.empty() ? ":memory:" : file.string();
        if (!file.empty() && file.has_parent_path()) {
            std::error_code ignored;
            // Errors are ignored here; a directory that cannot be made shows up as the open
            // failing below.
            std::filesystem::create_directories(file.parent_path(), ignored);
        }
        // FULLMUTEX lets SQLite guard the handle itself as well, on top of m_mutex.
        if (sqlite3_open_v2(name.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // sqlite3_open_v2 can leave a handle even when it fails, so the handle is closed
            // before throwing.
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw store_error("cannot open the database " + name + ": " + message);
        }
        // Waits up to 5000 ms for locks held by other connections to the same file before a
        // statement fails as busy.
        sqlite3_busy_timeout(m_db, 5000);
        // As the main store's connection: the log, and what a row held before zeroed.
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        execute("PRAGMA secure_delete = ON");
        // Run through execute because sqlite3_exec runs every statement in the migration text.
        execute(sql("migrations/007_participant_pages").c_str());
    }
    ~sqlite_page_store() override { sqlite3_close(m_db); }

    void transaction(const std::function<void()>& steps) override {
        std::lock_guard lock(m_mutex);
        if (m_depth > 0) return steps();
        // IMMEDIATE takes the write lock at the start, so steps that read and then write cannot be
        // refused the lock halfway through. Unlike the PostgreSQL store, a conflict here is not
        // retried.
        execute("BEGIN IMMEDIATE");
        ++m_depth;
        try {
            steps();
            --m_depth;
            execute("COMMIT");
        } catch (...) {
            --m_depth;
            // Failure of the rollback is ignored, so the original exception is the one that passes
            // on.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::optional<page_row> page(const std::string& page_id) override {
        std::lock_guard lock(m_mutex);
        statement row(m_db, sql("pages/page_get"), {value(page_id)});
        if (!row.step()) return std::nullopt;
        return page_row{row.text(0), row.text(1), row.text(2),  row.text(3),
                        row.text(4), row.text(5), row.number(6)};
    }

    bool put_page(const page_row& page) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/page_put"),
                  {value(page.page_id), value(page.organizer), value(page.draw_id), value(page.state),
                   value(page.card), value(page.receipt), value(page.created_ms)})
            .run();
        // sqlite3_changes counts the rows changed by this connection's latest statement. It is
        // read while still holding the lock, so no other thread's statement can come in between.
        return sqlite3_changes(m_db) == 1;
    }

    bool retire_page(const std::string& organizer, const std::string& draw_id, const std::string& page_id,
                     const std::string& state) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/page_state"),
                  {value(organizer), value(draw_id), value(page_id), value(state)})
            .run();
        return sqlite3_changes(m_db) == 1;
    }

    void add_open(const std::string& page_id, std::int64_t at_ms) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/open_add"), {value(page_id), value(at_ms)}).run();
    }

    std::vector<std::int64_t> opens(const std::string& page_id) override {
        std::lock_guard lock(m_mutex);
        statement rows(m_db, sql("pages/opens"), {value(page_id)});
        std::vector<std::int64_t> out;
        while (rows.step()) out.push_back(rows.number(0));
        return out;
    }

    std::optional<blob_row> blob(const std::string& id) override {
        std::lock_guard lock(m_mutex);
        statement row(m_db, sql("pages/blob_get"), {value(id)});
        if (!row.step()) return std::nullopt;
        return blob_row{row.text(0), row.text(1), row.maybe_text(2), row.number(3)};
    }

    bool claim_blob(const std::string& id, const blob_row& blob) override {
        std::lock_guard lock(m_mutex);
        statement(
            m_db, sql("pages/blob_claim"),
            {value(id), value(blob.kind), value(blob.write_digest), value(blob.data), value(blob.saved_ms)})
            .run();
        return sqlite3_changes(m_db) == 1;
    }

    bool update_blob(const std::string& id, const std::string& write_digest, const std::string& data,
                     std::int64_t saved_ms) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/blob_update"),
                  {value(id), value(write_digest), value(data), value(saved_ms)})
            .run();
        return sqlite3_changes(m_db) == 1;
    }

    std::int64_t message_count(const std::string& thread_id) override {
        std::lock_guard lock(m_mutex);
        statement row(m_db, sql("pages/message_count"), {value(thread_id)});
        // The count query always gives a row, so step's result is not checked.
        row.step();
        return row.number(0);
    }

    void add_message(const std::string& thread_id, std::int64_t seq, const thread_message& message) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/message_add"),
                  {value(thread_id), value(seq), value(message.data), value(message.at_ms)})
            .run();
    }

    std::vector<thread_message> messages(const std::string& thread_id) override {
        std::lock_guard lock(m_mutex);
        statement rows(m_db, sql("pages/messages"), {value(thread_id)});
        std::vector<thread_message> out;
        while (rows.step()) out.push_back({rows.text(0), rows.number(1)});
        return out;
    }

    void put_channel(const std::string& notify_id, const std::string& address,
                     std::int64_t until_ms) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/channel_put"), {value(notify_id), value(address), value(until_ms)}).run();
    }

    std::optional<channel_row> channel(const std::string& notify_id) override {
        std::lock_guard lock(m_mutex);
        statement row(m_db, sql("pages/channel_get"), {value(notify_id)});
        if (!row.step()) return std::nullopt;
        return channel_row{row.text(0),  row.number(1), row.maybe(2),
                           row.maybe(3), row.maybe(4),  row.number(5) != 0};
    }

    std::optional<std::string> take_notification(const std::string& notify_id, const std::string& kind,
                                                 std::int64_t now, std::int64_t gap_ms) override {
        std::lock_guard lock(m_mutex);
        statement row(m_db, sql("pages/channel_notify"),
                      {value(notify_id), value(kind), value(now), value(gap_ms)});
        // A row means the turn was granted; no row means the channel is stopped, past its last day
        // or notified too recently.
        if (!row.step()) return std::nullopt;
        // Copied before run moves the statement on past this row.
        std::string address = row.text(0);
        row.run();
        return address;
    }

    void stop_channel(const std::string& notify_id) override {
        std::lock_guard lock(m_mutex);
        statement(m_db, sql("pages/channel_stop"), {value(notify_id)}).run();
    }

private:
    // Used for statements with no values; the error text from sqlite3_exec is preferred over the
    // connection's own message.
    void execute(const char* text) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, text, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw store_error("database: " + message);
        }
    }

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
    int m_depth = 0;
};

}  // namespace

std::unique_ptr<page_store> open_sqlite_page_store(const std::filesystem::path& file) {
    return std::make_unique<sqlite_page_store>(file);
}

std::unique_ptr<page_store> open_page_store(const std::string& database, const database_login& login) {
    // Anything that is not a PostgreSQL URL is taken as a SQLite file path, and an empty string as
    // a database in memory.
    if (is_postgres_url(database)) return open_postgres_page_store(database, login);
    return open_sqlite_page_store(database);
}

}  // namespace hottelune::service
