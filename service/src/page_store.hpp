// SPDX-License-Identifier: MIT
// What the service keeps of the participants' pages: each page's state and sealed card, when it
// was opened and the receipt of its latest e-mail; the sealed lists, marks and threads under
// random ids, with the SHA-256 of the secret that may write them; and the notification channels,
// an address each and nothing that ties it to a page, a list or a thread. Kept in the same
// database as the e-mails, SQLite or PostgreSQL, through a connection of its own.
#pragma once

#include "store.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hottelune::service {

struct page_row {
    std::string page_id;
    std::string organizer;  // the address of the organizer who sent it: only they change it
    std::string draw_id;    // the draw's own id among the organizer's
    std::string state;      // "active", "left", "redrawn", "replaced"
    std::string card;       // sealed with the page's key, which only the link carries
    std::string receipt;    // the receipt of the latest e-mail sent for the page
    std::int64_t created_ms = 0;
};

/** A list or marks ("blob"), or the claim on a thread ("thread"). */
struct blob_row {
    std::string kind;
    std::string write_digest;         // SHA-256 (hex) of the write secret
    std::optional<std::string> data;  // sealed; none for a thread
    std::int64_t saved_ms = 0;
};

struct thread_message {
    std::string data;  // sealed
    std::int64_t at_ms = 0;
};

struct channel_row {
    std::string address;
    std::int64_t until_ms = 0;                                    // nothing is sent from then on
    std::optional<std::int64_t> list_ms, question_ms, answer_ms;  // last sent of each kind
    bool stopped = false;
};

class page_store {
public:
    virtual ~page_store() = default;

    /** Runs the steps as one transaction: every change is kept, or none (the exception passes on). */
    virtual void transaction(const std::function<void()>& steps) = 0;

    virtual std::optional<page_row> page(const std::string& page_id) = 0;
    /**
     * Records the page, or gives an existing one its new card and receipt (its state and opens
     * kept); false when the id is another organizer's or another draw's page, left untouched.
     */
    virtual bool put_page(const page_row& page) = 0;
    /** Sets the state of the organizer's active page of the draw; false when there is none. */
    virtual bool retire_page(const std::string& organizer, const std::string& draw_id,
                             const std::string& page_id, const std::string& state) = 0;
    virtual void add_open(const std::string& page_id, std::int64_t at_ms) = 0;
    virtual std::vector<std::int64_t> opens(const std::string& page_id) = 0;

    virtual std::optional<blob_row> blob(const std::string& id) = 0;
    /** Claims the id for the digest with its first data; false when someone claimed it first. */
    virtual bool claim_blob(const std::string& id, const blob_row& blob) = 0;
    /** Replaces a claimed list's or marks' data; false when the digest is not the claim's. */
    virtual bool update_blob(const std::string& id, const std::string& write_digest, const std::string& data,
                             std::int64_t saved_ms) = 0;

    virtual std::int64_t message_count(const std::string& thread_id) = 0;
    /** Appends a message as the thread's number seq (its count before); store_conflict if taken. */
    virtual void add_message(const std::string& thread_id, std::int64_t seq,
                             const thread_message& message) = 0;
    virtual std::vector<thread_message> messages(const std::string& thread_id) = 0;

    /** Records the channel, or gives it a new address and last day (its times and stop kept). */
    virtual void put_channel(const std::string& notify_id, const std::string& address,
                             std::int64_t until_ms) = 0;
    virtual std::optional<channel_row> channel(const std::string& notify_id) = 0;
    /**
     * Takes the channel's turn to notify of the kind at now, unless it is stopped, past its last
     * day, or notified of the kind less than gap_ms before: gives the address to write to.
     */
    virtual std::optional<std::string> take_notification(const std::string& notify_id,
                                                         const std::string& kind, std::int64_t now,
                                                         std::int64_t gap_ms) = 0;
    virtual void stop_channel(const std::string& notify_id) = 0;
};

/**
 * The page store in the database the settings' database names (a postgresql:// URL, or a SQLite
 * file; empty: memory of its own), its tables made when missing. Throws store_error.
 */
std::unique_ptr<page_store> open_page_store(const std::string& database, const database_login& login);

std::unique_ptr<page_store> open_sqlite_page_store(const std::filesystem::path& file);
std::unique_ptr<page_store> open_postgres_page_store(const std::string& url, const database_login& login);

}  // namespace hottelune::service
