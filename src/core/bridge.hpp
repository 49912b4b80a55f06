// SPDX-License-Identifier: MIT
// The host side of the page's bridge: one JSON message in, exactly one answer out.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/permissions.hpp"

namespace hottelune::core {

/// The message handler the bridge script posts its requests to
/// (`window.webkit.messageHandlers.hottelune`), whatever the backend.
inline constexpr const char* bridge_handler_name = "hottelune";

/// The answer to one bridge request. Copies share one answer: the first resolve or reject
/// wins, later ones are ignored, and when the last copy goes away unanswered the request is
/// rejected, so that no promise of the page is ever left hanging.
class reply {
public:
    /// Receives the answer: `ok` with the JSON text of the value, or not `ok` with an error text.
    using sink = std::function<void(bool ok, const std::string& text)>;

    explicit reply(sink answer);

    void resolve(const nlohmann::ordered_json& value) const;
    void reject(const std::string& message) const;
    [[nodiscard]] bool answered() const noexcept;

private:
    struct state;
    std::shared_ptr<state> m_state;
};

/// Where a request comes from, as the platform layer sees it when the message arrives.
struct request_origin {
    std::string document_uri;
    std::string window_label;
};

/// Runs one command: its `args` object, and the reply to answer now or later.
using command_handler = std::function<void(const nlohmann::json& args, const reply& answer)>;

class bridge_dispatcher {
public:
    /// Messages above this size are refused unread. The interface's largest requests carry the
    /// whole list of groups to the durable copy, or a file to export: a few hundred kilobytes for
    /// a user with many groups, so this leaves ample room.
    static constexpr std::size_t max_message_bytes = 8 * 1024 * 1024;
    /// Deeper requests are refused too: copying or printing a JSON value recurses once per level,
    /// so a small message nested thousands deep would overflow the stack. The interface's
    /// requests are three levels deep.
    static constexpr std::size_t max_nesting = 32;

    explicit bridge_dispatcher(permission_check permissions);

    /// Every request must come from the granted window showing the own origin's document.
    /// `guarded` commands also join the permission list and pass its check before they run; the
    /// host's own commands (device_info) need no entry in the list.
    void add_command(std::string name, bool guarded, command_handler handler);

    /// Reads `message`, the JSON text {"command": "...", "args": {...}}, checks it and runs the
    /// command. Every path ends in exactly one answer on `answer`.
    void dispatch(std::string_view message, const request_origin& origin, const reply& answer) const;

private:
    struct command {
        bool guarded;
        command_handler handler;
    };
    permission_check m_permissions;
    std::map<std::string, command, std::less<>> m_commands;
};

}  // namespace hottelune::core
