// SPDX-License-Identifier: MIT
// The page store on the PostgreSQL server that the instances share, through one connection of
// its own per instance (page traffic is small next to the e-mails'). A transaction of several
// statements runs at SERIALIZABLE and runs again when it lost a race with another instance's; a
// lost connection is opened again for the next attempt.
#include <libpq-fe.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "page_store.hpp"
#include "sql_files.hpp"

namespace hottelune::service {
namespace {

// Looks up the named statement's text in the PostgreSQL dialect; the SQLite store asks for the
// same names in its own dialect.
const std::string& sql(std::string_view name) { return sql_text(sql_dialect::postgres, name); }

using sql_value = std::optional<std::string>;
// Every parameter travels in libpq's text format, so a number goes as its decimal digits: 1700 is
// sent as "1700". An empty optional is sent as SQL NULL by query.
sql_value value(const std::string& text) { return text; }
sql_value value(std::int64_t number) { return std::to_string(number); }

// How many times transaction reruns steps that keep losing races before the store_conflict reaches
// the caller.
constexpr int max_attempts = 40;

// Owns one PGresult and clears it once: copies are deleted and a move leaves the source null, so
// query can return it without a second PQclear of the same result.
class result_rows {
public:
    explicit result_rows(PGresult* result) : m_result(result) {}
    ~result_rows() { PQclear(m_result); }
    result_rows(const result_rows&) = delete;
    result_rows& operator=(const result_rows&) = delete;
    result_rows(result_rows&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }

    int rows() const { return PQntuples(m_result); }
    // PQcmdTuples gives an empty string for commands that report no count; that reads as 0, so the
    // callers' "== 1" tests come out false.
    std::int64_t changed() const {
        const char* count = PQcmdTuples(m_result);
        return count && *count ? std::stoll(count) : 0;
    }
    bool null(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
    // The length comes from PQgetlength, so the text is not cut at a zero byte.
    std::string text(int row, int column) const {
        return {PQgetvalue(m_result, row, column),
                static_cast<std::size_t>(PQgetlength(m_result, row, column))};
    }
    // A NULL column reads as 0; maybe keeps NULL apart from 0.
    std::int64_t number(int row, int column) const {
        return null(row, column) ? 0 : std::stoll(PQgetvalue(m_result, row, column));
    }
    std::optional<std::int64_t> maybe(int row, int column) const {
        if (null(row, column)) return std::nullopt;
        return number(row, column);
    }

private:
    PGresult* m_result;
};

// All use of the one connection goes through m_mutex. m_depth counts how deep the calling code is
// inside transaction, so that nested transactions and single statements join the open transaction
// instead of starting their own.
class postgres_page_store final : public page_store {
public:
    postgres_page_store(const std::string& url, const database_login& login) {
        m_keywords = {"dbname", "connect_timeout", "application_name", "options"};
        m_values = {url, "5", "hottelune-service-pages", "-c client_min_messages=warning"};
        if (!login.username.empty()) {
            m_keywords.push_back("user");
            m_values.push_back(login.username);
        }
        if (!login.password.empty()) {
            m_keywords.push_back("password");
            m_values.push_back(login.password);
        }
        // Instances starting together make the tables once: CREATE TABLE IF NOT EXISTS of two
        // sessions at once can still collide on the catalogue, so under the same advisory lock
        // as the main store's migrations.
        transaction_free([&] {
            // This waits until no other session holds the lock. The lock belongs to the session,
            // so it is released below even when the migration failed.
            query("SELECT pg_advisory_lock(7270436953711265651)", {});
            // PQexec is used instead of query because the migration text may hold several
            // statements, which PQexecParams does not accept.
            PGresult* made = PQexec(connection(), sql("migrations/007_participant_pages").c_str());
            const bool ok = made && PQresultStatus(made) == PGRES_COMMAND_OK;
            // Read before the unlock query, which would replace the connection's error message.
            const std::string message = std::string("database: ") + PQerrorMessage(connection());
            PQclear(made);
            query("SELECT pg_advisory_unlock(7270436953711265651)", {});
            // The exception is thrown only after the unlock, so a failed migration does not leave
            // the lock held against other instances.
            if (!ok) throw store_error(message);
        });
    }
    ~postgres_page_store() override {
        if (m_connection) PQfinish(m_connection);
    }

    void transaction(const std::function<void()>& steps) override {
        // The lock stays held across every attempt and every pause, so other threads wait instead
        // of slipping statements into the open transaction.
        std::lock_guard lock(m_mutex);
        // A nested call joins the outer transaction; when that transaction retries, it reruns
        // these steps as well.
        if (m_depth > 0) return steps();
        thread_local std::mt19937 random(std::random_device{}());
        // m_depth goes up only once BEGIN has succeeded and comes down before any exception
        // leaves. Without that, a retry would find m_depth above 0 and run the steps outside a
        // transaction.
        for (int attempt = 1;; ++attempt) {
            try {
                query("BEGIN ISOLATION LEVEL SERIALIZABLE", {});
                ++m_depth;
                try {
                    steps();
                } catch (...) {
                    --m_depth;
                    throw;
                }
                --m_depth;
                // Under SERIALIZABLE, COMMIT itself can fail with 40001. That failure is a
                // store_conflict and is retried like any other.
                query("COMMIT", {});
                return;
            } catch (const store_conflict&) {
                rollback();
                if (attempt >= max_attempts) throw;
                // The pause is random up to a limit that doubles. Attempt 1 waits 0 to 4 ms (2 <<
                // 1), attempt 3 waits 0 to 16 ms, and attempt 6 onward waits 0 to 128 ms.
                std::uniform_int_distribution<int> pause(0, 2 << std::min(attempt, 6));
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            } catch (...) {
                rollback();
                throw;
            }
        }
    }

