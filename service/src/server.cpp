// SPDX-License-Identifier: MIT
#include "server.hpp"

#include "clients.hpp"

#include "mail.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>

namespace hottelune::service {
namespace {

using nlohmann::json;

constexpr const char* json_type = "application/json; charset=utf-8";
constexpr const char* html_type = "text/html; charset=utf-8";

std::string dump(const json& value) {
    // Texts that came in as valid UTF-8 stay so; replace guards against anything else.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse answer(const Answer& a) { return json_response(a); }

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool is_control_path([[maybe_unused]] const std::string& path) {
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    return path.rfind("/__control", 0) == 0;
#else
    return false;
#endif
}

bool is_service_path(const std::string& path) {
    return path.rfind("/api/app/", 0) == 0 || is_control_path(path);
}

std::string page(const std::string& title, const std::string& content) {
    return "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
           "</title></head>\n<body style=\"font-family:sans-serif;max-width:36em;margin:3em auto\">\n" +
           content + "\n</body></html>\n";
}

HttpResponse html(int status, const std::string& title, const std::string& content) {
    return HttpResponse{status, html_type, page(title, content), {}};
}

HttpResponse unknown_link() {
    return html(404, "Lien inconnu", "<p>Ce lien de confirmation n'est pas valable.</p>");
}

}  // namespace

HttpResponse json_response(const Answer& a) { return HttpResponse{a.status, json_type, dump(a.body), {}}; }

Server::Server(Settings settings, Notice notice) : m_settings(std::move(settings)) {
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    if (m_settings.test_control) m_control = std::make_unique<TestControl>();
#endif
    m_service = std::make_unique<Service>(
        m_settings, [this] { return now(); }, std::move(notice));
    HttpLimits limits;
    limits.max_body_bytes = m_settings.max_body_bytes;
    limits.header_timeout = std::chrono::milliseconds(m_settings.header_timeout_ms);
    limits.body_timeout = std::chrono::milliseconds(m_settings.body_timeout_ms);
    limits.max_connections = m_settings.max_connections;
    limits.max_client_connections = m_settings.max_client_connections;
    // A proxy's connections carry every client behind it: they are limited in all only.
    if (!m_settings.proxy_header.empty()) limits.uncapped_peers = m_settings.trusted_proxies;
    limits.workers = m_settings.workers;
    m_http = std::make_unique<HttpServer>(
        limits, [this](const HttpRequest& request) { return handle(request); },
        [this](const HttpRequest& request, int status) { return refuse(request, status); });
}

Server::~Server() {
    stop();
    // The workers may still be in a handler that uses the members below: they end first.
    m_http.reset();
}

std::int64_t Server::now() const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    if (m_control) return ms + m_control->clock_offset_ms();
#endif
    return ms;
}

int Server::bind() {
    const int port = m_http->bind(m_settings.listen_address, m_settings.port);
    if (port > 0) m_service->set_port(port);
    return port;
}

bool Server::listen() { return m_http->run(); }

void Server::stop() {
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    if (m_control) m_control->stop();
#endif
    if (m_http) m_http->stop();
}

HttpResponse Server::refuse(const HttpRequest& request, int status) {
    // A body over the limit, an encoded body or a request that cannot be read is a malformed
    // request like any other.
    HttpResponse response = is_service_path(request.path)
                                ? answer(failure(status, "INVALID"))
                                : HttpResponse{status, "text/plain; charset=utf-8", "Requête refusée.\n", {}};
    const std::string origin = request.header("origin");
    if (is_service_path(request.path) && !origin.empty() && m_settings.origins.contains(origin)) {
        response.headers.emplace_back("Access-Control-Allow-Origin", origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

HttpResponse Server::handle(const HttpRequest& request) {
    static const std::regex confirmation("/confirmation/([0-9a-f]{32})");
    std::smatch link;
    if (std::regex_match(request.path, link, confirmation)) return serve_confirmation(request, link[1]);
    if (!is_service_path(request.path))
        return html(404, "Page introuvable", "<p>Cette page n'existe pas.</p>");

    // Without the tests' switch the control endpoint does not exist, not even for a preflight.
    const bool control = is_control_path(request.path);
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    if (control && !m_control) return answer(failure(404, "NOT_FOUND"));
#endif

    // CORS: the application's page calls from its own origin, with a JSON body and a bearer
    // token, so every POST is preceded by a preflight. No credentials are ever allowed.
    const std::string origin = request.header("origin");
    const bool allowed = !origin.empty() && m_settings.origins.contains(origin);
    HttpResponse response;
    if (request.method == "OPTIONS") {
        response.status = allowed ? 204 : 403;
        if (allowed) {
            response.headers = {{"Access-Control-Allow-Methods", control ? "GET, POST, DELETE" : "POST"},
                                {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                                {"Access-Control-Max-Age", "600"}};
        }
    } else if (!origin.empty() && !allowed) {
        // A page of another origin gets no answer it could act on (a form can post without a
        // preflight).
        response = answer(failure(403, "SERVER"));
    } else if (control) {
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
        response = m_control->serve(request, *m_service);
#endif
    } else {
        response = serve_operation(request);
    }
    if (allowed) {
        response.headers.emplace_back("Access-Control-Allow-Origin", origin);
        response.headers.emplace_back("Vary", "Origin");
    }
    return response;
}

HttpResponse Server::serve_operation(const HttpRequest& req) {
    static const std::map<std::string, std::function<Answer(Service&, const HttpRequest&)>> operations{
        {"/api/app/organizer/code",
         [](Service& s, const HttpRequest& r) {
             const Settings& settings = s.settings();
             const std::string forwarded =
                 settings.proxy_header.empty() ? std::string() : r.header(lower(settings.proxy_header));
             return s.request_code(r.body,
                                   client_of(request_address(r.peer, forwarded, settings.trusted_proxies)));
         }},
        {"/api/app/organizer/verify", [](Service& s, const HttpRequest& r) { return s.verify(r.body); }},
        {"/api/app/draws/send",
         [](Service& s, const HttpRequest& r) { return s.send(r.body, r.header("authorization")); }},
    };
    const auto operation = operations.find(req.path);
    if (operation == operations.end() || req.method != "POST") return answer(failure(404, "NOT_FOUND"));

#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    if (m_control) return m_control->apply(req, [&] { return operation->second(*m_service, req); });
#endif
    return answer(operation->second(*m_service, req));
}

// The link in each draw e-mail. Opening it shows a button; only pressing it confirms, so a
// mail scanner that follows links confirms nothing.
HttpResponse Server::serve_confirmation(const HttpRequest& req, const std::string& link) {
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
