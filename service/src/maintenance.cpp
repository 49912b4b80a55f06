// SPDX-License-Identifier: MIT
#include "maintenance.hpp"

#include <algorithm>
#include <utility>

namespace hottelune::service {
namespace {

// 86,400,000 ms, which still fits in int during the multiplication before it is stored as int64.
constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

}  // namespace

maintenance::maintenance(data_store& store, const service_settings& settings, std::string instance)
    : m_store(store), m_settings(settings), m_instance(std::move(instance)) {}

std::optional<removed_rows> maintenance::remove_old(std::int64_t now) {
    const std::int64_t lease_ms = static_cast<std::int64_t>(m_settings.lease_seconds) * 1000;
    // The lease runs until now plus lease_seconds; while another instance holds it, this one
    // removes nothing and gives nullopt.
    if (!m_store.take_lease("maintenance", m_instance, now, now + lease_ms)) return std::nullopt;
    retention_cutoffs cutoffs;
    // E.g. retention_days 30 gives a cutoff 2,592,000,000 ms before now.
    cutoffs.draws_ms = now - static_cast<std::int64_t>(m_settings.retention_days) * day_ms;
    cutoffs.codes_ms = now - day_ms;
    // At least a day, or the rate window when that is longer: a 3600 s window still keeps a day of
    // rate counts.
    cutoffs.requests_ms = now - std::max<std::int64_t>(day_ms, m_settings.rate_window_seconds * 1000LL);
    cutoffs.organizers_ms = now - 365 * day_ms;
    return m_store.remove_old(cutoffs);
}

health_report maintenance::health() {
    health_report health;
    health.relay = !m_settings.smtp_url.empty() || !m_settings.mailbox.empty();
    try {
        // An unreachable database throws store_error, leaving database and schema false with the
        // error as detail.
        const int version = m_store.schema_version();
        health.database = true;
        // A shared store is compared with the Postgres steps, any other with the SQLite ones.
        const int expected = m_store.shared() ? postgres_schema_version() : sqlite_schema_version();
        health.schema = version == expected;
        if (!health.schema) health.detail = "schema " + std::to_string(version);
    } catch (const store_error& error) {
        health.detail = error.what();
    }
    return health;
}

queue_state maintenance::queue() { return m_store.queue(); }

}  // namespace hottelune::service
