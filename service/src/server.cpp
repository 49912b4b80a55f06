// SPDX-License-Identifier: MIT
#include "server.hpp"

#include "clients.hpp"

#include "mail.hpp"
#include "pages.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace hottelune::service {
namespace {

using nlohmann::json;

constexpr const char* json_type = "application/json; charset=utf-8";
constexpr const char* html_type = "text/html; charset=utf-8";

std::string dump(const json& value) {
    // Texts that came in as valid UTF-8 stay so; replace guards against anything else.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

http_response answer(const json_answer& a) { return json_response(a); }

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string page(const std::string& title, const std::string& content) {
    return "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
           "</title></head>\n<body style=\"font-family:sans-serif;max-width:36em;margin:3em auto\">\n" +
           content + "\n</body></html>\n";
}

http_response html(int status, const std::string& title, const std::string& content) {
    return http_response{status, html_type, page(title, content), {}};
}

bool is_loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

http_response unknown_link() {
    return html(404, "Lien inconnu", "<p>Ce lien de confirmation n'est pas valable.</p>");
}

std::int64_t system_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace

http_response json_response(const json_answer& a) {
    return http_response{a.status, json_type, dump(a.body), {}};
}

service_server::service_server(service_settings settings, notice_sink notice, server_parts parts)
    : m_settings(std::move(settings)),
      m_clock(parts.clock ? std::move(parts.clock) : wall_clock(system_clock_ms)),
      m_extension(std::move(parts.extension)) {
    m_service = std::make_unique<draw_service>(m_settings, m_clock, std::move(notice));
    http_limits limits;
    limits.max_body_bytes = m_settings.max_body_bytes;
    limits.header_timeout = std::chrono::milliseconds(m_settings.header_timeout_ms);
    limits.body_timeout = std::chrono::milliseconds(m_settings.body_timeout_ms);
    limits.max_connections = m_settings.max_connections;
    limits.max_client_connections = m_settings.max_client_connections;
    // A proxy's connections carry every client behind it: they are limited in all only.
    if (!m_settings.proxy_header.empty()) limits.uncapped_peers = m_settings.trusted_proxies;
    limits.workers = m_settings.workers;
    m_http = std::make_unique<http_server>(
        limits, [this](const http_request& request) { return handle(request); },
        [this](const http_request& request, int status) { return refuse(request, status); });
    if (!m_settings.admin_address.empty()) {
        http_limits admin_limits = limits;
        admin_limits.workers = 1;
        admin_limits.max_connections = 16;
        m_admin = std::make_unique<http_server>(
            admin_limits, [this](const http_request& request) { return serve_admin(request); },
            [](const http_request&, int status) {
                return http_response{status, "text/plain; charset=utf-8", "Requête refusée.\n", {}};
            });
    }
}

service_server::~service_server() {
    stop();
    // The workers may still be in a handler that uses the members below: they end first.
    m_http.reset();
}

std::int64_t service_server::now() const { return m_clock(); }

bool service_server::is_extension_path(const std::string& path) const {
    return m_extension && m_extension->owns(path);
}

bool service_server::is_service_path(const std::string& path) const {
    return path.rfind("/api/app/", 0) == 0 || is_extension_path(path);
}

int service_server::bind() {
    const int port = m_http->bind(m_settings.listen_address, m_settings.port);
    if (port > 0) m_service->set_port(port);
    if (port > 0 && m_admin) {
        m_admin_port = m_admin->bind(m_settings.admin_address, m_settings.admin_port);
        if (m_admin_port < 0) return -1;
    }
    return port;
}

bool service_server::listen() {
    std::thread worker([this] { background(); });
    std::thread admin;
    if (m_admin) admin = std::thread([this] { m_admin->run(); });
    const bool served = m_http->run();
    stop();
    worker.join();
    if (admin.joinable()) admin.join();
    return served;
}

void service_server::background() {
    // Often enough that an e-mail whose claim ran out waits a fraction of a claim more.
    const std::int64_t tick = std::clamp<std::int64_t>(m_settings.lease_seconds * 250, 200, 5000);
    std::int64_t next_maintenance = 0;
    const auto stopping = [this] {
        std::lock_guard lock(m_background_mutex);
        return m_stopping;
    };
    while (true) {
        if (stopping()) return;
        try {
            // Until none is left whose time has come; a stop ends it after the e-mail being sent.
            while (!stopping() && m_service->resume_abandoned(stopping) > 0) {
            }
            const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            if (steady >= next_maintenance) {
                m_service->maintain();
                next_maintenance = steady + 60'000;
            }
        } catch (const store_error&) {
            // The database is away: the next turn tries again.
        }
        std::unique_lock lock(m_background_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(tick), [this] { return m_stopping; });
    }
}

void service_server::count(const std::string& route, int status) {
    std::lock_guard lock(m_counts_mutex);
    ++m_requests_counted[{route, status}];
}

http_response service_server::serve_admin(const http_request& request) {
    if (request.method == "GET" && request.path == "/healthz") {
        const health_report health = m_service->health();
        const bool ok = health.database && health.schema && health.relay;
        json body{{"status", ok ? "ok" : "failing"},
                  {"database", health.database},
                  {"migrations", health.schema},
                  {"relay", health.relay}};
        if (!health.detail.empty()) body["detail"] = health.detail;
        return http_response{ok ? 200 : 503, json_type, dump(body), {}};
    }
    if (request.method == "GET" && request.path == "/metrics")
        return http_response{200, "text/plain; version=0.0.4; charset=utf-8", metrics(), {}};
    return http_response{404, "text/plain; charset=utf-8", "Not found\n", {}};
}

std::string service_server::metrics() {
    std::string out;
    const auto family = [&out](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    family("hottelune_requests_total", "counter", "Requests answered, by route and status.");
    {
        std::lock_guard lock(m_counts_mutex);
        for (const auto& [key, number] : m_requests_counted)
            out += "hottelune_requests_total{route=\"" + key.first + "\",status=\"" +
                   std::to_string(key.second) + "\"} " + std::to_string(number) + "\n";
    }
    const mail_counts mails = m_service->counts();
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
    try {
        const queue_state queue = m_service->queue();
        family("hottelune_queue_length", "gauge", "E-mails recorded and not yet sent, on every instance.");
        out += "hottelune_queue_length " + std::to_string(queue.length) + "\n";
        family("hottelune_queue_oldest_age_seconds", "gauge", "Age of the oldest e-mail not yet sent.");
        const double age =
            queue.oldest_ms
                ? static_cast<double>(std::max<std::int64_t>(0, now() - *queue.oldest_ms)) / 1000.0
                : 0.0;
        out += "hottelune_queue_oldest_age_seconds " + std::to_string(age) + "\n";
    } catch (const store_error&) {
        // The database is away: /healthz says so; the queue is not known.
    }
    return out;
}

void service_server::stop() {
    {
        std::lock_guard lock(m_background_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_extension) m_extension->stop();
    if (m_http) m_http->stop();
    if (m_admin) m_admin->stop();
}

http_response service_server::refuse(const http_request& request, int status) {
    // A body over the limit, an encoded body or a request that cannot be read is a malformed
    // request like any other.
    http_response response =
        is_service_path(request.path)
            ? answer(failure(status, "INVALID"))
            : http_response{status, "text/plain; charset=utf-8", "Requête refusée.\n", {}};
    const std::string origin = request.header("origin");
    if (is_service_path(request.path) && !origin.empty() && m_settings.origins.contains(origin)) {
        response.headers.emplace_back("Access-Control-Allow-Origin", origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

http_response service_server::handle(const http_request& request) {
    static const std::regex confirmation("/confirmation/([0-9a-f]{32})");
    std::smatch link;
    if (std::regex_match(request.path, link, confirmation)) {
        http_response response = serve_confirmation(request, link[1]);
        count("/confirmation", response.status);
        return response;
    }
    // Health and metrics for the machine's own monitoring: on the loopback listener only, or on
    // the admin address alone when one is set.
    if ((request.path == "/healthz" || request.path == "/metrics") && !m_admin &&
        is_loopback(m_settings.listen_address))
        return serve_admin(request);
    if (auto page = m_service->pages().serve(request)) return *page;
    if (!is_service_path(request.path))
        return html(404, "Page introuvable", "<p>Cette page n'existe pas.</p>");

    const bool extension = is_extension_path(request.path);

    // CORS: the application's page calls from its own origin, with a JSON body and a bearer
    // token, so every POST is preceded by a preflight. No credentials are ever allowed.
    const std::string origin = request.header("origin");
    const bool allowed = !origin.empty() && m_settings.origins.contains(origin);
    http_response response;
    if (request.method == "OPTIONS") {
        response.status = allowed ? 204 : 403;
        if (allowed) {
            response.headers = {{"Access-Control-Allow-Methods", extension ? m_extension->methods() : "POST"},
                                {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                                {"Access-Control-Max-Age", "600"}};
        }
    } else if (!origin.empty() && !allowed) {
        // A page of another origin gets no answer it could act on (a form can post without a
        // preflight).
        response = answer(failure(403, "SERVER"));
    } else if (extension) {
        response = m_extension->serve(request, *m_service);
    } else {
        response = serve_operation(request);
        // Only the known routes are named, so that no client can grow the metrics at will.
        static const std::set<std::string> routes{"/api/app/organizer/code", "/api/app/organizer/verify",
                                                  "/api/app/draws/send", "/api/app/draws/receipts"};
        count(routes.contains(request.path) ? request.path : "other", response.status);
    }
    if (allowed) {
        response.headers.emplace_back("Access-Control-Allow-Origin", origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

http_response service_server::serve_operation(const http_request& req) {
    static const std::map<std::string, std::function<json_answer(draw_service&, const http_request&)>>
        operations{
            {"/api/app/organizer/code",
             [](draw_service& s, const http_request& r) {
                 const service_settings& settings = s.settings();
                 const std::string forwarded =
                     settings.proxy_header.empty() ? std::string() : r.header(lower(settings.proxy_header));
                 return s.request_code(
                     r.body, client_of(request_address(r.peer, forwarded, settings.trusted_proxies)));
             }},
            {"/api/app/organizer/verify",
             [](draw_service& s, const http_request& r) { return s.verify(r.body); }},
            {"/api/app/draws/send",
             [](draw_service& s, const http_request& r) {
                 return s.send(r.body, r.header("authorization"));
             }},
            {"/api/app/draws/receipts",
             [](draw_service& s, const http_request& r) {
                 return s.draw_receipts(r.body, r.header("authorization"));
             }},
            {"/api/app/pages/retire",
             [](draw_service& s, const http_request& r) {
                 return s.pages().retire(r.body, r.header("authorization"));
             }},
            {"/api/app/pages/replace",
             [](draw_service& s, const http_request& r) {
                 return s.pages().replace(r.body, r.header("authorization"));
             }},
        };
    const auto operation = operations.find(req.path);
    if (operation == operations.end() || req.method != "POST") return answer(failure(404, "NOT_FOUND"));

    const auto run = [&] {
        try {
            return operation->second(*m_service, req);
        } catch (const store_error&) {
            // The database is away (restarting, unreachable): nothing was decided, the request may
            // be made again.
            return failure(503, "SERVER");
        }
    };
    if (m_extension) return m_extension->answer(req, run);
    return answer(run());
}

// The link in each draw e-mail. Opening it shows a button; only pressing it confirms, so a
// mail scanner that follows links confirms nothing.
http_response service_server::serve_confirmation(const http_request& req, const std::string& link) {
    try {
        return confirmation_page(req, link);
    } catch (const store_error&) {
        return html(503, "Service indisponible",
                    "<p>Le service est momentanément indisponible. Réessaie dans quelques minutes.</p>");
    }
}

http_response service_server::confirmation_page(const http_request& req, const std::string& link) {
    if (req.method == "GET") {
        const auto holder = m_service->receipt_holder(link);
        if (!holder) return unknown_link();
        return html(200, "Confirmer la réception",
                    "<p>Bonjour " + escape_html(*holder) +
                        ",</p>\n"
                        "<p>Confirme à l'organisateur que tu as bien reçu ton email du tirage au sort. "
                        "Le nom tiré reste secret.</p>\n<form method=\"post\"><button type=\"submit\">"
                        "J'ai bien reçu mon email</button></form>");
    }
    if (req.method == "POST") {
        if (!m_service->confirm_receipt(link)) return unknown_link();
        return html(200, "Merci !",
                    "<p>Merci ! L'organisateur sait maintenant que tu as bien reçu ton email.</p>");
    }
    return html(404, "Page introuvable", "<p>Cette page n'existe pas.</p>");
}

}  // namespace hottelune::service
