// SPDX-License-Identifier: MIT
// The store on a PostgreSQL server that several instances of the service share. Every query
// is sent with its values as parameters; every transaction of several statements runs at
// SERIALIZABLE and is run again when it lost a race with another instance's. A single statement
// outside such a transaction (a claim, a mark, a look-up) is atomic by itself and runs alone, so
// that it neither fails nor makes the transactions fail for rows it merely read. Each instance
// holds a small pool of connections, so that its requests do not wait for each other's.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "mail_state.hpp"
#include "migrations.hpp"
#include "sql_files.hpp"
#include "store.hpp"

namespace hottelune::service {
namespace {

constexpr sql_dialect dialect = sql_dialect::postgres;

/** The query of that name, as PostgreSQL writes it. */
const std::string& sql(std::string_view name) { return store_sql(dialect, name); }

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

mail_state read_state(const std::string& name) {
    const auto state = state_named(name);
    if (!state) throw store_error("database: an e-mail in the unknown state " + name);
    return *state;
}

// The columns of every query that gives whole e-mail rows, in this order.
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
    mail.state = read_state(rows.text(row, 17));
    return mail;
}

std::optional<code_row> read_code(const query_result& row) {
    if (row.rows() == 0) return std::nullopt;
    return code_row{row.text(0, 0), row.text(0, 1), row.number(0, 2), static_cast<int>(row.number(0, 3))};
}

/**
 * At most a fixed number of connections to the server, opened when first needed. A connection
 * found broken (the server restarted) is closed when given back, and a new one is opened for
 * the next taker.
 */
class connection_pool {
public:
    /** closed: told of each connection closed, before it is freed. */
    connection_pool(std::function<PGconn*()> open, std::function<void(PGconn*)> closed, int size)
        : m_open_connection(std::move(open)), m_closed(std::move(closed)), m_size(size) {}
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
        if (!usable) {
            m_closed(connection);
            PQfinish(connection);
        }
        std::lock_guard lock(m_mutex);
        if (usable)
            m_idle.push_back(connection);
        else
            --m_opened;
        m_free.notify_one();
    }

private:
    std::function<PGconn*()> m_open_connection;
    std::function<void(PGconn*)> m_closed;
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
        : m_pool([this] { return open_connection(); }, [this](PGconn* closed) { forget_statements(closed); },
                 std::max(1, connections)) {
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
                execute("transaction/begin");
                held()->in_transaction = true;
                try {
                    steps();
                } catch (...) {
                    held()->in_transaction = false;
                    throw;
                }
                held()->in_transaction = false;
                execute("transaction/commit");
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
            query("organizers/put",
                  {value(token_digest), value(organizer.email), value(organizer.name), value(now)});
        });
    }

    std::optional<organizer_row> organizer(const std::string& token_digest) override {
        std::optional<organizer_row> out;
        run([&] {
            const auto row = query("organizers/find", {value(token_digest)});
            out = row.rows() == 0
                      ? std::nullopt
                      : std::optional(organizer_row{row.text(0, 0), row.text(0, 1), row.number(0, 2)});
        });
        return out;
    }

    void organizer_seen(const std::string& token_digest, std::int64_t now) override {
        run([&] { query("organizers/seen", {value(now), value(token_digest)}); });
    }

    void put_code(const std::string& email, const code_row& code) override {
        run([&] {
            query("codes/put", {value(email), value(code.salt), value(code.digest), value(code.expires_ms),
                                value(code.wrong_attempts)});
        });
    }

    std::optional<code_row> code(const std::string& email) override {
        std::optional<code_row> out;
        run([&] { out = read_code(query("codes/find", {value(email)})); });
        return out;
    }

    std::optional<code_row> count_code_attempt(const std::string& email, std::int64_t now,
                                               int limit) override {
        // The row is locked from the increment to the commit of this one statement.
        std::optional<code_row> out;
        run([&] { out = read_code(query("codes/count_attempt", {value(email), value(now), value(limit)})); });
        return out;
    }

    void remove_code(const std::string& email) override {
        run([&] { query("codes/remove", {value(email)}); });
    }

    bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                       int limit) override {
        // Counts older than the window no longer count here; the retention pass deletes them,
        // so that concurrent requests of different subjects do not all delete the same rows.
        bool admitted = false;
        transaction([&] {
            const auto count = query("requests/count", {value(subject), value(now - window_ms)});
            admitted = count.number(0, 0) < limit;
            if (admitted) query("requests/add", {value(subject), value(now)});
        });
        return admitted;
    }

    std::int64_t add_mail(const mail_row& mail) override {
        std::int64_t id = 0;
        run([&] {
            id = query("mails/add",
                       {value(mail.organizer), value(mail.draw_id), value(mail.participant),
                        value(mail.resend), value(mail.message_id), value(mail.receipt), value(mail.holder),
                        value(mail.created_ms), value(mail.sent_ms), value(mail.confirmed_ms),
                        value(mail.ordinal), mail.claimed_by.empty() ? std::nullopt : value(mail.claimed_by),
                        value(mail.claimed_until), value(mail.payload), value(mail.mailbox),
                        value(mail.attempts), value(std::string(state_name(recorded_state(mail))))})
                     .number(0, 0);
        });
        return id;
    }

    std::vector<mail_row> mails(const std::string& organizer, const std::string& draw_id,
                                const std::string& participant) override {
        return select_mails("mails/of_participant", {value(organizer), value(draw_id), value(participant)});
    }

    std::int64_t mails_since(const std::string& mailbox, std::int64_t from_ms) override {
        std::int64_t count = 0;
        run([&] { count = query("mails/since", {value(mailbox), value(from_ms)}).number(0, 0); });
        return count;
    }

    void mark_sent(std::int64_t id, std::int64_t now) override {
        run([&] { query("queue/mark_sent", {value(now), value(id)}); });
    }

    void remove_mail(std::int64_t id) override {
        run([&] { query("mails/remove", {value(id)}); });
    }

    bool claim_mail(std::int64_t id, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        bool claimed = false;
        run([&] {
            claimed =
                query("queue/claim", {value(holder), value(until), value(id), value(now)}).changed() == 1;
        });
        return claimed;
    }

    void release_mail(std::int64_t id, std::int64_t available_ms, bool attempted) override {
        run([&] {
            query(attempted ? "queue/retry_later" : "queue/give_back", {value(available_ms), value(id)});
        });
    }

    std::vector<mail_row> take_over_mails(const std::string& holder, std::int64_t now, std::int64_t until,
                                          int limit) override {
        auto rows = select_mails("queue/take_over", {value(holder), value(until), value(now), value(limit)});
        std::sort(rows.begin(), rows.end(), [](const mail_row& a, const mail_row& b) { return a.id < b.id; });
        return rows;
    }

    void release_all_claims() override {
        run([&] { query("queue/release_all", {}); });
    }

    queue_state queue() override {
        queue_state state;
        run([&] {
            const auto row = query("queue/waiting", {});
            state = queue_state{row.number(0, 0), row.maybe(0, 1)};
        });
        return state;
    }

    std::optional<mail_row> mail_by_receipt(const std::string& receipt) override {
        auto rows = select_mails("receipts/by_link", {value(receipt)});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }

    void confirm_receipt(const std::string& receipt, std::int64_t now) override {
        run([&] { query("receipts/confirm", {value(now), value(receipt)}); });
    }

    std::vector<mail_row> sent_mails() override { return select_mails("receipts/sent", {}); }

    std::vector<receipt_row> confirmed_receipts(const std::string& organizer,
                                                const std::string& draw_id) override {
        std::vector<std::tuple<std::string, std::string, std::int64_t>> confirmed;
        run([&] {
            confirmed.clear();
            const auto rows = query("receipts/confirmed", {value(organizer)});
            for (int row = 0; row < rows.rows(); ++row)
                confirmed.emplace_back(rows.text(row, 0), rows.text(row, 1), rows.number(row, 2));
        });
        return first_receipts(confirmed, draw_id);
    }

    bool take_lease(const std::string& name, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        bool taken = false;
        run([&] {
            taken = query("maintenance/take_lease", {value(name), value(holder), value(until), value(now)})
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
            removed.mails = query("maintenance/remove_old_mails", {value(cutoffs.draws_ms)}).changed();
            removed.codes = query("maintenance/remove_old_codes", {value(cutoffs.codes_ms)}).changed();
            removed.requests =
                query("maintenance/remove_old_requests", {value(cutoffs.requests_ms)}).changed();
            removed.organizers =
                query("maintenance/remove_old_organizers", {value(cutoffs.organizers_ms)}).changed();
        });
        return removed;
    }

    int schema_version() override {
        int version = 0;
        run([&] { version = static_cast<int>(query("schema/version", {}).number(0, 0)); });
        return version;
    }

    bool shared() const override { return true; }

