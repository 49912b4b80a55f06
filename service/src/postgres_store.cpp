// SPDX-License-Identifier: MIT
// The store on a PostgreSQL server that several instances of the service share. Every query
// is sent with its values as parameters; every transaction of several statements runs at
// SERIALIZABLE and is run again when it lost a race with another instance's. A single statement
// outside such a transaction (a claim, a mark, a look-up) is atomic by itself and runs alone, so
// that it neither fails nor makes the transactions fail for rows it merely read. Each instance
// holds a small pool of connections, so that its requests do not wait for each other's.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "sql_files.hpp"
#include "store.hpp"

namespace hottelune::service {
namespace {

// Each step brings the schema from its index to the next version; a step is never changed
// once released, only followed by another.
constexpr std::array<const char*, 2> migrations{
    R"sql(
CREATE TABLE organizers (
  token_digest TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  verified_ms BIGINT NOT NULL,
  seen_ms BIGINT NOT NULL
);
CREATE INDEX organizers_by_seen ON organizers (seen_ms);
CREATE TABLE codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  digest TEXT NOT NULL,
  expires_ms BIGINT NOT NULL,
  wrong_attempts INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX codes_by_expiry ON codes (expires_ms);
CREATE TABLE requests (
  subject TEXT NOT NULL,
  at_ms BIGINT NOT NULL
);
CREATE INDEX requests_by_subject ON requests (subject, at_ms);
CREATE INDEX requests_by_time ON requests (at_ms);
CREATE TABLE mails (
  id BIGSERIAL PRIMARY KEY,
  organizer TEXT NOT NULL,
  draw_id TEXT NOT NULL,
  participant TEXT NOT NULL,
  resend BOOLEAN NOT NULL,
  message_id TEXT NOT NULL UNIQUE,
  receipt TEXT NOT NULL UNIQUE,
  holder TEXT NOT NULL,
  created_ms BIGINT NOT NULL,
  sent_ms BIGINT,
  confirmed_ms BIGINT,
  ordinal INTEGER NOT NULL,
  claimed_by TEXT,
  claimed_until BIGINT,
  payload TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (draw_id, participant, ordinal);
CREATE INDEX mails_by_organizer ON mails (organizer, created_ms);
CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL;
CREATE TABLE leases (
  name TEXT PRIMARY KEY,
  holder TEXT NOT NULL,
  until_ms BIGINT NOT NULL
);
)sql",
    // A draw id names a draw among its organizer's only; the daily quota counts per mailbox (the
    // address without its +tag, as the service's mailbox_of gives it); an e-mail whose sending
    // failed counts its attempts, to wait longer after each.
    R"sql(
ALTER TABLE mails ADD COLUMN mailbox TEXT NOT NULL DEFAULT '';
UPDATE mails SET mailbox = CASE
  WHEN strpos(organizer, '+') > 1 AND strpos(organizer, '+') < strpos(organizer, '@')
  THEN substr(organizer, 1, strpos(organizer, '+') - 1) || substr(organizer, strpos(organizer, '@'))
  ELSE organizer END;
DROP INDEX mails_by_organizer;
CREATE INDEX mails_by_mailbox ON mails (mailbox, created_ms);
DROP INDEX mails_one_per_ordinal;
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (organizer, draw_id, participant, ordinal);
ALTER TABLE mails ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
)sql",
};

// Taken by an instance while it migrates; any 64-bit number that no other program uses on the
// same database.
constexpr const char* migration_lock = "7270436953711265651";

// Races lost in a row before the request fails as a whole: enough for the transactions of a
// dozen connections meeting on the same index pages, a few seconds of pauses at most.
constexpr int max_attempts = 40;

/** A value for a query: text, or NULL. Numbers travel as their decimal text. */
using sql_value = std::optional<std::string>;

sql_value value(const std::string& text) { return text; }
sql_value value(std::int64_t number) { return std::to_string(number); }
sql_value value(int number) { return std::to_string(number); }
sql_value value(bool flag) { return std::string(flag ? "true" : "false"); }
sql_value value(const std::optional<std::int64_t>& number) {
    return number ? sql_value(std::to_string(*number)) : std::nullopt;
}

class query_result {
public:
    explicit query_result(PGresult* result) : m_result(result) {}
    ~query_result() { PQclear(m_result); }
    query_result(const query_result&) = delete;
    query_result& operator=(const query_result&) = delete;
    query_result(query_result&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }

