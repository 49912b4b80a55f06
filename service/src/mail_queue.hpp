// SPDX-License-Identifier: MIT
// The queue of the draw e-mails, shared by every instance through the database: each e-mail is
// claimed by one instance before it is sent, handed to the delivery, then marked sent, or
// released for another attempt after a wait that grows with each failed one; the e-mails of an
// instance that stopped are taken over once its claim ran out.
#pragma once

#include "delivery.hpp"
#include "pending_marks.hpp"
#include "service_settings.hpp"
#include "store.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hottelune::service {

/** What an instance counted since it started, for the metrics. */
struct mail_counts {
    std::uint64_t recorded = 0;   // draw e-mails recorded
    std::uint64_t sent = 0;       // handed to the relay
    std::uint64_t failed = 0;     // refused by the relay or not reached
    std::uint64_t retried = 0;    // e-mails recorded earlier and sent again under their Message-ID
    std::uint64_t takeovers = 0;  // e-mails of a stopped instance taken over when its claim ran out
};

class mail_queue {
public:
    /** instance: names this process in the claims it puts on the e-mails it sends. */
    mail_queue(data_store& store, mail_delivery& delivery, const service_settings& settings, wall_clock clock,
               notice_sink notice, std::string instance);

    /** Records a new e-mail, claimed by this instance from now; gives it with its id. */
    mail_row record(mail_row row, std::int64_t now);
    /**
     * Claims an e-mail recorded earlier, unless another request's or instance's claim on it runs,
     * or it waits after a failed attempt that this instance made for nobody; true when this
     * instance has it.
     */
    bool claim_recorded(const mail_row& row, std::int64_t now);
    /**
     * Hands a claimed e-mail to the delivery and records the outcome: sent, or, when it fails,
     * forgotten if this request had just recorded it (fresh), else released for a later attempt.
     * True when the relay took it.
     */
    bool send(const mail_row& row, const std::string& message, bool fresh);
    /**
     * Waits for an e-mail claimed by another request or instance; sends it, composed from its row,
     * if the claim runs out. True when it was sent.
     */
    bool await(const std::string& organizer, const std::string& draw_id, const std::string& participant,
               std::int64_t mail_id, const std::function<std::string(const mail_row&)>& compose);
    /**
     * Sends the e-mails of instances that stopped in the middle, once their claims ran out, and
     * those whose wait after a failed attempt is over; gives how many were taken. Once stopping
     * answers true, the e-mails not yet tried are given back.
     */
    std::size_t take_over(const std::function<bool()>& stopping);
    mail_counts counts() const;

private:
    bool deliver_claimed(const mail_row& row, const std::string& message, bool fresh);
    std::int64_t lease_ms() const { return static_cast<std::int64_t>(m_settings.lease_seconds) * 1000; }

    data_store& m_store;
    mail_delivery& m_delivery;
    const service_settings& m_settings;
    wall_clock m_clock;
    notice_sink m_notice;
    std::string m_instance;
    std::atomic<std::uint64_t> m_recorded{0}, m_sent{0}, m_failed{0}, m_retried{0}, m_takeovers{0};
    pending_marks m_marks;
};

}  // namespace hottelune::service
