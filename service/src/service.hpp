// SPDX-License-Identifier: MIT
// The service apart from HTTP, as the server and the tests see it: one object whose handlers walk
// a request forward through the parts (request_readers, request_rules, mail_texts, mail_queue)
// and whose upkeep is the maintenance's and the queue's.
#pragma once

#include "answers.hpp"
#include "delivery.hpp"
#include "identifiers.hpp"
#include "mail_queue.hpp"
#include "maintenance.hpp"
#include "request_readers.hpp"
#include "request_rules.hpp"
#include "service_settings.hpp"
#include "store.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hottelune::service {

class page_service;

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
    /** The draw's receipts, for the organizer who sent it (receipt_handlers.cpp). */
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
    /** The participants' pages (pages.cpp). */
    page_service& pages() { return *m_pages; }
    /** The port actually bound, for the confirmation links when none is configured. */
    void set_port(int port);

private:
    /** The base of the confirmation links. */
    std::string public_url() const;

    service_settings m_settings;
    wall_clock m_clock;
    notice_sink m_notice;
    std::unique_ptr<data_store> m_store;
    std::unique_ptr<mail_delivery> m_delivery;
    // Names this process in the claims it puts on e-mails it sends and on the maintenance lease.
    std::string m_instance;
    message_ids m_message_ids;
    request_rules m_rules;
    mail_queue m_queue;
    maintenance m_maintenance;
    std::mutex m_mutex;
    friend class page_service;
    std::unique_ptr<page_service> m_pages;
};

}  // namespace hottelune::service
