// SPDX-License-Identifier: MIT
#include "answers.hpp"

namespace hottelune::service {

json_answer failure(int status, const std::string& code, nlohmann::json data) {
    json_answer answer{status, nlohmann::json::object()};
    answer.body["statusCode"] = status;
    answer.body["statusMessage"] = code;
    if (!data.is_null()) answer.body["data"] = std::move(data);
    return answer;
}

json_answer invalid_answer() { return failure(400, "INVALID"); }

}  // namespace hottelune::service
