// SPDX-License-Identifier: MIT
// The host's command table as the window builds it, with the backend's own workers and the given
// credential store, and stubs for what needs a window: the credential commands' tests send their
// requests through it, as the page does.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_config.hpp"
#include "core/host_commands.hpp"
#include "platform/gtk/serial_worker.hpp"

namespace hottelune::gtk::testing {

/// Where the page's requests come from: the main window showing the host's own document.
inline const core::request_origin own_document{std::string(core::app_origin) + "/", "main"};

inline std::shared_ptr<core::command_table> credential_table(
    std::shared_ptr<core::credential_store> store,
    std::chrono::milliseconds time_limit = core::default_credential_time_limit) {
    core::host_settings settings;
    settings.application_id = "org.example.tests.hottelune";
    settings.app_origin = core::app_origin;
    settings.update = {"http://127.0.0.1:9/{{target}}", "1.0.1", "linux", "x86_64", "deb", "ua"};
    settings.saved_copies_root = "/nonexistent/hottelune-tests";
    settings.credential_time_limit = time_limit;
    core::host_platform platform;
    platform.computer_identifier = [] { return core::result<std::string>(core::fail("no computer")); };
    platform.node_name = [] { return std::string("tests"); };
    platform.open_address = [](const std::string&) -> core::status { return core::fail("no window"); };
    platform.show_dialog = [](const core::dialog_request&, const core::reply& answer) {
        answer.reject("no window");
    };
    platform.save_file = [](const core::export_request&, const core::reply& answer) {
        answer.reject("no window");
    };
    platform.take_dropped_file = [] { return core::result<nlohmann::ordered_json>(nullptr); };
    platform.processor_seconds = [] { return 0.0; };
    platform.show_menu_state = [](const std::set<std::string, std::less<>>&) {};
    platform.credentials = std::move(store);
    platform.workers = main_context_workers();
    return core::make_host_commands(settings, std::move(platform)).value();
}

/// The bridge message that calls `command` with `args`.
inline std::string request(const std::string& command, const nlohmann::json& args) {
    return nlohmann::json{{"command", command}, {"args", args}}.dump();
}

}  // namespace hottelune::gtk::testing
