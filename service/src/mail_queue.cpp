// SPDX-License-Identifier: MIT
#include "mail_queue.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace hottelune::service {
namespace {

// The wait after the failed attempts at sending an e-mail before the next one: ten seconds after
// the first, twice as long after each, at most a quarter of an hour, so that a relay back soon is
// used soon and one away for long is tried a few times an hour, not thousands of times a second.
std::int64_t retry_wait_ms(int failed_attempts) {
    constexpr std::int64_t first = 10'000;
    constexpr std::int64_t longest = 15 * 60'000;
    std::int64_t wait = first;
    for (int attempt = 1; attempt < failed_attempts && wait < longest; ++attempt) wait *= 2;
    return std::min(wait, longest);
}

}  // namespace

mail_queue::mail_queue(data_store& store, mail_delivery& delivery, const service_settings& settings,
                       wall_clock clock, notice_sink notice, std::string instance)
    : m_store(store),
      m_delivery(delivery),
      m_settings(settings),
      m_clock(std::move(clock)),
      m_notice(std::move(notice)),
      m_instance(std::move(instance)),
      m_marks(store) {}

mail_row mail_queue::record(mail_row row, std::int64_t now) {
    row.claimed_by = m_instance;
    row.claimed_until = now + lease_ms();
    row.id = m_store.add_mail(row);
    return row;
}

bool mail_queue::claim_recorded(const mail_row& row, std::int64_t now) {
    // An e-mail recorded earlier is this request's to send when nobody else's claim on it runs:
    // its own process stopped, or its claim ran out. One whose sending failed waits before the
    // background tries it again; the organizer asking again tries it at once, as nobody holds it.
    const std::int64_t from = row.claimed_by.empty() ? std::max(now, row.claimed_until.value_or(now)) : now;
    return m_store.claim_mail(row.id, m_instance, from, now + lease_ms());
}

bool mail_queue::send(const mail_row& row, const std::string& message, bool fresh) {
    if (fresh)
        ++m_recorded;
    else
        ++m_retried;
    return deliver_claimed(row, message, fresh);
}

bool mail_queue::await(const std::string& organizer, const std::string& draw_id,
                       const std::string& participant, std::int64_t mail_id,
                       const std::function<std::string(const mail_row&)>& compose) {
    // The claim ends when the other sending ends, or runs out when its instance stopped; either
    // way the wait is bounded by one claim and a little more.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lease_ms() + 2000);
    while (true) {
        std::optional<mail_row> row;
        bool claimed = false;
        {
            for (const auto& found : m_store.mails(organizer, draw_id, participant)) {
                if (found.sent_ms && found.id >= mail_id) return true;
                if (found.id == mail_id) row = found;
            }
            if (!row) return false;  // its sending failed and it was forgotten
            const std::int64_t now = m_clock();
            claimed = m_store.claim_mail(row->id, m_instance, now, now + lease_ms());
            // Nobody holds it and it cannot be claimed: its sending failed, and it waits for its
            // next attempt.
            if (!claimed && row->claimed_by.empty()) return false;
        }
        if (claimed) return send(*row, compose(*row), false);
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::size_t mail_queue::take_over(const std::function<bool()>& stopping) {
    std::vector<mail_row> rows;
    {
        const std::int64_t now = m_clock();
        rows = m_store.take_over_mails(m_instance, now, now + lease_ms(), 20);
    }
    for (const auto& row : rows) {
        if (stopping && stopping()) {
            // Given back untried, so that another instance need not wait for the claim to run out.
            m_store.release_mail(row.id, m_clock(), false);
            continue;
        }
        ++m_takeovers;
        send(row, row.payload, false);
    }
    return rows.size();
}

mail_counts mail_queue::counts() const {
    return mail_counts{m_recorded.load(), m_sent.load(), m_failed.load(), m_retried.load(),
                       m_takeovers.load()};
}

bool mail_queue::deliver_claimed(const mail_row& row, const std::string& message, bool fresh) {
    // Already with the relay, only its record missing: sending it again would double it.
    if (m_marks.awaiting_mark(row.id)) return true;
    const auto handed =
        m_delivery.deliver({row.message_id, m_settings.from_address, row.participant, message});
    const bool refused = !handed;
    // Tried again later, unless it is forgotten: once the wait after its attempts is over.
    const std::int64_t wait_ms = retry_wait_ms(row.attempts + 1);
    if (refused) {
        // Once per attempt: each attempt at an e-mail recorded earlier is followed by a wait.
        m_notice("MAIL_FAILED " + handed.error() +
                 (fresh ? std::string()
                        : " (" + row.message_id + ", attempt " + std::to_string(row.attempts + 1) +
                              ", next in " + std::to_string(wait_ms / 1000) + " s)"));
        ++m_failed;
    } else {
        ++m_sent;
    }
    // The store keeps itself consistent; not waiting for the other requests' decisions here keeps
    // short the moment between the relay's acceptance and its record, when a stop would make the
    // relay get the e-mail a second time.
    const std::int64_t done_ms = m_clock();
    try {
        if (!refused)
            m_store.mark_sent(row.id, done_ms);
        else if (fresh)
            m_store.remove_mail(row.id);
        else
            // It may have reached the relay before: it keeps its Message-ID and is tried again,
            // after a wait longer after each failed attempt.
            m_store.release_mail(row.id, done_ms + wait_ms, true);
    } catch (const store_error& error) {
        m_notice(std::string("STORE ") + error.what());
        // Sent, and the database away: recorded as soon as it is back. The claim keeps every
        // other instance from sending it meanwhile, and this one never sends it again. (A failed
        // one stays claimed, then is tried again under the same Message-ID.)
        if (!refused) m_marks.keep_marking(row.id, done_ms);
    }
    return !refused;
}

}  // namespace hottelune::service
