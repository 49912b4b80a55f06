// SPDX-License-Identifier: MIT
// The scripts the host adds to each of its documents, embedded at build time from
// interface/host/injected/. Each is a NUL-terminated UTF-8 text, valid for the whole run.
#pragma once

namespace hottelune::platform {

/// Defines window.__HOST_BRIDGE__; must run before the two others.
const char* bridge_script() noexcept;
/// Sends links meant for another window to open_external.
const char* links_script() noexcept;
/// Replaces alert and confirm with message_dialog.
const char* dialogs_script() noexcept;

}  // namespace hottelune::platform
