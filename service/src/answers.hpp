// SPDX-License-Identifier: MIT
// The service's answers before HTTP: a status and a JSON body, and the failure body that the
// interface reads.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "contract.hpp"

namespace hottelune::service {

/** An HTTP answer: a status and a JSON body. */
struct json_answer {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

/**
 * The failure body that the interface reads (statusMessage, then data when there is some), of one
 * of the contract's errors with its own status: the service answers with no other code.
 */
json_answer failure(const contract::Error& error, nlohmann::json data = nullptr);
/** A failure of the contract's with one of the other statuses it goes with. */
json_answer failure(int status, const contract::Error& error, nlohmann::json data = nullptr);

/** A request that the service cannot read or that breaks an entry rule (INVALID). */
json_answer invalid_answer();

}  // namespace hottelune::service
