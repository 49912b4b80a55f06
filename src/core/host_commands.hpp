// SPDX-License-Identifier: MIT
// The commands the host answers through the bridge, independent of any window system: the
// platform layer supplies the few actions that need one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/result.hpp"
#include "core/update_check.hpp"

namespace hottelune::core {

/// The window label that the permission list grants.
inline constexpr std::string_view main_window_label = "main";

struct host_settings {
    std::string application_id;               ///< enters the device identifier
    std::string app_origin;                   ///< the origin the host serves its documents from
    std::vector<std::string> external_bases;  ///< base URLs whose addresses open_external allows
    update_settings update;
};

/// A modal question with one or two buttons; the answer is the label chosen.
struct dialog_request {
    std::string message;
    std::string title;
    std::string kind;                  ///< "info", "warning" or "error"
    std::vector<std::string> buttons;  ///< confirm, then cancel (closing the dialog answers it)
    /// The confirmation destroys something: Enter must not choose it, and it looks dangerous.
    bool destructive = false;
};

/// The button that Enter chooses and the focus starts on: the confirmation (the first), except
/// for a destructive one, where it is the cancel button, so that a reflex Enter keeps what was
/// about to be destroyed.
std::size_t dialog_default_button(const dialog_request& request);

/// The label a dialog answers: the button at `pressed`, or, when it was dismissed without one
/// (Escape, the close button, the window manager; `pressed` empty or no such button), the last
/// label, the cancel one.
const std::string& dialog_answer(const dialog_request& request, std::optional<std::size_t> pressed);

/// What only the window system can do. Every member is required.
struct host_platform {
    std::function<result<std::string>()> computer_identifier;
    std::function<std::string()> node_name;
    /// Hands an allowed address to the system's default handler.
    std::function<status(const std::string& address)> open_address;
    /// Shows the dialog and answers `answer` with the chosen label, later.
    std::function<void(const dialog_request& request, const reply& answer)> show_dialog;
    /// Runs `work` off the main thread, then `then` back on it.
    std::function<void(std::function<void()> work, std::function<void()> then)> in_background;
};

/// Builds the dispatcher with `device_info` (unguarded) and the three guarded service commands
/// `open_external`, `message_dialog` and `update_check`. Fails on invalid settings.
result<std::shared_ptr<bridge_dispatcher>> make_host_commands(const host_settings& settings,
                                                              host_platform platform);

}  // namespace hottelune::core
