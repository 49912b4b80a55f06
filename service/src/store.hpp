// SPDX-License-Identifier: MIT
// Everything the service keeps: verified organizers (digests of their tokens), codes awaiting
// verification (digests), the requests counted by the rate limit, one row per e-mail and its
// receipt. The service's rules sit above this interface; one server keeps it in SQLite, and
// another database can stand behind the same interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hottelune::service {

/** A failure of the database itself (disk full, file unreadable): the request fails as a whole. */
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OrganizerRow {
    std::string email;
    std::string name;
};

struct CodeRow {
    std::string salt;
    std::string digest;  // SHA-256 of the salt and the code
    std::int64_t expires_ms = 0;
    int wrong_attempts = 0;
};

struct MailRow {
    std::int64_t id = 0;
    std::string organizer;  // the organizer's address
    std::string draw_id;
    std::string participant;  // the giver's address: what names a participant within a draw
    bool resend = false;
    std::string message_id;
    std::string receipt;  // the token of the confirmation link
    std::string holder;   // the giver's first name, shown on the confirmation page
    std::int64_t created_ms = 0;
    std::optional<std::int64_t> sent_ms;       // none: accepted, its sending not known to be done
    std::optional<std::int64_t> confirmed_ms;  // the participant confirmed receipt
};

class Store {
public:
    virtual ~Store() = default;

    /** Runs the steps as one transaction: every change is kept, or none (the exception passes on). */
    virtual void transaction(const std::function<void()>& steps) = 0;

    virtual void put_organizer(const std::string& token_digest, const OrganizerRow& organizer,
                               std::int64_t now) = 0;
    virtual std::optional<OrganizerRow> organizer(const std::string& token_digest) = 0;

    virtual void put_code(const std::string& email, const CodeRow& code) = 0;
    virtual std::optional<CodeRow> code(const std::string& email) = 0;
    virtual void set_code_attempts(const std::string& email, int wrong_attempts) = 0;
    virtual void remove_code(const std::string& email) = 0;

    /**
     * Counts a request of the subject at now, unless limit of them were already counted within the
     * window before it: then nothing is counted and the answer is false.
     */
    virtual bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                               int limit) = 0;

    /** Records an e-mail about to be sent; gives its id. */
    virtual std::int64_t add_mail(const MailRow& mail) = 0;
    virtual std::vector<MailRow> mails(const std::string& draw_id, const std::string& participant) = 0;
    /** E-mails of the organizer recorded at or after the time. */
    virtual std::int64_t mails_since(const std::string& organizer, std::int64_t from_ms) = 0;
    virtual void mark_sent(std::int64_t id, std::int64_t now) = 0;
    /** Forgets an e-mail whose sending failed: it was not sent and uses no quota. */
    virtual void remove_mail(std::int64_t id) = 0;

    virtual std::optional<MailRow> mail_by_receipt(const std::string& receipt) = 0;
    virtual void confirm_receipt(const std::string& receipt, std::int64_t now) = 0;
    /** Every e-mail sent, oldest first. */
    virtual std::vector<MailRow> sent_mails() = 0;
};

/**
 * The SQLite store in this file, created and brought to the current schema as needed; an empty
 * path keeps everything in memory for the life of the process. Throws StoreError when the file
 * cannot be opened or has a schema newer than this program.
 */
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& file);

/** The schema version that this program writes. */
int sqlite_schema_version();

}  // namespace hottelune::service
