// SPDX-License-Identifier: MIT
#include "service.hpp"

#include "pages.hpp"
#include "payload_key.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace hottelune::service {
namespace {

std::unique_ptr<mail_delivery> delivery_for(const service_settings& settings) {
    if (settings.smtp_url.empty()) return make_mailbox_delivery(settings.mailbox);
    smtp_settings smtp;
    smtp.url = settings.smtp_url;
    smtp.username = settings.smtp_username;
    smtp.password = settings.smtp_password;
    smtp.connections = std::max(1, settings.workers);
    // A claim must outlast the longest attempt to hand an e-mail over, or another instance could
    // take it over while it is still being sent.
    smtp.timeout = std::chrono::seconds(std::clamp(settings.lease_seconds / 2, 1, 30));
    auto made = make_smtp_delivery(smtp);
    // The constructor's failure: a service without its relay does not start.
    if (!made) throw std::runtime_error(made.error());
    return std::move(made).value();
}

}  // namespace

draw_service::draw_service(service_settings settings, wall_clock clock, notice_sink notice)
    : draw_service(settings, std::move(clock), notice, open_sealed_store(settings, notice),
                   delivery_for(settings)) {}

draw_service::draw_service(service_settings settings, wall_clock clock, notice_sink notice,
                           std::unique_ptr<data_store> store, std::unique_ptr<mail_delivery> delivery)
    : m_settings(std::move(settings)),
      m_clock(std::move(clock)),
      m_notice(std::move(notice)),
      m_store(std::move(store)),
      m_delivery(std::move(delivery)),
      m_instance(random_hex(8)),
      m_message_ids(m_settings.from_address),
      m_rules(*m_store, m_settings),
      m_queue(*m_store, *m_delivery, m_settings, m_clock, m_notice, m_instance),
      m_maintenance(*m_store, m_settings, m_instance),
      m_pages(std::make_unique<page_service>(*this)) {
    // A database that no other process uses: every claim in it is of an earlier run of this
    // service, which stopped; its e-mails can be completed at once.
    if (!m_store->shared()) m_store->release_all_claims();
}

// The queue's last attempt at recording what the relay took is made as it is destroyed.
draw_service::~draw_service() = default;

void draw_service::set_port(int port) {
    std::lock_guard lock(m_mutex);
    m_settings.port = port;
}

std::string draw_service::public_url() const {
    if (!m_settings.public_url.empty()) return m_settings.public_url;
    return "http://127.0.0.1:" + std::to_string(m_settings.port);
}

std::size_t draw_service::resume_abandoned(const std::function<bool()>& stopping) {
    return m_queue.take_over(stopping);
}

std::optional<removed_rows> draw_service::maintain() {
    std::lock_guard lock(m_mutex);
    return m_maintenance.remove_old(m_clock());
}

health_report draw_service::health() { return m_maintenance.health(); }

mail_counts draw_service::counts() const { return m_queue.counts(); }

queue_state draw_service::queue() { return m_maintenance.queue(); }

}  // namespace hottelune::service