    int rows() const { return PQntuples(m_result); }
    std::int64_t changed() const {
        const char* count = PQcmdTuples(m_result);
        return count && *count ? std::stoll(count) : 0;
    }
    bool null(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(m_result, row, column),
                           static_cast<std::size_t>(PQgetlength(m_result, row, column)));
    }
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

constexpr const char* mail_columns =
    "id, organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms, sent_ms, "
    "confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts";

mail_row read_mail(const query_result& rows, int row) {
    mail_row mail;
    mail.id = rows.number(row, 0);
    mail.organizer = rows.text(row, 1);
    mail.draw_id = rows.text(row, 2);
    mail.participant = rows.text(row, 3);
    mail.resend = rows.text(row, 4) == "t";
    mail.message_id = rows.text(row, 5);
    mail.receipt = rows.text(row, 6);
    mail.holder = rows.text(row, 7);
    mail.created_ms = rows.number(row, 8);
    mail.sent_ms = rows.maybe(row, 9);
    mail.confirmed_ms = rows.maybe(row, 10);
    mail.ordinal = static_cast<int>(rows.number(row, 11));
    mail.claimed_by = rows.text(row, 12);
    mail.claimed_until = rows.maybe(row, 13);
    mail.payload = rows.text(row, 14);
    mail.mailbox = rows.text(row, 15);
    mail.attempts = static_cast<int>(rows.number(row, 16));
    return mail;
}

/**
 * At most a fixed number of connections to the server, opened when first needed. A connection
 * found broken (the server restarted) is closed when given back, and a new one is opened for
 * the next taker.
 */
class connection_pool {
public:
    connection_pool(std::function<PGconn*()> open, int size)
        : m_open_connection(std::move(open)), m_size(size) {}
    ~connection_pool() {
        for (PGconn* connection : m_idle) PQfinish(connection);
    }
    connection_pool(const connection_pool&) = delete;
    connection_pool& operator=(const connection_pool&) = delete;

    /** A connection of its own to the caller; waits while all are taken. Throws store_error. */
    PGconn* take() {
        std::unique_lock lock(m_mutex);
        m_free.wait(lock, [this] { return !m_idle.empty() || m_opened < m_size; });
        if (!m_idle.empty()) {
            PGconn* connection = m_idle.back();
            m_idle.pop_back();
            return connection;
        }
        ++m_opened;
        lock.unlock();
        try {
            return m_open_connection();
        } catch (...) {
            lock.lock();
            --m_opened;
            m_free.notify_one();
            throw;
        }
    }

    void give_back(PGconn* connection) {
        const bool usable =
            PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) == PQTRANS_IDLE;
        if (!usable) PQfinish(connection);
        std::lock_guard lock(m_mutex);
        if (usable)
            m_idle.push_back(connection);
        else
            --m_opened;
        m_free.notify_one();
    }

private:
    std::function<PGconn*()> m_open_connection;
    const int m_size;
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::vector<PGconn*> m_idle;
    int m_opened = 0;  // idle or taken
};

/** The connection a thread uses for a store while it holds one, and whether a transaction is open on it. */
struct held_connection {
    const void* store;
    PGconn* connection;
    bool in_transaction;
};
// A thread's connections, one per store at most; a store's methods called inside its transaction
// find the transaction's connection here.
thread_local std::vector<held_connection> held_connections;

