// SPDX-License-Identifier: MIT
#include "upkeep.hpp"

#include <algorithm>
#include <chrono>

namespace hottelune::service {

upkeep_loop::upkeep_loop(draw_service& service) : m_service(service) {}

bool upkeep_loop::stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void upkeep_loop::run() {
    // Often enough that an e-mail whose claim ran out waits a fraction of a claim more.
    const std::int64_t tick = std::clamp<std::int64_t>(m_service.settings().lease_seconds * 250, 200, 5000);
    std::int64_t next_maintenance = 0;
    const auto stop_asked = [this] { return stopping(); };
    while (true) {
        if (stopping()) return;
        try {
            // Until none is left whose time has come; a stop ends it after the e-mail being sent.
            while (!stopping() && m_service.resume_abandoned(stop_asked) > 0) {
            }
            const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            if (steady >= next_maintenance) {
                m_service.maintain();
                next_maintenance = steady + 60'000;
            }
        } catch (const store_error&) {
            // The database is away: the next turn tries again.
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(tick), [this] { return m_stopping; });
    }
}

void upkeep_loop::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

}  // namespace hottelune::service