    std::optional<page_row> page(const std::string& page_id) override {
        std::optional<page_row> out;
        single([&] {
            const auto r = query(sql("pages/page_get"), {value(page_id)});
            out = r.rows() == 0
                      ? std::nullopt
                      : std::optional(page_row{r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3),
                                               r.text(0, 4), r.text(0, 5), r.number(0, 6)});
        });
        return out;
    }

    bool put_page(const page_row& page) override {
        bool put = false;
        single([&] {
            put = query(sql("pages/page_put"),
                        {value(page.page_id), value(page.organizer), value(page.draw_id), value(page.state),
                         value(page.card), value(page.receipt), value(page.created_ms)})
                      .changed() == 1;
        });
        return put;
    }

    bool retire_page(const std::string& organizer, const std::string& draw_id, const std::string& page_id,
                     const std::string& state) override {
        bool changed = false;
        single([&] {
            changed = query(sql("pages/page_state"),
                            {value(organizer), value(draw_id), value(page_id), value(state)})
                          .changed() == 1;
        });
        return changed;
    }

    void add_open(const std::string& page_id, std::int64_t at_ms) override {
        single([&] { query(sql("pages/open_add"), {value(page_id), value(at_ms)}); });
    }

    std::vector<std::int64_t> opens(const std::string& page_id) override {
        std::vector<std::int64_t> out;
        single([&] {
            // Cleared because single may run this lambda a second time after a reconnect; without
            // it the rows would be appended twice.
            out.clear();
            const auto r = query(sql("pages/opens"), {value(page_id)});
            for (int row = 0; row < r.rows(); ++row) out.push_back(r.number(row, 0));
        });
        return out;
    }

    std::optional<blob_row> blob(const std::string& id) override {
        std::optional<blob_row> out;
        single([&] {
            const auto r = query(sql("pages/blob_get"), {value(id)});
            if (r.rows() == 0) {
                // Reset for the same reason: a rerun must not keep a row from a failed first try.
                out.reset();
                return;
            }
            // A thread's claim has NULL data, which becomes an empty optional.
            out = blob_row{r.text(0, 0), r.text(0, 1),
                           r.null(0, 2) ? std::nullopt : std::optional(r.text(0, 2)), r.number(0, 3)};
        });
        return out;
    }

    bool claim_blob(const std::string& id, const blob_row& blob) override {
        bool claimed = false;
        single([&] {
            // blob.data goes as it is: an empty optional binds SQL NULL.
            claimed = query(sql("pages/blob_claim"), {value(id), value(blob.kind), value(blob.write_digest),
                                                      blob.data, value(blob.saved_ms)})
                          .changed() == 1;
        });
        return claimed;
    }

    bool update_blob(const std::string& id, const std::string& write_digest, const std::string& data,
                     std::int64_t saved_ms) override {
        bool updated = false;
        single([&] {
            updated = query(sql("pages/blob_update"),
                            {value(id), value(write_digest), value(data), value(saved_ms)})
                          .changed() == 1;
        });
        return updated;
    }

    std::int64_t message_count(const std::string& thread_id) override {
        std::int64_t count = 0;
        single([&] { count = query(sql("pages/message_count"), {value(thread_id)}).number(0, 0); });
        return count;
    }

    void add_message(const std::string& thread_id, std::int64_t seq, const thread_message& message) override {
        // A number already taken fails with 23505, which becomes store_conflict. Inside a
        // transaction this reruns the steps with a fresh count. For example, two writers both read
        // count 3 and both add seq 3; the loser reruns, reads 4 and adds seq 4.
        single([&] {
            query(sql("pages/message_add"),
                  {value(thread_id), value(seq), value(message.data), value(message.at_ms)});
        });
    }

    std::vector<thread_message> messages(const std::string& thread_id) override {
        std::vector<thread_message> out;
        single([&] {
            out.clear();
            const auto r = query(sql("pages/messages"), {value(thread_id)});
            for (int row = 0; row < r.rows(); ++row) out.push_back({r.text(row, 0), r.number(row, 1)});
        });
        return out;
    }

    void put_channel(const std::string& notify_id, const std::string& address,
                     std::int64_t until_ms) override {
        single([&] { query(sql("pages/channel_put"), {value(notify_id), value(address), value(until_ms)}); });
    }

