// SPDX-License-Identifier: MIT
// The update check: one GET to the update endpoint, the release it answers, and the record
// handed to the interface when the release is newer than the running version.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace hottelune::core {

struct update_settings {
    /// The endpoint with its placeholders: {{target}}, {{arch}}, {{current_version}} and
    /// {{bundle_type}}, written as such or percent-encoded (%7B%7Btarget%7D%7D).
    std::string endpoint;
    std::string current_version;
    std::string target;       ///< "darwin", "linux" or "windows"
    std::string arch;         ///< "aarch64", "x86", "x86_64" or "arm"
    std::string bundle_type;  ///< the kind of installed package, for the most specific platform key
    std::string user_agent;
};

/// The endpoint path under the download site base URL.
inline constexpr std::string_view update_endpoint_path =
    "/api/apps/hottelune/update/{{target}}/{{arch}}/{{current_version}}";

/// The operating system and processor names this host was built for, in the update server's
/// vocabulary; empty when the build's system or processor has no name there.
std::string_view build_target_name() noexcept;
std::string_view build_arch_name() noexcept;

/// The update check of this build: the endpoint under the download site `download_url`, the
/// running `version`, the system and processor this host was built for, the kind of installed
/// package, and the user agent "hottelune-updater/<version>".
update_settings update_settings_for(std::string_view download_url, std::string_view version,
                                    std::string_view bundle_type);

/// The endpoint with every placeholder replaced; fails for a target or architecture outside
/// the update server's vocabulary.
result<std::string> update_address(const update_settings& settings);

/// A release newer than the running version, with the package this computer would download.
struct found_update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::ordered_json raw;
    std::string package_url;
    std::string package_signature;
};

/// Reads the update server's answer: null for 204 or a release that is not newer, a failure for
/// any other status outside 200-299, a body that is not a release, or a newer release with no
/// package for this computer.
result<std::optional<found_update>> read_update_answer(long status, std::string_view body,
                                                       const update_settings& settings);

/// Performs the whole check over the network. Blocks: run it off the main thread.
result<std::optional<found_update>> check_for_update(const update_settings& settings);

/// The updates found during this run, by handle, kept for a later download.
class update_registry {
public:
    /// Keeps `update` and answers the record for the interface, with its new handle in `rid`.
    nlohmann::ordered_json keep(found_update update);
    [[nodiscard]] const found_update* find(long rid) const;

private:
    std::map<long, found_update> m_updates;
    long m_next = 1;
};

}  // namespace hottelune::core
