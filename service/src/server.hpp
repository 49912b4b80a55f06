// SPDX-License-Identifier: MIT
// The service's HTTP face: routes, CORS for the application's origin, the receipt
// confirmation pages and, in test builds and when asked for, the control endpoint of the tests.
#pragma once

#include "http_server.hpp"
#include "service.hpp"
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
#include "test_control.hpp"
#endif

#include <memory>
#include <string>

namespace hottelune::service {

class Server {
public:
    /** notice receives the lines meant for the person running the stand-in. */
    Server(Settings settings, Notice notice);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /** Binds the settings' address and port (0: any free port); gives the port, or -1. */
    int bind();
    /** Serves until stop(); call after bind(). */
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
    std::int64_t now() const;

    Settings m_settings;
#ifdef HOTTELUNE_SERVICE_TEST_CONTROL
    std::unique_ptr<TestControl> m_control;  // with --test-control only
#endif
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<Service> m_service;
};

/** An answer of the service as an HTTP response with its JSON body. */
HttpResponse json_response(const Answer& answer);

}  // namespace hottelune::service
