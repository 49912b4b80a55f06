// SPDX-License-Identifier: MIT
// The commands the host answers through the bridge, independent of any window system: the
// platform layer supplies the few actions that need one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/credential_store.hpp"
#include "core/export_file.hpp"
#include "core/result.hpp"
#include "core/update_check.hpp"

namespace hottelune::core {

/// The window label that the permission list grants.
inline constexpr std::string_view main_window_label = "main";

/// How long a credential command may take: long enough for a keyring daemon to start, short
/// enough that a sign-in is not left waiting on a prompt nobody answers.
inline constexpr std::chrono::milliseconds default_credential_time_limit{5000};

struct host_settings {
    std::string application_id;               ///< enters the device identifier
    std::string app_origin;                   ///< the origin the host serves its documents from
    std::vector<std::string> external_bases;  ///< base URLs whose addresses open_external allows
    update_settings update;
    /// The folder of the durable copy of the interface's stored values.
    std::string saved_copies_root;
    /// Credential calls not answered by then fail.
    std::chrono::milliseconds credential_time_limit = default_credential_time_limit;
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
    /// Shows the save dialog for `request` and answers `answer` with write_export's answer, or
    /// export_not_saved when the user cancels.
    std::function<void(const export_request& request, const reply& answer)> save_file;
    /// The file last dropped on the window, as dropped_file_slot::take answers it.
    std::function<result<nlohmann::ordered_json>()> take_dropped_file;
    /// Processor time used so far by the application's processes, in seconds.
    std::function<double()> processor_seconds;
    /// Makes exactly the page's menu commands in `available` usable.
    std::function<void(const std::set<std::string, std::less<>>& available)> show_menu_state;
    /// The organizer's token's home.
    std::shared_ptr<credential_store> credentials;
    /// How the commands that may block get off the main thread.
    worker_platform workers;
};

/// Builds the table of every command the host answers. Fails on invalid settings.
result<std::shared_ptr<command_table>> make_host_commands(const host_settings& settings,
                                                          host_platform platform);

}  // namespace hottelune::core