class postgres_store final : public data_store {
public:
    postgres_store(const std::string& url, const database_login& login, int connections)
        : m_pool([this] { return open_connection(); }, std::max(1, connections)) {
        // The URL names the server and the database; the login comes apart from it, so that no
        // password is ever in a command line or a configuration file that others may read.
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
        if (!options) {
            const std::string message = error ? error : "malformed";
            PQfreemem(error);
            throw store_error("invalid database URL: " + message);
        }
        bool has_password = false;
        for (auto* option = options; option->keyword; ++option)
            if (std::string(option->keyword) == "password" && option->val && *option->val)
                has_password = true;
        PQconninfoFree(options);
        if (has_password)
            throw store_error(
                "the database URL must not carry a password: give it in the database credentials file, the "
                "environment or the systemd credential");
        m_keywords = {"dbname", "connect_timeout", "application_name", "options"};
        m_values = {url, "5", "hottelune-service", "-c client_min_messages=warning"};
        if (!login.username.empty()) {
            m_keywords.push_back("user");
            m_values.push_back(login.username);
        }
        if (!login.password.empty()) {
            m_keywords.push_back("password");
            m_values.push_back(login.password);
        }
        // One session for the whole migration: the advisory lock belongs to it.
        connection_hold session(*this);
        migrate();
    }

    void transaction(const std::function<void()>& steps) override { attempt(steps, true); }

    /**
     * Runs the steps, in a transaction at SERIALIZABLE when asked, again after a lost race or a
     * lost connection; inside an open transaction, as part of it.
     */
    void attempt(const std::function<void()>& steps, bool serializable) {
        if (held_connection* open = held(); open && open->in_transaction) return steps();
        thread_local std::mt19937 random(std::random_device{}());
        for (int attempt = 1;; ++attempt) {
            // Each attempt on a connection of the pool: after a lost connection, a new one.
            connection_hold hold(*this);
            try {
                if (!serializable) return steps();
                execute("BEGIN ISOLATION LEVEL SERIALIZABLE");
                held()->in_transaction = true;
                try {
                    steps();
                } catch (...) {
                    held()->in_transaction = false;
                    throw;
                }
                held()->in_transaction = false;
                execute("COMMIT");
                return;
            } catch (const store_conflict&) {
                rollback();
                // A session held by the caller (the migration) cannot change its connection.
                if (attempt >= max_attempts || !hold.owns()) throw;
                // A short random pause, longer after each loss, so that the same rivals do not
                // meet again at once.
                std::uniform_int_distribution<int> pause(0, 2 << std::min(attempt, 6));
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            } catch (...) {
                rollback();
                throw;
            }
        }
    }

    void put_organizer(const std::string& token_digest, const organizer_row& organizer,
                       std::int64_t now) override {
        run([&] {
            query(
                "INSERT INTO organizers (token_digest, email, name, verified_ms, seen_ms) VALUES ($1, $2, "
                "$3, "
                "$4, $4) ON CONFLICT (token_digest) DO UPDATE SET email = excluded.email, name = "
                "excluded.name, verified_ms = excluded.verified_ms, seen_ms = excluded.seen_ms",
                {value(token_digest), value(organizer.email), value(organizer.name), value(now)});
        });
    }

    std::optional<organizer_row> organizer(const std::string& token_digest) override {
        std::optional<organizer_row> out;
        run([&] {
            const auto row = query("SELECT email, name, seen_ms FROM organizers WHERE token_digest = $1",
                                   {value(token_digest)});
            out = row.rows() == 0
                      ? std::nullopt
                      : std::optional(organizer_row{row.text(0, 0), row.text(0, 1), row.number(0, 2)});
        });
        return out;
    }

    void organizer_seen(const std::string& token_digest, std::int64_t now) override {
        run([&] {
            query("UPDATE organizers SET seen_ms = $1 WHERE token_digest = $2",
                  {value(now), value(token_digest)});
        });
    }

