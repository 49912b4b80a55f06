// SPDX-License-Identifier: MIT
// The service's requests read into typed values: one reader per request, each checking the body
// against the contract's shape and the entry rules. A reader gives nothing for a body it refuses,
// which the service answers INVALID; what it gives is trimmed, cleaned and lowered as the e-mails
// and the database use it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hottelune::service {

/** The organizer's request for a verification code. */
struct code_request {
    std::string name;  // cleaned: it is written into the code e-mail
    std::string email;
};

/** The organizer's code, given back for a token. */
struct verify_request {
    std::string email;
    std::string name;  // cleaned
    std::string code;
};

/** One giver of a sending and the receiver their e-mail names. */
struct draw_item {
    std::string giver_first, giver_last, giver_email, receiver_first, receiver_last;
};

/** A sending request: a batch of the draw's e-mails, a resend, or a change's e-mails. */
struct draw_request {
    std::string draw_id, organizer_name, group_name, budget, event_date, message;
    std::int64_t total = 0;
    bool resend = false;
    // A change of receivers after the draw: `resend` is the text "change" and `changeId` names
    // the change, so that a resumed change is not mailed twice.
    std::optional<std::string> change_id;
    std::vector<draw_item> items;
};

/** The organizer's question for a draw's receipts. */
struct receipts_request {
    std::string draw_id;
};

std::optional<code_request> read_code_request(const std::string& body);
std::optional<verify_request> read_verify_request(const std::string& body);
/** batch_size: the most items a request may carry. */
std::optional<draw_request> read_draw_request(const std::string& body, int batch_size);
std::optional<draw_request> read_draw_request(const nlohmann::json& body, int batch_size);
std::optional<receipts_request> read_receipts_request(const std::string& body);

}  // namespace hottelune::service
