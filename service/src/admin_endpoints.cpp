// SPDX-License-Identifier: MIT
#include "admin_endpoints.hpp"

#include "server.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace hottelune::service {
namespace {

using nlohmann::json;

// Builds the text exposition format: each family gets its HELP and TYPE lines, then its samples.
// The request counts come first, then the mail counters, then the queue gauges.
std::string metrics(draw_service& service, route_counts& routes, std::int64_t now) {
    std::string out;
    const auto family = [&out](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    family("hottelune_requests_total", "counter", "Requests answered, by route and status.");
    out += routes.metrics();
    const mail_counts mails = service.counts();
    // counters and helps are matched by index, so a counter added here needs its help text at the
    // same position below.
    const std::pair<const char*, std::uint64_t> counters[] = {
        {"hottelune_mails_recorded_total", mails.recorded},
        {"hottelune_mails_sent_total", mails.sent},
        {"hottelune_mails_failed_total", mails.failed},
        {"hottelune_mails_retried_total", mails.retried},
        {"hottelune_lease_takeovers_total", mails.takeovers},
    };
    const char* helps[] = {
        "Draw e-mails recorded by this instance.",
        "E-mails handed to the relay by this instance.",
        "E-mails the relay refused or could not be reached for.",
        "E-mails recorded earlier and sent again under their Message-ID.",
        "E-mails of a stopped instance taken over once its claim ran out.",
    };
    for (std::size_t i = 0; i < std::size(counters); ++i) {
        family(counters[i].first, "counter", helps[i]);
        out += std::string(counters[i].first) + " " + std::to_string(counters[i].second) + "\n";
    }
    // If the store throws, both queue families are left out entirely while the counters above are
    // still served.
    try {
        const queue_state queue = service.queue();
        family("hottelune_queue_length", "gauge", "E-mails recorded and not yet sent, on every instance.");
        out += "hottelune_queue_length " + std::to_string(queue.length) + "\n";
        family("hottelune_queue_oldest_age_seconds", "gauge", "Age of the oldest e-mail not yet sent.");
        // With no oldest e-mail the age is 0, and it is clamped at 0 when that e-mail's time is
        // ahead of now. For example, now 10,000 and oldest 7,500 give 2.5 seconds.
        const double age =
            queue.oldest_ms ? static_cast<double>(std::max<std::int64_t>(0, now - *queue.oldest_ms)) / 1000.0
                            : 0.0;
        out += "hottelune_queue_oldest_age_seconds " + std::to_string(age) + "\n";
    } catch (const store_error&) {
        // The database is away: /healthz says so; the queue is not known.
    }
    return out;
}

}  // namespace

// Each distinct pair of route and status gets its own counter, starting from zero.
void route_counts::count(const std::string& route, int status) {
    std::lock_guard lock(m_mutex);
    ++m_counts[{route, status}];
}

// Lines come out in the map's iteration order, and the lock is held while the whole text is built.
std::string route_counts::metrics() {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& [key, number] : m_counts)
        out += "hottelune_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
               "\"} " + std::to_string(number) + "\n";
    return out;
}

http_response serve_admin(const http_request& request, draw_service& service, route_counts& routes,
                          std::int64_t now) {
    if (request.method == "GET" && request.path == "/healthz") {
        const health_report health = service.health();
        // The answer is 200 only when database, schema and relay all hold; otherwise it is 503
        // with the same body.
        const bool ok = health.database && health.schema && health.relay;
        json body{{"status", ok ? "ok" : "failing"},
                  {"database", health.database},
                  {"migrations", health.schema},
                  {"relay", health.relay}};
        if (!health.detail.empty()) body["detail"] = health.detail;
        return json_response(json_answer{ok ? 200 : 503, std::move(body)});
    }
    if (request.method == "GET" && request.path == "/metrics")
        return http_response{
            200, "text/plain; version=0.0.4; charset=utf-8", metrics(service, routes, now), {}};
    // Any other method or path under admin gets a plain-text 404.
    return http_response{404, "text/plain; charset=utf-8", "Not found\n", {}};
}

}  // namespace hottelune::service
