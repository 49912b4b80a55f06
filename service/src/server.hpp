// SPDX-License-Identifier: MIT
// The service's HTTP face: routes, CORS for the application's origin, the receipt
// confirmation pages and, when asked for, the control endpoint of the tests.
#pragma once

#include "http_server.hpp"
#include "service.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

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
    struct Fault {
        std::string path;  // empty: any service path
        int times = 1;
        std::int64_t delay_ms = 0;
        int status = 0;  // with a JSON body: statusMessage and data
        nlohmann::json body;
        bool html500 = false;
        bool omit_results = false;
        std::vector<std::string> omit_result_for;
        nlohmann::json fail_result_for;  // address → error text or null
    };

    HttpResponse handle(const HttpRequest& request);
    HttpResponse refuse(const HttpRequest& request, int status);
    HttpResponse serve_operation(const HttpRequest& request);
    HttpResponse serve_control(const HttpRequest& request);
    HttpResponse serve_confirmation(const HttpRequest& request, const std::string& link);
    /** Takes the first fault that applies to this path, if any. */
    std::optional<Fault> take_fault(const std::string& path);
    /** Waits, but wakes at once when the server stops. */
    void pause(std::int64_t ms);
    std::int64_t now() const;

    Settings m_settings;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<Service> m_service;
    std::atomic<std::int64_t> m_clock_offset_ms{0};
    std::mutex m_control_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<Fault> m_faults;
    nlohmann::json m_requests = nlohmann::json::array();
};

}  // namespace hottelune::service
