// SPDX-License-Identifier: MIT
// The rules of the service, apart from HTTP: verification codes, organizer tokens, the sending
// of draw e-mails and the quotas that give the error vocabulary its meaning.
#pragma once

#include "answers.hpp"
#include "delivery.hpp"
#include "identifiers.hpp"
#include "service_settings.hpp"
#include "store.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hottelune::service {

/** What an instance counted since it started, for the metrics. */
struct mail_counts {
    std::uint64_t recorded = 0;   // draw e-mails recorded
    std::uint64_t sent = 0;       // handed to the relay
    std::uint64_t failed = 0;     // refused by the relay or not reached
    std::uint64_t retried = 0;    // e-mails recorded earlier and sent again under their Message-ID
    std::uint64_t takeovers = 0;  // e-mails of a stopped instance taken over when its claim ran out
};

/** The answer of the health check. */
struct health_report {
    bool database = false;  // reachable
    bool schema = false;    // migrations done
    bool relay = false;     // a relay or a mailbox is configured
    std::string detail;
};

class draw_service {
public:
    /**
     * Opens the database and the delivery that the settings name. Throws store_error, or
     * std::runtime_error for an SMTP URL it cannot use.
     */
    draw_service(service_settings settings, wall_clock clock, notice_sink notice);
    draw_service(service_settings settings, wall_clock clock, notice_sink notice,
                 std::unique_ptr<data_store> store, std::unique_ptr<mail_delivery> delivery);
    /** Makes a last attempt at recording the e-mails handed over but not yet recorded as sent. */
    ~draw_service();
    draw_service(const draw_service&) = delete;
    draw_service& operator=(const draw_service&) = delete;

    /** client: who asks (see client_of), counted on its own; empty: not counted per client. */
    json_answer request_code(const std::string& body, const std::string& client = {});
    json_answer verify(const std::string& body);
    /** authorization: the whole Authorization header, or empty. */
    json_answer send(const std::string& body, const std::string& authorization);
    /** The draw's receipts, for the organizer who sent it (receipts.cpp). */
    json_answer draw_receipts(const std::string& body, const std::string& authorization);

    /** The receipt behind a confirmation link: the giver's first name, or nothing when unknown. */
    std::optional<std::string> receipt_holder(const std::string& receipt);
    /** Records a confirmation; false for an unknown link. */
    bool confirm_receipt(const std::string& receipt);
    /** Every receipt with its draw, giver and whether it was confirmed (for the control endpoint). */
    nlohmann::json receipts();

    /**
     * Sends the e-mails of instances that stopped in the middle, once their claims ran out, and
     * those whose wait after a failed attempt is over; gives how many were taken. Called now and
     * then by every instance. Once stopping answers true, the e-mails not yet tried are given back.
     */
    std::size_t resume_abandoned(const std::function<bool()>& stopping = {});
    /**
     * When this instance holds the maintenance lease, deletes the rows of no more use: e-mails
     * retention_days after their draw's last one, codes a day after expiry, rate counts a day
     * old, organizers not seen for a year. Gives what was removed, or nothing without the lease.
     */
    std::optional<removed_rows> maintain();
    health_report health();
    mail_counts counts() const;
    queue_state queue();

    const service_settings& settings() const { return m_settings; }
    /** The port actually bound, for the confirmation links when none is configured. */
    void set_port(int port);

private:
    /**
     * The organizer whose token the request's "Bearer" authorization carries, or nothing; a use
     * of the token, noted as the organizer seen at most once a day.
     */
    std::optional<organizer_row> token_organizer(const std::string& authorization, std::int64_t now);
    bool admitted(const std::string& subject, std::int64_t now);
    bool admitted(const std::string& subject, std::int64_t now, std::int64_t window_ms, int limit);
    std::string public_url() const;
    /**
     * Hands a claimed e-mail to the delivery and records the outcome: sent, or, when it fails,
     * forgotten if this request had just recorded it (fresh), else released for a later attempt.
     */
    bool deliver_claimed(const mail_row& row, const std::string& message, bool fresh);
    /**
     * Records as sent, from now on, an e-mail that the relay took while the database was away:
     * retried until the database answers, so that nobody sends it again.
     */
    void keep_marking(std::int64_t id, std::int64_t sent_ms);
    /** True when the e-mail was handed over and waits to be recorded; also tries to record it now. */
    bool awaiting_mark(std::int64_t id);
    void forget_unmarked(const std::vector<std::int64_t>& ids);
    /** The loop of the thread that records them. */
    void mark_pending();
    /** Waits for an e-mail claimed by another request or instance; sends it if the claim runs out. */
    bool await_mail(const std::string& organizer, const std::string& draw_id, const std::string& participant,
                    std::int64_t mail_id, const std::function<std::string(const mail_row&)>& compose);
    std::int64_t lease_ms() const { return static_cast<std::int64_t>(m_settings.lease_seconds) * 1000; }

    service_settings m_settings;
    wall_clock m_clock;
    notice_sink m_notice;
    std::unique_ptr<data_store> m_store;
    std::unique_ptr<mail_delivery> m_delivery;
    std::mutex m_mutex;
    // Names this process in the claims it puts on e-mails it sends.
    std::string m_instance;
    message_ids m_message_ids;
    std::atomic<std::uint64_t> m_recorded{0}, m_sent{0}, m_failed{0}, m_retried{0}, m_takeovers{0};
    // E-mails handed over whose record as sent failed: their ids and when the relay took them.
    std::mutex m_unmarked_mutex;
    std::condition_variable m_unmarked_wake;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_unmarked;
    bool m_stopping = false;
    std::thread m_marker;  // started when first needed
};

}  // namespace hottelune::service