    void put_code(const std::string& email, const code_row& code) override {
        run([&] {
            query(
                "INSERT INTO codes (email, salt, digest, expires_ms, wrong_attempts) VALUES ($1, $2, $3, $4, "
                "$5) "
                "ON CONFLICT (email) DO UPDATE SET salt = excluded.salt, digest = excluded.digest, "
                "expires_ms "
                "= excluded.expires_ms, wrong_attempts = excluded.wrong_attempts",
                {value(email), value(code.salt), value(code.digest), value(code.expires_ms),
                 value(code.wrong_attempts)});
        });
    }

    std::optional<code_row> code(const std::string& email) override {
        std::optional<code_row> out;
        run([&] {
            const auto row =
                query("SELECT salt, digest, expires_ms, wrong_attempts FROM codes WHERE email = $1",
                      {value(email)});
            out = row.rows() == 0 ? std::nullopt
                                  : std::optional(code_row{row.text(0, 0), row.text(0, 1), row.number(0, 2),
                                                           static_cast<int>(row.number(0, 3))});
        });
        return out;
    }

    std::optional<code_row> count_code_attempt(const std::string& email, std::int64_t now,
                                               int limit) override {
        // The row is locked from the increment to the commit of this one statement: attempts made
        // at once on other connections count after it, each seeing the count of the one before.
        std::optional<code_row> out;
        run([&] {
            const auto row = query(
                "UPDATE codes SET wrong_attempts = wrong_attempts + 1 WHERE email = $1 AND expires_ms > $2 "
                "AND wrong_attempts < $3 RETURNING salt, digest, expires_ms, wrong_attempts",
                {value(email), value(now), value(limit)});
            out = row.rows() == 0 ? std::nullopt
                                  : std::optional(code_row{row.text(0, 0), row.text(0, 1), row.number(0, 2),
                                                           static_cast<int>(row.number(0, 3))});
        });
        return out;
    }

    void remove_code(const std::string& email) override {
        run([&] { query("DELETE FROM codes WHERE email = $1", {value(email)}); });
    }

    bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                       int limit) override {
        // Counts older than the window no longer count here; the retention pass deletes them,
        // so that concurrent requests of different subjects do not all delete the same rows.
        bool admitted = false;
        transaction([&] {
            const auto count = query("SELECT count(*) FROM requests WHERE subject = $1 AND at_ms > $2",
                                     {value(subject), value(now - window_ms)});
            admitted = count.number(0, 0) < limit;
            if (admitted)
                query("INSERT INTO requests (subject, at_ms) VALUES ($1, $2)", {value(subject), value(now)});
        });
        return admitted;
    }

    std::int64_t add_mail(const mail_row& mail) override {
        std::int64_t id = 0;
        run([&] {
            id =
                query(
                    "INSERT INTO mails (organizer, draw_id, participant, resend, message_id, receipt, "
                    "holder, created_ms, sent_ms, confirmed_ms, ordinal, claimed_by, claimed_until, payload, "
                    "mailbox, attempts) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
                    "$15, $16) RETURNING id",
                    {value(mail.organizer), value(mail.draw_id), value(mail.participant), value(mail.resend),
                     value(mail.message_id), value(mail.receipt), value(mail.holder), value(mail.created_ms),
                     value(mail.sent_ms), value(mail.confirmed_ms), value(mail.ordinal),
                     mail.claimed_by.empty() ? std::nullopt : value(mail.claimed_by),
                     value(mail.claimed_until), value(mail.payload), value(mail.mailbox),
                     value(mail.attempts)})
                    .number(0, 0);
        });
        return id;
    }

    std::vector<mail_row> mails(const std::string& organizer, const std::string& draw_id,
                                const std::string& participant) override {
        return select_mails(
            std::string("SELECT ") + mail_columns +
                " FROM mails WHERE organizer = $1 AND draw_id = $2 AND participant = $3 ORDER BY id",
            {value(organizer), value(draw_id), value(participant)});
    }

    std::int64_t mails_since(const std::string& mailbox, std::int64_t from_ms) override {
        std::int64_t count = 0;
        run([&] {
            count = query("SELECT count(*) FROM mails WHERE mailbox = $1 AND created_ms >= $2",
                          {value(mailbox), value(from_ms)})
                        .number(0, 0);
        });
        return count;
    }

    void mark_sent(std::int64_t id, std::int64_t now) override {
        // Once only: marked again (the first answer lost with its connection), the row keeps the
        // time it was first known sent.
        run([&] {
            query(
                "UPDATE mails SET sent_ms = $1, payload = '', claimed_by = NULL, claimed_until = NULL WHERE "
                "id = "
                "$2 AND sent_ms IS NULL",
                {value(now), value(id)});
        });
    }

    void remove_mail(std::int64_t id) override {
        run([&] { query("DELETE FROM mails WHERE id = $1", {value(id)}); });
    }

    bool claim_mail(std::int64_t id, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        bool claimed = false;
        run([&] {
            claimed =
                query(
                    "UPDATE mails SET claimed_by = $1, claimed_until = $2 WHERE id = $3 AND sent_ms IS NULL "
                    "AND (claimed_until IS NULL OR claimed_until <= $4)",
                    {value(holder), value(until), value(id), value(now)})
                    .changed() == 1;
        });
        return claimed;
    }

    void release_mail(std::int64_t id, std::int64_t available_ms, bool attempted) override {
        run([&] {
            query(
                "UPDATE mails SET claimed_by = NULL, claimed_until = $1, attempts = attempts + $2 WHERE id = "
                "$3",
                {value(available_ms), value(attempted ? 1 : 0), value(id)});
        });
    }

    std::vector<mail_row> take_over_mails(const std::string& holder, std::int64_t now, std::int64_t until,
                                          int limit) override {
        // SKIP LOCKED: instances looking at once share the rows out instead of waiting for
        // each other.
        return select_mails(
            std::string("UPDATE mails SET claimed_by = $1, claimed_until = $2 WHERE id IN (SELECT "
                        "id FROM mails WHERE sent_ms IS NULL AND payload <> '' AND (claimed_until "
                        "IS NULL OR claimed_until <= $3) ORDER BY id LIMIT $4 FOR UPDATE SKIP "
                        "LOCKED) RETURNING ") +
                mail_columns,
            {value(holder), value(until), value(now), value(limit)});
    }

    void release_all_claims() override {
        run([&] {
            query("UPDATE mails SET claimed_by = NULL, claimed_until = NULL WHERE sent_ms IS NULL", {});
        });
    }

    queue_state queue() override {
        queue_state state;
        run([&] {
            const auto row = query(sql_text(sql_dialect::postgres, "queue/waiting"), {});
            state = queue_state{row.number(0, 0), row.maybe(0, 1)};
        });
        return state;
    }

    std::optional<mail_row> mail_by_receipt(const std::string& receipt) override {
        auto rows = select_mails(std::string("SELECT ") + mail_columns + " FROM mails WHERE receipt = $1",
                                 {value(receipt)});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }

    void confirm_receipt(const std::string& receipt, std::int64_t now) override {
        run([&] {
            query("UPDATE mails SET confirmed_ms = $1 WHERE receipt = $2 AND confirmed_ms IS NULL",
                  {value(now), value(receipt)});
        });
    }

    std::vector<mail_row> sent_mails() override {
        return select_mails(
            std::string("SELECT ") + mail_columns + " FROM mails WHERE sent_ms IS NOT NULL ORDER BY id", {});
    }

    std::vector<receipt_row> confirmed_receipts(const std::string& organizer,
                                                const std::string& draw_id) override {
        std::vector<std::tuple<std::string, std::string, std::int64_t>> confirmed;
        run([&] {
            confirmed.clear();
            const auto rows = query(
                "SELECT participant, draw_id, confirmed_ms FROM mails WHERE organizer = $1 AND confirmed_ms "
                "IS "
                "NOT NULL",
                {value(organizer)});
            for (int row = 0; row < rows.rows(); ++row)
                confirmed.emplace_back(rows.text(row, 0), rows.text(row, 1), rows.number(row, 2));
        });
        return first_receipts(confirmed, draw_id);
    }

    bool take_lease(const std::string& name, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        bool taken = false;
        run([&] {
            taken =
                query(
                    "INSERT INTO leases (name, holder, until_ms) VALUES ($1, $2, $3) ON CONFLICT (name) DO "
                    "UPDATE SET holder = excluded.holder, until_ms = excluded.until_ms WHERE leases.until_ms "
                    "<= $4 OR leases.holder = excluded.holder",
                    {value(name), value(holder), value(until), value(now)})
                    .changed() == 1;
        });
        return taken;
    }

    removed_rows remove_old(const retention_cutoffs& cutoffs) override {
        // Each deletion on its own: one that read every e-mail row inside a serialisable
        // transaction would make the sendings running meanwhile fail. Rows left by a pass that
        // stopped half-way go at the next one.
        removed_rows removed;
        run([&] {
            removed.mails =
                query(
                    "DELETE FROM mails WHERE (organizer, draw_id) IN (SELECT organizer, draw_id FROM mails "
                    "GROUP BY organizer, draw_id HAVING max(created_ms) < $1)",
                    {value(cutoffs.draws_ms)})
                    .changed();
            removed.codes =
                query("DELETE FROM codes WHERE expires_ms < $1", {value(cutoffs.codes_ms)}).changed();
            removed.requests =
                query("DELETE FROM requests WHERE at_ms < $1", {value(cutoffs.requests_ms)}).changed();
            removed.organizers =
                query("DELETE FROM organizers WHERE seen_ms < $1", {value(cutoffs.organizers_ms)}).changed();
        });
        return removed;
    }

    int schema_version() override {
        int version = 0;
        run([&] {
            version = static_cast<int>(query("SELECT version FROM schema_version", {}).number(0, 0));
        });
        return version;
    }

    bool shared() const override { return true; }

