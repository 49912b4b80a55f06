// SPDX-License-Identifier: MIT
// The control endpoint of the tests (/__control): faults to answer in place of the service,
// the requests received, a clock that moves on demand. Compiled into test builds only
// (HOTTELUNE_SERVICE_TEST_CONTROL): a package built for release has none of it.
#pragma once

#include "http_server.hpp"
#include "service.hpp"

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

class test_controller {
public:
    /** What to do once the request's fault, if any, has been applied: the service's own answer. */
    using answer_operation = std::function<json_answer()>;

    /** Answers a request under /__control; receipts come from the service. */
    http_response serve(const http_request& request, draw_service& service);
    /** Records a request of the service, then answers it as the next matching fault says. */
    http_response apply(const http_request& request, const answer_operation& operation);
    /** How far the clock was moved, in milliseconds. */
    std::int64_t clock_offset_ms() const { return m_clock_offset_ms.load(); }
    /** Ends every delay at once. */
    void stop();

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

}  // namespace hottelune::service
