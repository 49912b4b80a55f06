// SPDX-License-Identifier: MIT
// /healthz and /metrics, for the machine's own monitoring.
#pragma once

#include "http_server.hpp"
#include "service.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace hottelune::service {

/** The requests answered, by route and status. */
class route_counts {
public:
    void count(const std::string& route, int status);
    /** The counts as the metrics' lines. */
    std::string metrics();

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> m_counts;
};

/** Answers /healthz and /metrics; now: for the age of the queue's oldest e-mail. */
http_response serve_admin(const http_request& request, draw_service& service, route_counts& routes,
                          std::int64_t now);

}  // namespace hottelune::service
