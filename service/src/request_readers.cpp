// SPDX-License-Identifier: MIT
#include "request_readers.hpp"

#include "entry_rules.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace hottelune::service {
namespace {

using nlohmann::json;

std::string trim(const std::string& text) { return trim_white_space(text); }

// Parses a request body that must be a JSON object. Invalid UTF-8 and malformed JSON are
// refused by the parser itself; nothing throws.
std::optional<json> parse_object(const std::string& body) {
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// An organizer's name, read by the contract: it is written into e-mails, so a line break or a
// NUL is refused rather than passed on.
bool fits_a_header(const std::string& name) {
    return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::optional<code_request> read_code_request(const std::string& raw) {
    const auto body = parse_object(raw);
    const auto request = body ? contract::read_organizer_code_request(*body) : std::nullopt;
    if (!request || !fits_a_header(request->name)) return std::nullopt;
    return code_request{clean_name(request->name), lower_address(request->email)};
}

std::optional<verify_request> read_verify_request(const std::string& raw) {
    const auto body = parse_object(raw);
    const auto request = body ? contract::read_organizer_verify_request(*body) : std::nullopt;
    if (!request || !fits_a_header(request->name)) return std::nullopt;
    return verify_request{lower_address(request->email), clean_name(request->name), request->code};
}

// The contract's reading of the request, then the service's own rules: a batch of the service's
// size, a total that holds the items, a resend to one giver, each giver once; the names cleaned
// and the addresses lowered as the e-mails use them.
std::optional<draw_request> read_draw_request(const std::string& raw, int batch_size) {
    const auto body = parse_object(raw);
    return body ? read_draw_request(*body, batch_size) : std::nullopt;
}

std::optional<draw_request> read_draw_request(const json& body, int batch_size) {
    const auto read = body.is_object() ? contract::read_draw_send_request(body) : std::nullopt;
    if (!read || read->items.size() > static_cast<std::size_t>(batch_size)) return std::nullopt;
    if (!fits_a_header(read->organizer_name)) return std::nullopt;
    draw_request request;
    request.draw_id = read->draw_id;
    request.organizer_name = clean_name(read->organizer_name);
    request.group_name = trim(read->group_name);
    request.total = read->total;
    // A service that knows only booleans refuses "change" as INVALID: a change is never mailed
    // by it as a misleading copy of the first e-mail.
    request.resend = read->resend == contract::draw_send_resend::again;
    request.change_id = read->change_id;
    request.budget = trim(read->options.budget);
    request.event_date = trim(read->options.event_date);
    request.message = trim(read->options.message);
    if (request.total < 1 || static_cast<std::size_t>(request.total) < read->items.size())
        return std::nullopt;
    if (request.resend && read->items.size() != 1) return std::nullopt;

    std::set<std::string> givers;
    for (const auto& item : read->items) {
        const std::string giver_email = lower_address(item.giver.email);
        if (!givers.insert(giver_email).second) return std::nullopt;
        // What a name shows in an e-mail: no direction override, no invisible character.
        request.items.push_back({clean_name(item.giver.first_name), clean_name(item.giver.last_name),
                                 giver_email, clean_name(item.receiver.first_name),
                                 clean_name(item.receiver.last_name)});
    }
    return request;
}

std::optional<receipts_request> read_receipts_request(const std::string& raw) {
    const auto body = parse_object(raw);
    const auto request = body ? contract::read_draw_receipts_request(*body) : std::nullopt;
    if (!request) return std::nullopt;
    return receipts_request{request->draw_id};
}

}  // namespace hottelune::service
