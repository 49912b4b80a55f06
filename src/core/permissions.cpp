// SPDX-License-Identifier: MIT
#include "core/permissions.hpp"

namespace hottelune::core {

// The origin is parsed once and kept in parts for the comparisons in allow_caller; a URL that
// parses but has no host fails too.
result<permission_check> permission_check::create(std::string_view app_origin, std::string window_label,
                                                  std::set<std::string> commands) {
    auto parsed = parse_url(app_origin, true);
    if (!parsed || parsed.value().host.empty())
        return fail("invalid application origin " + std::string(app_origin));
    permission_check check;
    check.m_origin = std::move(parsed).value();
    check.m_window_label = std::move(window_label);
    check.m_commands = std::move(commands);
    return check;
}

// The list is checked first, so an unlisted command is refused for that reason whatever the
// caller; a listed one then goes through allow_caller.
status permission_check::allow(std::string_view command, std::string_view document_uri,
                               std::string_view window_label) const {
    const std::string name(command);
    if (!m_commands.contains(name)) return fail("command " + name + " is not allowed");
    return allow_caller(command, document_uri, window_label);
}

status permission_check::allow_caller(std::string_view command, std::string_view document_uri,
                                      std::string_view window_label) const {
    const std::string name(command);
    // The window label must match exactly, and it is checked before the document address is
    // parsed.
    if (window_label != m_window_label) return fail("command " + name + " is not allowed in this window");
    // The browser view tells which document is shown, not which frame sent the message; the
    // document's own policy keeps frames out, so the top document's origin is the caller's.
    auto document = parse_url(document_uri, true);
    // A document address that fails to parse is refused like one of another origin.
    const bool same_origin = document && !document.value().has_user_info &&
                             document.value().scheme == m_origin.scheme &&
                             document.value().host == m_origin.host && document.value().port == m_origin.port;
    if (!same_origin) return fail("command " + name + " is not allowed from this document");
    return {};
}

}  // namespace hottelune::core
