// SPDX-License-Identifier: MIT
// The stand-in's HTTP face: routes, CORS for the application's origin, request size limits,
// the receipt confirmation pages and, in test builds of a run, the control endpoint.
#pragma once

#include "service.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace hottelune::standin {

class Server {
 public:
  /** notice receives the lines meant for the person running the stand-in. */
  Server(Settings settings, Notice notice);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /** Binds 127.0.0.1 on the settings' port (0: any free port); gives the port, or -1. */
  int bind();
  /** Serves until stop(); call after bind(). */
  bool listen();
  void stop();

  Service& service() { return *m_service; }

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

  void install_routes();
  void install_control();
  /** Takes the first fault that applies to this path, if any. */
  std::optional<Fault> take_fault(const std::string& path);
  /** Waits, but wakes at once when the server stops. */
  void pause(std::int64_t ms);
  std::int64_t now() const;

  Settings m_settings;
  std::unique_ptr<httplib::Server> m_http;
  std::unique_ptr<Service> m_service;
  std::atomic<std::int64_t> m_clock_offset_ms{0};
  std::mutex m_control_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::vector<Fault> m_faults;
  nlohmann::json m_requests = nlohmann::json::array();
};

}  // namespace hottelune::standin
