// SPDX-License-Identifier: MIT
#include "answers.hpp"

#include <algorithm>

namespace hottelune::service {

json_answer failure(const contract::Error& error, nlohmann::json data) {
    return failure(error.status, error, std::move(data));
}

json_answer failure(int status, const contract::Error& error, nlohmann::json data) {
    const bool listed = status == error.status ||
                        std::find(error.other_statuses.begin(), error.other_statuses.end(), status) !=
                            error.other_statuses.end();
    // A status the contract does not give this code would mislead a client that reads the status.
    json_answer answer{listed ? status : error.status, nlohmann::json::object()};
    answer.body["statusCode"] = answer.status;
    answer.body["statusMessage"] = error.code;
    if (!data.is_null()) answer.body["data"] = std::move(data);
    return answer;
}

json_answer invalid_answer() { return failure(contract::errors::invalid); }

}  // namespace hottelune::service
