// SPDX-License-Identifier: MIT
#include "core/host_commands.hpp"

#include <chrono>
#include <cstdint>

#include "core/address_patterns.hpp"
#include "core/credential_commands.hpp"
#include "core/device_identity.hpp"
#include "core/dropped_file.hpp"
#include "core/page_menu.hpp"
#include "core/saved_copies.hpp"

namespace hottelune::core {

namespace {

using json = nlohmann::json;

/// A text member of `args`; absent or null gives `fallback`, any other type a refusal.
result<std::string> text_argument(const json& args, const char* name, std::optional<std::string> fallback) {
    const auto member = args.find(name);
    if (member == args.end() || member->is_null()) {
        if (fallback) return *fallback;
        return fail(std::string("missing argument ") + name);
    }
    if (!member->is_string()) return fail(std::string("argument ") + name + " is not a text");
    return member->get<std::string>();
}

result<dialog_request> read_dialog_request(const json& args) {
    dialog_request request;
    auto message = text_argument(args, "message", std::nullopt);
    auto title = text_argument(args, "title", std::string("Hottelune"));
    auto kind = text_argument(args, "kind", std::string("info"));
    for (const auto* part : {&message, &title, &kind}) {
        if (!*part) return fail("message_dialog: " + part->error());
    }
    request.message = std::move(message).value();
    request.title = std::move(title).value();
    request.kind = std::move(kind).value();
    if (request.kind != "info" && request.kind != "warning" && request.kind != "error") {
        return fail("message_dialog: unknown kind " + request.kind);
    }
    const auto buttons = args.find("buttons");
    if (buttons == args.end() || buttons->is_null()) {
        request.buttons = {"OK"};
    } else {
        if (!buttons->is_array() || buttons->empty() || buttons->size() > 2) {
            return fail("message_dialog: buttons must be one or two labels");
        }
        for (const json& label : *buttons) {
            if (!label.is_string() || label.get_ref<const std::string&>().empty()) {
                return fail("message_dialog: buttons must be one or two labels");
            }
            request.buttons.push_back(label.get<std::string>());
        }
        if (request.buttons.size() == 2 && request.buttons[0] == request.buttons[1]) {
            // The answer is the label: two equal labels could not be told apart.
            return fail("message_dialog: the two buttons need different labels");
        }
    }
    const auto destructive = args.find("destructive");
    if (destructive != args.end() && !destructive->is_null()) {
        if (!destructive->is_boolean()) return fail("message_dialog: destructive must be true or false");
        request.destructive = destructive->get<bool>();
    }
    if (request.destructive && request.buttons.size() != 2) {
        // Without a second button there would be no safe choice to fall back on.
        return fail("message_dialog: a destructive confirmation needs a cancel button");
    }
    return request;
}

}  // namespace

std::size_t dialog_default_button(const dialog_request& request) {
    return request.destructive ? request.buttons.size() - 1 : 0;
}

const std::string& dialog_answer(const dialog_request& request, std::optional<std::size_t> pressed) {
    if (pressed && *pressed < request.buttons.size()) return request.buttons[*pressed];
    return request.buttons.back();
}

namespace {

/// Milliseconds since the epoch, as the durable copy dates its files.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Answers `answer` with `outcome`: its value, or its refusal.
void answer_with(const reply& answer, const result<nlohmann::ordered_json>& outcome) {
    if (outcome) {
        answer.resolve(outcome.value());
    } else {
        answer.reject(outcome.error());
    }
}

// The table's serial workers, by their index in the list given to the table.
enum queue_index : std::size_t { credential_queue, saved_copy_queue, update_queue };

}  // namespace

result<std::shared_ptr<command_table>> make_host_commands(const host_settings& settings,
                                                          host_platform platform) {
    auto permissions = permission_check::create(settings.app_origin, std::string(main_window_label), {});
    if (!permissions) return fail(permissions.error());
    std::vector<address_pattern> patterns;
    for (const std::string& base : settings.external_bases) {
        auto pattern = address_pattern::from_base_url(base);
        if (!pattern) return fail(pattern.error());
        patterns.push_back(std::move(pattern).value());
    }
    if (!platform.credentials) return fail("host commands: no credential store");

    auto shared = std::make_shared<host_platform>(std::move(platform));
    auto credentials = shared->credentials;
    auto copies = std::make_shared<saved_copies>(settings.saved_copies_root);
    auto registry = std::make_shared<update_registry>();

    std::vector<worker_queue> queues(3);
    // The keyring may wait for a daemon to start or for the user to unlock it: its calls get a
    // time limit, and run in order, so that a store followed by a clear never leaves the token.
    // At exit the calls not started are dropped: a store that never answers must not hold it up.
    queues[credential_queue].exit_rule = at_exit::drop_queued;
    queues[credential_queue].time_limit = settings.credential_time_limit;
    queues[credential_queue].late_reason = std::string(credential_late_reason);
    queues[credential_queue].interrupt = [credentials] { credentials->interrupt(); };
    // A flush to the disk may take a while; a later copy must never be overtaken by an earlier
    // one, and the copies asked for are written before the process ends: they are the user's data.
    queues[saved_copy_queue].exit_rule = at_exit::finish_queued;
    // The update check is one network exchange, which nobody waits for at exit.
    queues[update_queue].exit_rule = at_exit::drop_queued;

    const auto& own = guard::caller_only;
    const auto& listed = guard::permission_list;
    std::vector<command_entry> table;
    table.push_back(main_thread_command(
        "device_info", own,
        [application_id = settings.application_id, shared](const json&, const reply& answer) {
            // Read afresh on every call: nothing is cached, a failed read is tried again next time.
            auto computer = shared->computer_identifier();
            if (!computer) {
                answer.reject(computer.error());
                return;
            }
            nlohmann::ordered_json info;
            info["id"] = device_identifier(application_id, computer.value());
            info["name"] = shared->node_name();
            info["platform"] = build_platform_name();
            answer.resolve(info);
        }));
    table.push_back(main_thread_command(
        "open_external", listed, [patterns, shared](const json& args, const reply& answer) {
            auto url = text_argument(args, "url", std::nullopt);
            if (!url) {
                answer.reject("open_external: " + url.error());
                return;
            }
            if (args.contains("with") && !args["with"].is_null()) {
                answer.reject("open_external: opening with a chosen program is not allowed");
                return;
            }
            auto allowed = allowed_external_address(patterns, url.value());
            if (!allowed) {
                answer.reject(allowed.error());
                return;
            }
            if (const status opened = shared->open_address(allowed.value()); !opened) {
                answer.reject(opened.error());
                return;
            }
            answer.resolve(nullptr);
        }));
    table.push_back(
        main_thread_command("message_dialog", listed, [shared](const json& args, const reply& answer) {
            auto request = read_dialog_request(args);
            if (!request) {
                answer.reject(request.error());
                return;
            }
            shared->show_dialog(request.value(), answer);
        }));
    table.push_back(
        worker_command("update_check", listed, update_queue,
                       [update = settings.update, registry](const json&) -> result<nlohmann::ordered_json> {
                           auto checked = check_for_update(update);
                           if (!checked) return fail(checked.error());
                           if (!checked.value()) return nlohmann::ordered_json(nullptr);
                           // Only this queue's one thread ever touches the registry.
                           return registry->keep(std::move(*checked.value()));
                       }));
    table.push_back(main_thread_command(std::string(export_file_command), listed,
                                        [shared](const json& args, const reply& answer) {
                                            auto request = read_export_request(args);
                                            if (!request) {
                                                answer.reject(request.error());
                                                return;
                                            }
                                            shared->save_file(request.value(), answer);
                                        }));
    table.push_back(main_thread_command(
        dropped_file_command, listed,
        [shared](const json&, const reply& answer) { answer_with(answer, shared->take_dropped_file()); }));
    table.push_back(worker_command(std::string(saved_copy_read_command), listed, saved_copy_queue,
                                   [copies](const json&) { return read_saved_copies(*copies, now_ms()); }));
    table.push_back(
        worker_command(std::string(saved_copy_write_command), listed, saved_copy_queue,
                       [copies](const json& args) { return write_saved_copy(*copies, args, now_ms()); }));
    table.push_back(
        worker_command(std::string(set_aside_write_command), listed, saved_copy_queue,
                       [copies](const json& args) { return write_set_aside(*copies, args, now_ms()); }));
    table.push_back(worker_command(std::string(token_load_command), listed, credential_queue,
                                   [credentials](const json&) { return load_token(*credentials); }));
    table.push_back(
        worker_command(std::string(token_store_command), listed, credential_queue,
                       [credentials](const json& args) { return store_token(*credentials, args); }));
    table.push_back(worker_command(std::string(token_clear_command), listed, credential_queue,
                                   [credentials](const json&) { return clear_token(*credentials); }));
    table.push_back(main_thread_command("processor_time", own, [shared](const json&, const reply& answer) {
        answer.resolve(nlohmann::ordered_json{{"seconds", shared->processor_seconds()}});
    }));
    table.push_back(
        main_thread_command(menu_state_command, listed, [shared](const json& args, const reply& answer) {
            auto available = read_menu_state(args);
            if (!available) {
                answer.reject(available.error());
                return;
            }
            shared->show_menu_state(available.value());
            answer.resolve(nullptr);
        }));

    return command_table::create(std::move(permissions).value(), shared->workers, std::move(queues),
                                 std::move(table));
}

}  // namespace hottelune::core
