// SPDX-License-Identifier: MIT
// The service's HTTP face: routes, CORS for the application's origin, the receipt
// confirmation pages and, in test builds and when asked for, the control endpoint of the tests.
#pragma once

#include "http_server.hpp"
#include "service.hpp"
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
#include "test_control.hpp"
#endif

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace hottelune::service {

class Server {
public:
    /** notice receives the lines meant for the person running the stand-in. */
    Server(Settings settings, Notice notice);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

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

    Service& service() { return *m_service; }
    /** Connections open right now. */
    std::size_t connections() const { return m_http->connections(); }

private:
    HttpResponse handle(const HttpRequest& request);
    HttpResponse refuse(const HttpRequest& request, int status);
    HttpResponse serve_operation(const HttpRequest& request);
    HttpResponse serve_confirmation(const HttpRequest& request, const std::string& link);
    HttpResponse confirmation_page(const HttpRequest& request, const std::string& link);
    /** /healthz and /metrics. */
    HttpResponse serve_admin(const HttpRequest& request);
    std::string metrics();
    void count(const std::string& route, int status);
    /** Completes the e-mails of stopped instances and does the maintenance, until stop(). */
    void background();
    std::int64_t now() const;

    Settings m_settings;
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    std::unique_ptr<TestControl> m_control;  // with --test-control only
#endif
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<HttpServer> m_admin;
    int m_admin_port = 0;
    std::unique_ptr<Service> m_service;
    std::mutex m_counts_mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> m_requests_counted;  // by route and status
    std::mutex m_background_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

/** An answer of the service as an HTTP response with its JSON body. */
HttpResponse json_response(const Answer& answer);

}  // namespace hottelune::service
