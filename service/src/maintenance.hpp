// SPDX-License-Identifier: MIT
// What keeps the service's database small and tells how it is: the retention, run by whichever
// instance holds the maintenance lease, the health check and the queue's state.
#pragma once

#include "service_settings.hpp"
#include "store.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace hottelune::service {

/** The answer of the health check. */
struct health_report {
    bool database = false;  // reachable
    bool schema = false;    // migrations done
    bool relay = false;     // a relay or a mailbox is configured
    std::string detail;
};

class maintenance {
public:
    /** instance: names this process as the holder of the maintenance lease. */
    maintenance(data_store& store, const service_settings& settings, std::string instance);

    /**
     * When this instance holds the maintenance lease, deletes the rows of no more use: e-mails
     * retention_days after their draw's last one, codes a day after expiry, rate counts a day
     * old, organizers not seen for a year. Gives what was removed, or nothing without the lease.
     */
    std::optional<removed_rows> remove_old(std::int64_t now);
    health_report health();
    queue_state queue();

private:
    data_store& m_store;
    const service_settings& m_settings;
    std::string m_instance;
};

}  // namespace hottelune::service
