// SPDX-License-Identifier: MIT
#include "core/bridge.hpp"

#include <exception>

#include "core/json_depth.hpp"

namespace hottelune::core {

struct reply::state {
    sink answer;
    bool done = false;

    ~state() {
        if (!done && answer) answer(false, "the host dropped the request without an answer");
    }
};

reply::reply(sink answer) : m_state(std::make_shared<state>()) { m_state->answer = std::move(answer); }

void reply::resolve(const nlohmann::ordered_json& value) const {
    if (m_state->done) return;
    m_state->done = true;
    // Invalid UTF-8 inside the value becomes U+FFFD instead of an exception mid-answer.
    m_state->answer(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void reply::reject(const std::string& message) const {
    if (m_state->done) return;
    m_state->done = true;
    m_state->answer(false, message);
}

bool reply::answered() const noexcept { return m_state->done; }

bridge_dispatcher::bridge_dispatcher(permission_check permissions) : m_permissions(std::move(permissions)) {}

void bridge_dispatcher::add_command(std::string name, bool guarded, command_handler handler) {
    if (guarded) m_permissions.grant(name);
    m_commands.insert_or_assign(std::move(name), command{guarded, std::move(handler)});
}

void bridge_dispatcher::dispatch(std::string_view message, const request_origin& origin,
                                 const reply& answer) const {
    if (message.size() > max_message_bytes) {
        answer.reject("request refused: larger than " + std::to_string(max_message_bytes) + " bytes");
        return;
    }
    if (json_nesting_depth(message) > max_nesting) {
        answer.reject("request refused: nested deeper than " + std::to_string(max_nesting) + " levels");
        return;
    }
    const nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        answer.reject("request refused: not a JSON object");
        return;
    }
    const auto name = request.find("command");
    if (name == request.end() || !name->is_string()) {
        answer.reject("request refused: no command name");
        return;
    }
    const auto args = request.find("args");
    if (args != request.end() && !args->is_object() && !args->is_null()) {
        answer.reject("request refused: the arguments are not an object");
        return;
    }
    const std::string& command_name = name->get_ref<const std::string&>();
    // Every command, the host's own included, answers only the application's own document: a
    // foreign page shown in the view learns nothing, not even which commands exist.
    if (const status caller =
            m_permissions.allow_caller(command_name, origin.document_uri, origin.window_label);
        !caller) {
        answer.reject(caller.error());
        return;
    }
    const auto found = m_commands.find(command_name);
    if (found == m_commands.end()) {
        answer.reject("command " + command_name + " does not exist");
        return;
    }
    if (found->second.guarded) {
        if (const status allowed =
                m_permissions.allow(command_name, origin.document_uri, origin.window_label);
            !allowed) {
            answer.reject(allowed.error());
            return;
        }
    }
    static const nlohmann::json no_arguments = nlohmann::json::object();
    const nlohmann::json& arguments = args == request.end() || args->is_null() ? no_arguments : *args;
    try {
        found->second.handler(arguments, answer);
    } catch (const std::exception& error) {
        // A handler bug must not take the whole host down with it; the page learns of it.
        answer.reject("command " + command_name + " failed: " + error.what());
    }
}

}  // namespace hottelune::core
