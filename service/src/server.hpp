// SPDX-License-Identifier: MIT
// The service's HTTP face: routes, CORS for the application's origin, the receipt
// confirmation pages, and whatever routes an executable adds (the tests' control endpoint).
#pragma once

#include "http_server.hpp"
#include "service.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    http_response serve_operation(const http_request& request);
    http_response serve_confirmation(const http_request& request, const std::string& link);
    http_response confirmation_page(const http_request& request, const std::string& link);
    /** /healthz and /metrics. */
    http_response serve_admin(const http_request& request);
    std::string metrics();
    void count(const std::string& route, int status);
    /** Completes the e-mails of stopped instances and does the maintenance, until stop(). */
    void background();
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
    std::mutex m_counts_mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> m_requests_counted;  // by route and status
    std::mutex m_background_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

/** An answer of the service as an HTTP response with its JSON body. */
http_response json_response(const json_answer& answer);

}  // namespace hottelune::service