private:
    /** Runs one statement: alone, or in the transaction open on this thread. */
    void run(const std::function<void()>& steps) { attempt(steps, false); }

    std::vector<mail_row> select_mails(std::string_view name, const std::vector<sql_value>& values) {
        std::vector<mail_row> out;
        run([&] {
            out.clear();
            const auto rows = query(name, values);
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
            PQclear(PQexec(open, sql("transaction/rollback").c_str()));
    }

    void execute(std::string_view name) { query(name, {}); }

    /**
     * The named query, with the values of $1, $2…: prepared once per connection, under its name,
     * the first time the connection runs it; then only its values travel, and the server neither
     * parses nor plans it again.
     */
    query_result query(std::string_view name, const std::vector<sql_value>& values) {
        std::vector<const char*> pointers;
        for (const auto& v : values) pointers.push_back(v ? v->c_str() : nullptr);
        PGconn* open = connection();
        const std::string statement(name);
        if (!prepared(open, statement)) {
            checked(open, PQprepare(open, statement.c_str(), sql(name).c_str(), 0, nullptr));
            std::lock_guard lock(m_prepared_mutex);
            m_prepared[open].insert(statement);
        }
        return checked(open, PQexecPrepared(open, statement.c_str(), static_cast<int>(pointers.size()),
                                            pointers.data(), nullptr, nullptr, 0));
    }

    bool prepared(PGconn* open, const std::string& statement) {
        std::lock_guard lock(m_prepared_mutex);
        const auto found = m_prepared.find(open);
        return found != m_prepared.end() && found->second.contains(statement);
    }

    // A connection closed takes its statements with it; another may be opened at its address.
    void forget_statements(PGconn* closed) {
        std::lock_guard lock(m_prepared_mutex);
        m_prepared.erase(closed);
    }

    /** Several statements without parameters (the migrations). */
    void script(const std::string& text) {
        PGconn* open = connection();
        checked(open, PQexec(open, text.c_str()));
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
    std::mutex m_prepared_mutex;
    std::map<PGconn*, std::set<std::string>> m_prepared;  // the statements each connection has
    connection_pool m_pool;

    // On the session that the constructor holds: the advisory lock belongs to it.
    class migration_session final : public migration_target {
    public:
        explicit migration_session(postgres_store& store) : m_store(store) {}
        // Instances starting together: the first migrates, the others wait for it here and then
        // find the schema current.
        void exclusively(const std::function<void()>& steps) override {
            m_store.execute("schema/lock");
            try {
                steps();
            } catch (...) {
                PQclear(PQexec(m_store.connection(), sql("schema/unlock").c_str()));
                throw;
            }
            m_store.execute("schema/unlock");
        }
        int version() override {
            m_store.execute("schema/version_table");
            m_store.execute("schema/first_version");
            return static_cast<int>(m_store.query("schema/version", {}).number(0, 0));
        }
        void apply(const std::string& script, int version) override {
            m_store.transaction([&] {
                m_store.script(script);
                m_store.query("schema/set_version", {value(version)});
            });
        }

    private:
        postgres_store& m_store;
    };

    void migrate() {
        migration_session session(*this);
        service::migrate(dialect, session);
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

int postgres_schema_version() { return current_schema_version(dialect); }

std::unique_ptr<data_store> open_store(const std::string& database, const database_login& login,
                                       int connections) {
    if (is_postgres_url(database)) return open_postgres_store(database, login, connections);
    return open_sqlite_store(database);
}

}  // namespace hottelune::service
