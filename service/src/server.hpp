// SPDX-License-Identifier: MIT
// The service's HTTP face: it routes each request to the service's handlers, the confirmation
// pages or the admin endpoints, with CORS for the application's origin, and to whatever routes an
// executable adds (the tests' control endpoint).
#pragma once

#include "admin_endpoints.hpp"
#include "http_server.hpp"
#include "page_front.hpp"
#include "service.hpp"
#include "upkeep.hpp"

#include <functional>
#include <memory>
#include <string>

namespace hottelune::service {

/**
 * Routes that an executable adds to the service's own, under paths of their own, and a look at
 * each request of the service before it is answered. The test executable's control endpoint is
 * one; the service itself has none.
 */
class server_extension {
public:
    /** Gives the service's own answer to a request. */
    using operation = std::function<json_answer()>;

    virtual ~server_extension() = default;
    /** Whether the path is one of its own: answered as the service's paths are (CORS, JSON). */
    virtual bool owns(const std::string& path) const = 0;
    /** The methods of its paths, for a preflight. */
    virtual std::string methods() const = 0;
    /** Answers a request on one of its paths. */
    virtual http_response serve(const http_request& request, draw_service& service) = 0;
    /** Answers a request of the service; run gives the service's own answer. */
    virtual http_response answer(const http_request& request, const operation& run) = 0;
    /** The server stops: whatever it waits for ends at once. */
    virtual void stop() = 0;
};

/** What an executable hands the server besides the settings; empty members: the service alone. */
struct server_parts {
    wall_clock clock;  // milliseconds since the epoch; empty: the system's clock
    std::shared_ptr<server_extension> extension;
};

/** One route of the service: its path and the handler that answers its POST. */
struct service_route {
    const contract::Route& route;  // its path and method, as the contract gives them
    json_answer (*handle)(draw_service& service, const http_request& request);
};

class service_server {
public:
    /** notice receives the lines meant for the person running the stand-in. */
    service_server(service_settings settings, notice_sink notice, server_parts parts = {});
    ~service_server();
    service_server(const service_server&) = delete;
    service_server& operator=(const service_server&) = delete;

    /**
     * Binds the settings' address and port (0: any free port), and the admin address when one
     * is set; gives the port, or -1.
     */
    int bind();
    /** The admin address's bound port, or 0 when /healthz and /metrics are not served apart. */
    int admin_port() const { return m_admin_port; }
    /**
     * Serves until stop(); call after bind(). Meanwhile completes the e-mails of stopped
     * instances and, holding the maintenance lease, deletes rows of no more use.
     */
    bool listen();
    void stop();

    draw_service& service() { return *m_service; }
    /** Connections open right now. */
    std::size_t connections() const { return m_http->connections(); }

private:
    http_response handle(const http_request& request);
    http_response refuse(const http_request& request, int status);
    /** route: the service's route of the request's path, or none. */
    http_response serve_operation(const http_request& request, const service_route* route);
    std::int64_t now() const;
    /** The service's paths and the extension's, answered in JSON with CORS. */
    bool is_service_path(const std::string& path) const;
    bool is_extension_path(const std::string& path) const;

    service_settings m_settings;
    wall_clock m_clock;
    std::shared_ptr<server_extension> m_extension;
    std::unique_ptr<http_server> m_http;
    std::unique_ptr<http_server> m_admin;
    int m_admin_port = 0;
    std::unique_ptr<draw_service> m_service;
    std::unique_ptr<upkeep_loop> m_upkeep;
    std::unique_ptr<page_front> m_page_front;  // the participants' pages, their HTML expanded once
    route_counts m_routes;
};

/** An answer of the service as an HTTP response with its JSON body. */
http_response json_response(const json_answer& answer);

}  // namespace hottelune::service
