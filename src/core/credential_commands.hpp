// SPDX-License-Identifier: MIT
// The three bridge commands that reach the credential store. They name no item: the only item
// they can read, write or remove is the organizer's token.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "credential_store.hpp"
#include "result.hpp"

namespace hottelune::core {

inline constexpr std::string_view token_load_command = "token_load";  ///< answers {"token": text | null}
inline constexpr std::string_view token_store_command =
    "token_store";  ///< args {"token": text}; answers null
inline constexpr std::string_view token_clear_command = "token_clear";  ///< answers null

/// Runs one credential command against the store. The answer is the command's JSON answer; a
/// refusal carries a text fit for the interface's log, which never includes the token.
result<nlohmann::ordered_json> run_credential_command(credential_store& store, std::string_view command,
                                                      const nlohmann::json& args);

}  // namespace hottelune::core
