// SPDX-License-Identifier: MIT
// The device identity answered by the host's own command `device_info`.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace hottelune::core {

/// The `id` of `device_info`: the first 16 bytes of SHA-256 over
/// "{application_id}:{computer_id}", as 32 lower-case hexadecimal digits. Hashing in the
/// application identifier keeps the computer's own identifier from ever leaving the host.
std::string device_identifier(std::string_view application_id, std::string_view computer_id);

/// Extracts the platform UUID from the output of `ioreg -rd1 -c IOPlatformExpertDevice`
/// (already valid UTF-8): the first line containing "IOPlatformUUID", the text after its last
/// "=", with double quotes and White_Space trimmed from both ends. The form is not verified.
result<std::string> platform_uuid_from_ioreg(std::string_view output);

/// The failure text when no output line names the platform UUID.
inline constexpr std::string_view missing_platform_uuid =
    "No matching IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` command.";

/// Short name of the operating system this host was built for: "macos", "windows" or "linux".
constexpr std::string_view build_platform_name() noexcept {
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

}  // namespace hottelune::core
