// SPDX-License-Identifier: MIT
// Everything the service keeps: verified organizers (digests of their tokens), codes awaiting
// verification (digests), the requests counted by the rate limit, one row per e-mail and its
// receipt. The service's rules sit above this interface; one server keeps it in SQLite, several
// instances share one PostgreSQL database behind the same interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "mail_state.hpp"

namespace hottelune::service {

/** A failure of the database itself (disk full, file unreadable): the request fails as a whole. */
class store_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/**
 * A transaction that lost a race with another one (serialisation failure, deadlock, the same
 * e-mail recorded at once): the outermost transaction runs its steps again.
 */
class store_conflict : public store_error {
public:
    using store_error::store_error;
};

struct organizer_row {
    std::string email;
    std::string name;
    std::int64_t seen_ms = 0;  // verified or last sending; organizers not seen for a year go
};

struct code_row {
    std::string salt;
    std::string digest;  // SHA-256 of the salt and the code
    std::int64_t expires_ms = 0;
    int wrong_attempts = 0;
};

struct mail_row {
    std::int64_t id = 0;
    std::string organizer;  // the organizer's address: a draw id names a draw among theirs only
    std::string mailbox;    // the mailbox that address reaches, by which the daily quota counts
    std::string draw_id;
    std::string participant;  // the giver's address: what names a participant within a draw
    bool resend = false;
    std::string message_id;
    std::string receipt;  // the token of the confirmation link
    std::string holder;   // the giver's first name, shown on the confirmation page
    std::int64_t created_ms = 0;
    std::optional<std::int64_t> sent_ms;       // none: accepted, its sending not known to be done
    std::optional<std::int64_t> confirmed_ms;  // the participant confirmed receipt
    int ordinal = 0;  // 0 for the first e-mail of the participant in the draw, then each resend
    // The instance sending it and until when: nobody else sends it before that time, and once it
    // has passed (the instance stopped) any instance completes it.
    std::string claimed_by;
    std::optional<std::int64_t> claimed_until;
    // The whole rendered message (it names the receiver): kept only until the relay takes it.
    std::string payload;
    int attempts = 0;  // failed attempts at sending it, each followed by a longer wait
    // Where it stands, as the database declares it; add_mail records recorded_state(row).
    mail_state state = mail_state::queued;
};

/** A participant of a draw who confirmed receiving an e-mail, and the first time they did. */
struct receipt_row {
    std::string participant;  // the giver's address, as the sending gave it
    std::int64_t confirmed_ms = 0;
};

/**
 * The first confirmation of each participant among an organizer's confirmed e-mails (participant,
 * draw key, time), keeping those of the draw and of its changes: the stores share it, so that
 * both read draw keys byte for byte, whatever their collation.
 */
std::vector<receipt_row> first_receipts(
    const std::vector<std::tuple<std::string, std::string, std::int64_t>>& confirmed,
    const std::string& draw_id);

/** What the queue of e-mails not yet sent looks like, for the metrics. */
struct queue_state {
    std::int64_t length = 0;
    std::optional<std::int64_t> oldest_ms;  // time the oldest was recorded
};

/** What a pass of the retention removed. */
struct removed_rows {
    std::int64_t mails = 0;
    std::int64_t codes = 0;
    std::int64_t requests = 0;
    std::int64_t organizers = 0;
};

/** The times before which rows are of no more use. */
struct retention_cutoffs {
    std::int64_t draws_ms = 0;       // e-mails of draws whose last e-mail is older
    std::int64_t codes_ms = 0;       // codes that expired before
    std::int64_t requests_ms = 0;    // rate counts older
    std::int64_t organizers_ms = 0;  // organizers last seen before
};

class data_store {
public:
    virtual ~data_store() = default;

    /** Runs the steps as one transaction: every change is kept, or none (the exception passes on). */
    virtual void transaction(const std::function<void()>& steps) = 0;

    virtual void put_organizer(const std::string& token_digest, const organizer_row& organizer,
                               std::int64_t now) = 0;
    virtual std::optional<organizer_row> organizer(const std::string& token_digest) = 0;
    /** Notes that the organizer used the token at now. */
    virtual void organizer_seen(const std::string& token_digest, std::int64_t now) = 0;

    virtual void put_code(const std::string& email, const code_row& code) = 0;
    virtual std::optional<code_row> code(const std::string& email) = 0;
    /**
     * Counts an attempt at the address's code and gives the code to compare it with, in one
     * statement, so that attempts made at once on any number of instances are all counted: nothing
     * when there is no code, it expired at now, or limit attempts were counted already.
     */
    virtual std::optional<code_row> count_code_attempt(const std::string& email, std::int64_t now,
                                                       int limit) = 0;
    virtual void remove_code(const std::string& email) = 0;

