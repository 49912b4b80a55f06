// SPDX-License-Identifier: MIT
#include "server.hpp"

#include "admin_endpoints.hpp"
#include "clients.hpp"
#include "confirmation_pages.hpp"

#include "page_front.hpp"
#include "pages.hpp"

#include <chrono>
#include <regex>
#include <thread>

namespace hottelune::service {
namespace {

using nlohmann::json;

constexpr const char* json_type = "application/json; charset=utf-8";

std::string dump(const json& value) {
    // Texts that came in as valid UTF-8 stay so; replace guards against anything else.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool is_loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// The handlers of the service's routes: what each reads of the HTTP request.
json_answer ask_code(draw_service& service, const http_request& request) {
    const service_settings& settings = service.settings();
    const std::string forwarded =
        settings.proxy_header.empty() ? std::string() : request.header(lower(settings.proxy_header));
    return service.request_code(
        request.body, client_of(request_address(request.peer, forwarded, settings.trusted_proxies)));
}

json_answer verify_code(draw_service& service, const http_request& request) {
    return service.verify(request.body);
}

json_answer send_draw(draw_service& service, const http_request& request) {
    return service.send(request.body, request.header("authorization"));
}

json_answer read_receipts(draw_service& service, const http_request& request) {
    return service.draw_receipts(request.body, request.header("authorization"));
}

json_answer retire_pages(draw_service& service, const http_request& request) {
    return service.pages().retire(request.body, request.header("authorization"));
}

json_answer replace_page(draw_service& service, const http_request& request) {
    return service.pages().replace(request.body, request.header("authorization"));
}

// The organizer's operations on the participants' pages, not yet declared in the contract.
constexpr contract::Route pages_retire_route{"PageRetireRequest", "/api/app/pages/retire", "POST", true};
constexpr contract::Route pages_replace_route{"PageReplaceRequest", "/api/app/pages/replace", "POST", true};

std::int64_t system_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// The service's routes, one line each, as the contract declares them: a JSON body, answered in JSON.
const service_route service_routes[] = {
    {contract::organizer_code_route, ask_code}, {contract::organizer_verify_route, verify_code},
    {contract::draw_send_route, send_draw},     {contract::draw_receipts_route, read_receipts},
    {pages_retire_route, retire_pages},         {pages_replace_route, replace_page},
};

const service_route* find_route(const std::string& path) {
    for (const auto& route : service_routes)
        if (path == route.route.path) return &route;
    return nullptr;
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
    m_upkeep = std::make_unique<upkeep_loop>(*m_service);
    // Each page looked up in the page store as it is asked for.
    m_page_front = std::make_unique<page_front>(
        [service = m_service.get()](const std::string& id) { return service->pages().view(id); });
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
            admin_limits,
            [this](const http_request& request) { return serve_admin(request, *m_service, m_routes, now()); },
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
    std::thread worker([this] { m_upkeep->run(); });
    std::thread admin;
    if (m_admin) admin = std::thread([this] { m_admin->run(); });
    const bool served = m_http->run();
    stop();
    worker.join();
    if (admin.joinable()) admin.join();
    return served;
}

void service_server::stop() {
    if (m_upkeep) m_upkeep->stop();
    if (m_extension) m_extension->stop();
    if (m_http) m_http->stop();
    if (m_admin) m_admin->stop();
}

http_response service_server::refuse(const http_request& request, int status) {
    // A body over the limit, an encoded body or a request that cannot be read is a malformed
    // request like any other.
    http_response response =
        is_service_path(request.path)
            ? json_response(failure(status, contract::errors::invalid))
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
        http_response response = serve_confirmation(request, link[1], *m_service);
        m_routes.count("/confirmation", response.status);
        return response;
    }
    // Health and metrics for the machine's own monitoring: on the loopback listener only, or on
    // the admin address alone when one is set.
    if ((request.path == "/healthz" || request.path == "/metrics") && !m_admin &&
        is_loopback(m_settings.listen_address))
        return serve_admin(request, *m_service, m_routes, now());
    if (page_front::owns(request.path)) return m_page_front->serve(request);
    if (auto page = m_service->pages().serve(request)) return *page;
    if (!is_service_path(request.path)) return page_not_found();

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
        response = json_response(failure(403, contract::errors::server));
    } else if (extension) {
        response = m_extension->serve(request, *m_service);
    } else {
        const service_route* route = find_route(request.path);
        response = serve_operation(request, route);
        // Only the known routes are named, so that no client can grow the metrics at will.
        m_routes.count(route ? request.path : "other", response.status);
    }
    if (allowed) {
        response.headers.emplace_back("Access-Control-Allow-Origin", origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

http_response service_server::serve_operation(const http_request& req, const service_route* route) {
    if (!route || req.method != route->route.method)
        return json_response(failure(contract::errors::not_found));
    const auto run = [&] {
        try {
            return route->handle(*m_service, req);
        } catch (const store_error&) {
            // The database is away (restarting, unreachable): nothing was decided, the request may
            // be made again.
            return failure(contract::errors::server);
        }
    };
    if (m_extension) return m_extension->answer(req, run);
    return json_response(run());
}

}  // namespace hottelune::service