    std::optional<channel_row> channel(const std::string& notify_id) override {
        std::optional<channel_row> out;
        single([&] {
            const auto r = query(sql("pages/channel_get"), {value(notify_id)});
            out = r.rows() == 0
                      ? std::nullopt
                      : std::optional(channel_row{r.text(0, 0), r.number(0, 1), r.maybe(0, 2), r.maybe(0, 3),
                                                  r.maybe(0, 4), r.number(0, 5) != 0});
        });
        return out;
    }

    std::optional<std::string> take_notification(const std::string& notify_id, const std::string& kind,
                                                 std::int64_t now, std::int64_t gap_ms) override {
        std::optional<std::string> out;
        single([&] {
            const auto r = query(sql("pages/channel_notify"),
                                 {value(notify_id), value(kind), value(now), value(gap_ms)});
            // A returned row means the turn was granted: the one query both checks the channel and
            // records the time.
            out = r.rows() == 0 ? std::nullopt : std::optional(r.text(0, 0));
        });
        return out;
    }

    void stop_channel(const std::string& notify_id) override {
        single([&] { query(sql("pages/channel_stop"), {value(notify_id)}); });
    }

private:
    /** One statement: alone (again once on a new connection if the old one went), or in the open transaction.
     */
    void single(const std::function<void()>& steps) {
        std::lock_guard lock(m_mutex);
        // Inside a transaction, the statement joins it and any conflict goes to transaction's
        // retry. Outside one, it runs alone in autocommit through transaction_free.
        if (m_depth > 0) return steps();
        transaction_free(steps);
    }

    void transaction_free(const std::function<void()>& steps) {
        // The mutex is recursive because single already holds it when it calls here.
        std::lock_guard lock(m_mutex);
        for (int attempt = 1;; ++attempt) {
            try {
                return steps();
            } catch (const store_conflict&) {
                // Only a conflict that came with a dead or missing connection gets one more try,
                // on a new connection. A race lost on a live connection, or a second failure,
                // passes on at once.
                if (attempt >= 2 || (m_connection && PQstatus(m_connection) == CONNECTION_OK)) throw;
            }
        }
    }

    PGconn* connection() {
        // A working connection is reused. A broken one is finished and replaced, using the
        // settings the constructor kept.
        if (m_connection && PQstatus(m_connection) == CONNECTION_OK) return m_connection;
        if (m_connection) PQfinish(m_connection);
        // The c_str pointers stay valid because m_keywords and m_values are not changed after the
        // constructor.
        std::vector<const char*> keywords, values;
        for (std::size_t i = 0; i < m_keywords.size(); ++i) {
            keywords.push_back(m_keywords[i].c_str());
            values.push_back(m_values[i].c_str());
        }
        // PQconnectdbParams reads both arrays up to a null entry.
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        m_connection = PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1);
        if (!m_connection || PQstatus(m_connection) != CONNECTION_OK) {
            // A null connection means libpq could not allocate one.
            const std::string message = m_connection ? PQerrorMessage(m_connection) : "out of memory";
            PQfinish(m_connection);
            m_connection = nullptr;
            throw store_error("cannot connect to the database: " + message);
        }
        return m_connection;
    }

    // It runs only when a transaction is open on a live connection. Its result is discarded
    // because the caller is already handling an exception.
    void rollback() {
        if (m_connection && PQstatus(m_connection) == CONNECTION_OK &&
            PQtransactionStatus(m_connection) != PQTRANS_IDLE)
            PQclear(PQexec(m_connection, "ROLLBACK"));
    }

    result_rows query(const std::string& text, const std::vector<sql_value>& values) {
        std::vector<const char*> pointers;
        // A null pointer is how libpq is told to send SQL NULL.
        for (const auto& v : values) pointers.push_back(v ? v->c_str() : nullptr);
        PGconn* open = connection();
        // Null types, lengths and formats let the server infer the types and read every parameter
        // as text; the 0 asks for the results as text.
        PGresult* raw = PQexecParams(open, text.c_str(), static_cast<int>(pointers.size()), nullptr,
                                     pointers.data(), nullptr, nullptr, 0);
        // The result is wrapped before it is checked, so it is cleared on every path, including
        // the throws below.
        result_rows result(raw);
        // A null result is handled as a fatal error.
        const auto status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
        const char* state_field = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        const std::string state = state_field ? state_field : "";
        const std::string message = std::string("database: ") + PQerrorMessage(open);
        // Lost races (serialisation, deadlock, two messages numbered alike) and a lost connection.
        if (state == "40001" || state == "40P01" || state == "23505" || PQstatus(open) != CONNECTION_OK)
            throw store_conflict(message);
        throw store_error(message);
    }

    // Parallel lists: each keyword's value sits at the same index.
    std::vector<std::string> m_keywords, m_values;
    PGconn* m_connection = nullptr;
    std::recursive_mutex m_mutex;
    // Raised only by transaction, and read by transaction and single to decide whether a statement
    // joins an open transaction.
    int m_depth = 0;
};

}  // namespace

std::unique_ptr<page_store> open_postgres_page_store(const std::string& url, const database_login& login) {
    return std::make_unique<postgres_page_store>(url, login);
}

}  // namespace hottelune::service
