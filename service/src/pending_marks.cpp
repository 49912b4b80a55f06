// SPDX-License-Identifier: MIT
#include "pending_marks.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace hottelune::service {

pending_marks::pending_marks(data_store& store) : m_store(store) {}

pending_marks::~pending_marks() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_marker.joinable()) m_marker.join();
}

void pending_marks::keep_marking(std::int64_t id, std::int64_t sent_ms) {
    std::lock_guard lock(m_mutex);
    m_unmarked.emplace_back(id, sent_ms);
    if (!m_marker.joinable()) m_marker = std::thread([this] { mark_pending(); });
    m_wake.notify_all();
}

bool pending_marks::awaiting_mark(std::int64_t id) {
    std::optional<std::int64_t> sent_ms;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [unmarked, at] : m_unmarked)
            if (unmarked == id) sent_ms = at;
    }
    if (!sent_ms) return false;
    try {
        m_store.mark_sent(id, *sent_ms);
        forget({id});
    } catch (const store_error&) {
        // Still away: the marking thread goes on trying.
    }
    return true;
}

void pending_marks::forget(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_unmarked, [&](const auto& unmarked) {
        return std::find(ids.begin(), ids.end(), unmarked.first) != ids.end();
    });
}

void pending_marks::mark_pending() {
    // Soon after the database is back: the claims of these e-mails run for a lease only, after
    // which another instance would send them again.
    constexpr std::chrono::milliseconds first_pause(50), longest_pause(1000);
    auto pause = first_pause;
    while (true) {
        std::vector<std::pair<std::int64_t, std::int64_t>> pending;
        bool last = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_unmarked.empty(); });
            pending = m_unmarked;
            last = m_stopping;
        }
        // Tried without the lock: a database that does not answer must not hold up the requests.
        std::vector<std::int64_t> marked;
        for (const auto& [id, sent_ms] : pending) {
            try {
                m_store.mark_sent(id, sent_ms);
                marked.push_back(id);
            } catch (const store_error&) {
                break;  // still away
            }
        }
        forget(marked);
        if (last) return;
        std::unique_lock lock(m_mutex);
        if (m_unmarked.empty()) {
            pause = first_pause;
            continue;
        }
        m_wake.wait_for(lock, pause, [this] { return m_stopping; });
        pause = std::min(pause * 2, longest_pause);
    }
}

}  // namespace hottelune::service
