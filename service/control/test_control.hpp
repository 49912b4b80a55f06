// SPDX-License-Identifier: MIT
// The control endpoint of the tests (/__control): faults to answer in place of the service,
// the requests received, a clock that moves on demand. A module of the tests, handed to the
// server through its parts as any extension would be: linked into the tests and into the test
// executable (hottelune-service-test) only, never into hottelune-service.
#pragma once

#include "server.hpp"
#include "settings.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hottelune::service {

class test_controller : public server_extension {
public:
    bool owns(const std::string& path) const override;
    std::string methods() const override { return "GET, POST, DELETE"; }
    /** Answers a request under /__control; receipts come from the service. */
    http_response serve(const http_request& request, draw_service& service) override;
    /** Records a request of the service, then answers it as the next matching fault says. */
    http_response answer(const http_request& request, const operation& run) override;
    /** Ends every delay at once. */
    void stop() override;
    /** The system's clock moved as far as the control says, in milliseconds since the epoch. */
    std::int64_t now() const;

private:
    struct planned_fault {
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

    /** Takes the first fault that applies to this path, if any. */
    std::optional<planned_fault> take_fault(const std::string& path);
    /** Waits, but wakes at once when the server stops. */
    void pause(std::int64_t ms);

    std::atomic<std::int64_t> m_clock_offset_ms{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<planned_fault> m_faults;
    nlohmann::json m_requests = nlohmann::json::array();
};

/** A control endpoint and its clock, as the parts of a server. */
server_parts control_parts();

/** The test executable's --test-control switch, which sets enabled. */
option_spec control_option(bool& enabled);

}  // namespace hottelune::service
