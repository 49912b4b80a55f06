// SPDX-License-Identifier: MIT
// Which service commands a document may call through the bridge.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/url_parts.hpp"

namespace hottelune::core {

/// One grant: the window labelled `window_label`, showing a document of the host's own origin
/// `app_origin` (for example "hottelune://app"), may call `commands`. Nothing else may.
class permission_check {
public:
    /// Fails when `app_origin` is not an absolute "scheme://host[:port]" address.
    static result<permission_check> create(std::string_view app_origin, std::string window_label,
                                           std::set<std::string> commands);

    /// Adds `command` to the permission list.
    void grant(std::string command) { m_commands.insert(std::move(command)); }

    /// Allowed when `document_uri` has exactly the origin's scheme, host (letter case counts, as
    /// it does for the browser view's origins) and port, carries no user information, the window
    /// is the granted one, and the command is listed. Refusals name the command.
    [[nodiscard]] status allow(std::string_view command, std::string_view document_uri,
                               std::string_view window_label) const;

    /// The caller half of `allow`, for every command, listed or not: the granted window showing
    /// a document of the own origin. Refusals name the command.
    [[nodiscard]] status allow_caller(std::string_view command, std::string_view document_uri,
                                      std::string_view window_label) const;

private:
    url_parts m_origin;
    std::string m_window_label;
    std::set<std::string> m_commands;
};

}  // namespace hottelune::core
