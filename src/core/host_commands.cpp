// SPDX-License-Identifier: MIT
#include "core/host_commands.hpp"

#include "core/address_patterns.hpp"
#include "core/device_identity.hpp"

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

result<std::shared_ptr<bridge_dispatcher>> make_host_commands(const host_settings& settings,
                                                              host_platform platform) {
    // The permission list is filled as the guarded commands are added below.
    auto permissions = permission_check::create(settings.app_origin, std::string(main_window_label), {});
    if (!permissions) return fail(permissions.error());
    std::vector<address_pattern> patterns;
    for (const std::string& base : settings.external_bases) {
        auto pattern = address_pattern::from_base_url(base);
        if (!pattern) return fail(pattern.error());
        patterns.push_back(std::move(pattern).value());
    }

    auto dispatcher = std::make_shared<bridge_dispatcher>(std::move(permissions).value());
    auto shared_platform = std::make_shared<host_platform>(std::move(platform));

    dispatcher->add_command(
        "device_info", false,
        [application_id = settings.application_id, shared_platform](const json&, const reply& answer) {
            // Read afresh on every call: nothing is cached, a failed read is tried again next time.
            auto computer = shared_platform->computer_identifier();
            if (!computer) {
                answer.reject(computer.error());
                return;
            }
            nlohmann::ordered_json info;
            info["id"] = device_identifier(application_id, computer.value());
            info["name"] = shared_platform->node_name();
            info["platform"] = build_platform_name();
            answer.resolve(info);
        });

    dispatcher->add_command(
        "open_external", true, [patterns, shared_platform](const json& args, const reply& answer) {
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
            if (const status opened = shared_platform->open_address(allowed.value()); !opened) {
                answer.reject(opened.error());
                return;
            }
            answer.resolve(nullptr);
        });

    dispatcher->add_command("message_dialog", true, [shared_platform](const json& args, const reply& answer) {
        auto request = read_dialog_request(args);
        if (!request) {
            answer.reject(request.error());
            return;
        }
        shared_platform->show_dialog(request.value(), answer);
    });

    auto registry = std::make_shared<update_registry>();
    dispatcher->add_command(
        "update_check", true,
        [update = settings.update, registry, shared_platform](const json&, const reply& answer) {
            auto outcome = std::make_shared<std::optional<result<std::optional<found_update>>>>();
            shared_platform->in_background(
                [update, outcome] { outcome->emplace(check_for_update(update)); },
                [registry, outcome, answer] {
                    if (!outcome->has_value()) return;  // the reply rejects on its own when dropped
                    auto& checked = **outcome;
                    if (!checked) {
                        answer.reject(checked.error());
                    } else if (!checked.value()) {
                        answer.resolve(nullptr);
                    } else {
                        answer.resolve(registry->keep(std::move(*checked.value())));
                    }
                });
        });

    return dispatcher;
}

}  // namespace hottelune::core
