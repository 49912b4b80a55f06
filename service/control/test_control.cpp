// SPDX-License-Identifier: MIT
#include "test_control.hpp"

#include <algorithm>
#include <chrono>

namespace hottelune::service {

using nlohmann::json;

// rfind from position 0 can only match at the start of the string, so this is a prefix test on the
// raw path: every path beginning with "/__control" goes to serve.
bool test_controller::owns(const std::string& path) const { return path.rfind("/__control", 0) == 0; }

// Wall-clock milliseconds plus the offset set by POST /__control/clock; for example, an offset of
// 86,400,000 puts this clock one day ahead. The offset is atomic, so reading it takes no lock.
std::int64_t test_controller::now() const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() +
           m_clock_offset_ms.load();
}

// The clock lambda and the extension share one controller, so advances made through the endpoint
// are what the server's clock reads.
server_parts control_parts() {
    auto controller = std::make_shared<test_controller>();
    return server_parts{[controller] { return controller->now(); }, controller};
}

// The flag's apply leaves the settings untouched and only sets the caller's bool, which is
// captured by reference and so must outlive the returned spec.
option_spec control_option(bool& enabled) {
    return option_spec{.name = "test-control",
                       .type = option_type::flag,
                       .help = "enable the control endpoint under /__control (test builds only)",
                       .apply = [&enabled](service_settings&, const option_value&) {
                           enabled = true;
                           return true;
                       }};
}

// The flag is set under the mutex before notifying, so a pause between its predicate check and its
// wait cannot miss the wake-up.
void test_controller::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

// The predicate covers spurious wake-ups and returns at once once stopping is set, so every pause
// after stop ends immediately.
void test_controller::pause(std::int64_t ms) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

// Faults are tried in the order they were added, and an empty path matches any path. The copy is
// taken before the decrement: with times 2, the first take leaves 1 and the second erases it.
// Times of 0 or less still apply once.
std::optional<test_controller::planned_fault> test_controller::take_fault(const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!it->path.empty() && it->path != path) continue;
        planned_fault fault = *it;
        if (--it->times <= 0) m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// The request is recorded before any fault is looked up, so faulted requests appear in the log
// too. The lock is released before the pause, so a delay does not block other requests or control
// calls.
http_response test_controller::answer(const http_request& req, const operation& run) {
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({{"method", req.method},
                              {"path", req.path},
                              {"authorization", req.header("authorization")},
                              {"contentType", req.header("content-type")},
                              {"origin", req.header("origin")},
                              {"body", req.body}});
    }
    const auto fault = take_fault(req.path);
    // A fault with only a delay waits and then falls through to the real operation.
    if (fault && fault->delay_ms > 0) pause(fault->delay_ms);
    // Precedence: an HTML 500 wins over a status, a status over omitResults, and those over the
    // per-result edits, which need run() to have been called.
    if (fault && fault->html500)
        return http_response{500,
                             "text/html; charset=utf-8",
                             "<!doctype html>\n<html><body><h1>Internal Server Error</h1></body></html>\n",
                             {}};
    if (fault && fault->status != 0) return json_response(json_answer{fault->status, fault->body});
    // The operation is not run at all, so nothing is recorded or sent, yet the client sees success
    // without results.
    if (fault && fault->omit_results) return json_response(json_answer{200, json{{"ok", true}}});
    json_answer result = run();
    if (fault && result.body.contains("results")) {
        json kept = json::array();
        for (auto& entry : result.body["results"]) {
            const std::string email = entry.value("email", "");
            if (std::find(fault->omit_result_for.begin(), fault->omit_result_for.end(), email) !=
                fault->omit_result_for.end())
                continue;
            // Any earlier error is removed, and a new one is set only when the mapped value is a
            // string, so a null value leaves a failed entry with no error field.
            if (fault->fail_result_for.is_object() && fault->fail_result_for.contains(email)) {
                entry["ok"] = false;
                entry.erase("error");
                if (fault->fail_result_for[email].is_string()) entry["error"] = fault->fail_result_for[email];
            }
            kept.push_back(entry);
        }
        result.body["results"] = kept;
    }
    return json_response(result);
}

http_response test_controller::serve(const http_request& req, draw_service& service) {
    const std::string route = req.method + " " + req.path;
    if (route == "POST /__control/faults") {
        // The non-throwing parse yields a discarded value on bad JSON, which fails is_array. A
        // single object is accepted as a list of one.
        json given = json::parse(req.body, nullptr, false);
        if (given.is_object()) given = json::array({given});
        if (!given.is_array()) return json_response(failure(contract::errors::invalid));
        std::vector<planned_fault> faults;
        for (const auto& item : given) {
            if (!item.is_object()) return json_response(failure(contract::errors::invalid));
            planned_fault fault;
            // value() throws when a key holds the wrong type. Faults are collected locally, so one
            // bad item rejects the whole batch and nothing is added.
            try {
                fault.path = item.value("path", "");
                fault.times = item.value("times", 1);
                fault.delay_ms = item.value("delayMs", std::int64_t{0});
                fault.status = item.value("status", 0);
                fault.html500 = item.value("html500", false);
                fault.omit_results = item.value("omitResults", false);
                fault.omit_result_for = item.value("omitResultFor", std::vector<std::string>{});
                fault.fail_result_for = item.value("failResultFor", json::object());
                // A given body is used as is. Without a body and with status 0, the body stays
                // null and is not used, since the status branch in answer is skipped.
                if (item.contains("body")) {
                    fault.body = item["body"];
                } else if (fault.status != 0) {
                    // Any code, the contract's or not: the clients' reading of both is under test.
                    fault.body = json{{"statusCode", fault.status},
                                      {"statusMessage", item.value("statusMessage", "SERVER")}};
                    if (const json data = item.value("data", json()); !data.is_null())
                        fault.body["data"] = data;
                }
            } catch (const json::exception&) {
                return json_response(failure(contract::errors::invalid));
            }
            // A set status must be an error code between 400 and 599.
            if (fault.status != 0 && (fault.status < 400 || fault.status > 599))
                return json_response(failure(contract::errors::invalid));
            faults.push_back(std::move(fault));
        }
        std::lock_guard lock(m_mutex);
        m_faults.insert(m_faults.end(), faults.begin(), faults.end());
        // The count includes faults still pending from earlier posts.
        return json_response(json_answer{200, json{{"faults", m_faults.size()}}});
    }
    if (route == "DELETE /__control/faults") {
        std::lock_guard lock(m_mutex);
        m_faults.clear();
        return json_response(json_answer{200, json{{"faults", 0}}});
    }
    if (route == "GET /__control/requests") {
        std::lock_guard lock(m_mutex);
        return json_response(json_answer{200, m_requests});
    }
    if (route == "DELETE /__control/requests") {
        std::lock_guard lock(m_mutex);
        m_requests = json::array();
        return json_response(json_answer{200, json::object()});
    }
    if (route == "POST /__control/clock") {
        const json given = json::parse(req.body, nullptr, false);
        // Advances add up and may be negative: two posts of 1000 give offsetMs 2000.
        if (!given.is_object() || !given.contains("advanceMs") || !given["advanceMs"].is_number_integer())
            return json_response(failure(contract::errors::invalid));
        m_clock_offset_ms += given["advanceMs"].get<std::int64_t>();
        return json_response(json_answer{200, json{{"offsetMs", m_clock_offset_ms.load()}}});
    }
    if (route == "GET /__control/receipts") return json_response(json_answer{200, service.receipts()});
    return json_response(failure(contract::errors::not_found));
}

}  // namespace hottelune::service