private:
    /** Runs one statement: alone, or in the transaction open on this thread. */
    void run(const std::function<void()>& steps) { attempt(steps, false); }

    std::vector<mail_row> select_mails(const std::string& sql, const std::vector<sql_value>& values) {
        std::vector<mail_row> out;
        run([&] {
            out.clear();
            const auto rows = query(sql, values);
            for (int row = 0; row < rows.rows(); ++row) out.push_back(read_mail(rows, row));
        });
        return out;
    }

    PGconn* open_connection() {
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (std::size_t i = 0; i < m_keywords.size(); ++i) {
            keywords.push_back(m_keywords[i].c_str());
            values.push_back(m_values[i].c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1);
        if (!connection || PQstatus(connection) != CONNECTION_OK) {
            const std::string message = connection ? PQerrorMessage(connection) : "out of memory";
            PQfinish(connection);
            throw store_error("cannot connect to the database: " + message);
        }
        return connection;
    }

    /** This thread's connection to this store, taken from the pool for a while. */
    class connection_hold {
    public:
        explicit connection_hold(postgres_store& store) : m_store(store) {
            if (store.held()) return;  // the caller's session: used as it is
            held_connections.push_back({&store, store.m_pool.take(), false});
            m_owns = true;
        }
        ~connection_hold() {
            if (!m_owns) return;
            const auto found = std::find_if(held_connections.begin(), held_connections.end(),
                                            [this](const held_connection& h) { return h.store == &m_store; });
            PGconn* connection = found->connection;
            held_connections.erase(found);
            m_store.m_pool.give_back(connection);
        }
        connection_hold(const connection_hold&) = delete;
        connection_hold& operator=(const connection_hold&) = delete;
        bool owns() const { return m_owns; }

    private:
        postgres_store& m_store;
        bool m_owns = false;
    };

    held_connection* held() {
        for (auto& h : held_connections)
            if (h.store == this) return &h;
        return nullptr;
    }

    PGconn* connection() {
        held_connection* open = held();
        if (!open) throw store_error("database: a query outside a transaction");
        return open->connection;
    }

    void rollback() {
        PGconn* open = connection();
        if (PQstatus(open) == CONNECTION_OK && PQtransactionStatus(open) != PQTRANS_IDLE)
            PQclear(PQexec(open, "ROLLBACK"));
    }

    void execute(const char* sql) { query(sql, {}); }

    query_result query(const std::string& sql, const std::vector<sql_value>& values) {
        std::vector<const char*> pointers;
        for (const auto& v : values) pointers.push_back(v ? v->c_str() : nullptr);
        PGconn* open = connection();
        return checked(open, PQexecParams(open, sql.c_str(), static_cast<int>(pointers.size()), nullptr,
                                          pointers.data(), nullptr, nullptr, 0));
    }

    /** Several statements without parameters (the migrations). */
    void script(const char* sql) {
        PGconn* open = connection();
        checked(open, PQexec(open, sql));
    }

    query_result checked(PGconn* open, PGresult* raw) {
        query_result result(raw);
        const auto status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
        const char* state_field = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        const char* constraint_field = raw ? PQresultErrorField(raw, PG_DIAG_CONSTRAINT_NAME) : nullptr;
        const std::string state = state_field ? state_field : "";
        const std::string constraint = constraint_field ? constraint_field : "";
        const std::string message = std::string("database: ") + PQerrorMessage(open);
        // Lost races: a serialisation failure, a deadlock, or two instances recording the same
        // e-mail of a participant at once; the transaction runs again and sees the winner's rows.
        if (state == "40001" || state == "40P01" ||
            (state == "23505" && constraint == "mails_one_per_ordinal"))
            throw store_conflict(message);
        // The connection went (the server restarted): one more attempt on a new connection.
        if (PQstatus(open) != CONNECTION_OK) throw store_conflict(message);
        throw store_error(message);
    }

    std::vector<std::string> m_keywords;
    std::vector<std::string> m_values;
    connection_pool m_pool;

    void migrate() {
        // Instances starting together: the first migrates, the others wait for it here and then
        // find the schema current.
        execute((std::string("SELECT pg_advisory_lock(") + migration_lock + ")").c_str());
        try {
            script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            auto found = query("SELECT version FROM schema_version", {});
            if (found.rows() == 0) query("INSERT INTO schema_version (version) VALUES (0)", {});
            const auto version = found.rows() == 0 ? 0 : found.number(0, 0);
            if (version > static_cast<std::int64_t>(migrations.size()))
                throw store_error("the database was written by a newer version of the service (schema " +
                                  std::to_string(version) + ")");
            for (auto step = static_cast<std::size_t>(version); step < migrations.size(); ++step) {
                transaction([&] {
                    script(migrations.at(step));
                    query("UPDATE schema_version SET version = $1", {value(static_cast<int>(step + 1))});
                });
            }
        } catch (...) {
            PQclear(PQexec(connection(),
                           (std::string("SELECT pg_advisory_unlock(") + migration_lock + ")").c_str()));
            throw;
        }
        execute((std::string("SELECT pg_advisory_unlock(") + migration_lock + ")").c_str());
    }
};

}  // namespace

bool is_postgres_url(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<data_store> open_postgres_store(const std::string& url, const database_login& login,
                                                int connections) {
    return std::make_unique<postgres_store>(url, login, connections);
}

int postgres_schema_version() { return static_cast<int>(migrations.size()); }

std::unique_ptr<data_store> open_store(const std::string& database, const database_login& login,
                                       int connections) {
    if (is_postgres_url(database)) return open_postgres_store(database, login, connections);
    return open_sqlite_store(database);
}

}  // namespace hottelune::service
