// SPDX-License-Identifier: MIT
// The three bridge commands that reach the credential store. They name no item: the only item
// they can read, write or remove is the organizer's token. Each may block: the command table
// runs them on a worker of their own, one at a time, with a time limit.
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

/// Why a credential command failed when the store did not answer within the time limit.
inline constexpr std::string_view credential_late_reason =
    "trousseau de clés indisponible (pas de réponse à temps)";

// Each answers the command's JSON answer; a refusal carries a text fit for the interface's log,
// "<command> : <why>", which never includes the token.

/// `token_load`: {"token": the stored token, or null}.
result<nlohmann::ordered_json> load_token(credential_store& store);
/// `token_store` {"token": text}: stores the token; null.
result<nlohmann::ordered_json> store_token(credential_store& store, const nlohmann::json& args);
/// `token_clear`: removes the token; null.
result<nlohmann::ordered_json> clear_token(credential_store& store);

}  // namespace hottelune::core