    /**
     * Counts a request of the subject at now, unless limit of them were already counted within the
     * window before it: then nothing is counted and the answer is false.
     */
    virtual bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                               int limit) = 0;

    /** Records an e-mail about to be sent; gives its id. */
    virtual std::int64_t add_mail(const mail_row& mail) = 0;
    /** The e-mails of a participant in one of the organizer's draws, oldest first. */
    virtual std::vector<mail_row> mails(const std::string& organizer, const std::string& draw_id,
                                        const std::string& participant) = 0;
    /** E-mails recorded at or after the time by the organizers whose addresses reach the mailbox. */
    virtual std::int64_t mails_since(const std::string& mailbox, std::int64_t from_ms) = 0;
    /** Marks the e-mail sent, empties its payload and ends its claim. */
    virtual void mark_sent(std::int64_t id, std::int64_t now) = 0;
    /** Forgets an e-mail whose sending failed: it was not sent and uses no quota. */
    virtual void remove_mail(std::int64_t id) = 0;
    /**
     * Claims an unsent e-mail for the holder until the time, unless a claim on it still runs at
     * now (the holder's own too: two requests of one instance never send it both); true when the
     * holder has it.
     */
    virtual bool claim_mail(std::int64_t id, const std::string& holder, std::int64_t now,
                            std::int64_t until) = 0;
    /**
     * Ends a claim; nobody takes the e-mail again over before the time. attempted: the claim ends
     * on a failed attempt at sending it, which is counted.
     */
    virtual void release_mail(std::int64_t id, std::int64_t available_ms, bool attempted) = 0;
    /**
     * Claims up to limit unsent e-mails that carry their payload and whose claim ran out, oldest
     * first: those of an instance that stopped in the middle, and those whose wait after a failed
     * attempt is over.
     */
    virtual std::vector<mail_row> take_over_mails(const std::string& holder, std::int64_t now,
                                                  std::int64_t until, int limit) = 0;
    /** Every claim ends: for a database that only this process uses, at its start. */
    virtual void release_all_claims() = 0;
    virtual queue_state queue() = 0;

    virtual std::optional<mail_row> mail_by_receipt(const std::string& receipt) = 0;
    virtual void confirm_receipt(const std::string& receipt, std::int64_t now) = 0;
    /** Every e-mail sent, oldest first. */
    virtual std::vector<mail_row> sent_mails() = 0;
    /**
     * The organizer's draw: each participant who confirmed one of its e-mails (the draw's own,
     * keyed draw_id, or a change's, keyed draw_id + "/change/" + the change's id), with their first
     * confirmation, by address. Another organizer's rows are never among them.
     */
    virtual std::vector<receipt_row> confirmed_receipts(const std::string& organizer,
                                                        const std::string& draw_id) = 0;

    /**
     * Takes or extends the named lease for the holder until the time, unless another holder's
     * still runs at now; true when the holder has it.
     */
    virtual bool take_lease(const std::string& name, const std::string& holder, std::int64_t now,
                            std::int64_t until) = 0;
    /** Deletes the rows of no more use. */
    virtual removed_rows remove_old(const retention_cutoffs& cutoffs) = 0;
    /** The schema version found in the database now (a query: it also shows it is reachable). */
    virtual int schema_version() = 0;
    /** True when other processes may use the same database at once. */
    virtual bool shared() const = 0;
};

/** The database's login, read apart from its URL: from a file, the environment or systemd. */
struct database_login {
    std::string username;
    std::string password;
};

/** True for a postgresql:// or postgres:// URL, false for a file path. */
bool is_postgres_url(const std::string& database);

/** Connections that one instance opens to a PostgreSQL server, at most, unless told otherwise. */
constexpr int default_database_connections = 4;

/**
 * The PostgreSQL store at the URL (which must not carry a password), brought to the current
 * schema under an advisory lock so that instances starting together migrate once. It opens up to
 * connections connections as transactions need them, and new ones after the server restarted.
 * Throws store_error when it cannot connect or the schema is newer than this program.
 */
std::unique_ptr<data_store> open_postgres_store(const std::string& url, const database_login& login,
                                                int connections = default_database_connections);

/** The schema version of the PostgreSQL store that this program writes. */
int postgres_schema_version();

/** A PostgreSQL store for a URL, else the SQLite store of the path (empty: memory). */
std::unique_ptr<data_store> open_store(const std::string& database, const database_login& login,
                                       int connections = default_database_connections);

/**
 * The SQLite store in this file, created and brought to the current schema as needed; an empty
 * path keeps everything in memory for the life of the process. Throws store_error when the file
 * cannot be opened or has a schema newer than this program.
 */
std::unique_ptr<data_store> open_sqlite_store(const std::filesystem::path& file);

/** The schema version that this program writes. */
int sqlite_schema_version();

}  // namespace hottelune::service
