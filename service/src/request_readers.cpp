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

// A text member of at most max characters; with required_text, also not blank.
std::optional<std::string> text(const json& object, const char* key, std::size_t max,
                                bool required_text = false) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const auto& value = found->get_ref<const std::string&>();
    if (code_point_count(value) > max) return std::nullopt;
    if (required_text && trim(value).empty()) return std::nullopt;
    return value;
}

std::optional<std::string> address(const json& object, const char* key) {
    auto value = text(object, key, contract::address_length);
    if (!value || !is_mail_address(*value)) return std::nullopt;
    return lower_address(*value);
}

// An organizer's name: it is written into e-mails, so a line break or a NUL is refused
// rather than passed on.
std::optional<std::string> sender_name(const json& object, const char* key, bool required_text) {
    auto value = text(object, key, contract::organizer_name_length, required_text);
    if (value && value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    return value;
}

// A change is the draw's request with `resend` "change" and a `changeId`; every other member
// keeps the shape the contract gives it.
bool fits_draw_request(const json& body) {
    const auto resend = body.find("resend");
    if (resend == body.end() || *resend != "change") return fits(contract::draw_send_request, body);
    json shaped = body;
    shaped["resend"] = false;
    return fits(contract::draw_send_request, shaped);
}

// The givers and their receivers, each giver once.
std::optional<std::vector<draw_item>> read_draw_items(const json& items) {
    std::vector<draw_item> out;
    std::set<std::string> givers;
    for (const auto& item : items) {
        if (!item.is_object()) return std::nullopt;
        const auto giver = item.find("giver");
        const auto receiver = item.find("receiver");
        if (giver == item.end() || !giver->is_object() || receiver == item.end() || !receiver->is_object())
            return std::nullopt;
        const auto giver_first = text(*giver, "firstName", contract::name_length, true);
        const auto giver_last = text(*giver, "lastName", contract::name_length);
        const auto giver_email = address(*giver, "email");
        const auto receiver_first = text(*receiver, "firstName", contract::name_length, true);
        const auto receiver_last = text(*receiver, "lastName", contract::name_length);
        if (!giver_first || !giver_last || !giver_email || !receiver_first || !receiver_last)
            return std::nullopt;
        if (!givers.insert(*giver_email).second) return std::nullopt;
        // What a name shows in an e-mail: no direction override, no invisible character.
        out.push_back({clean_name(*giver_first), clean_name(*giver_last), *giver_email,
                       clean_name(*receiver_first), clean_name(*receiver_last)});
    }
    return out;
}

}  // namespace

std::optional<code_request> read_code_request(const std::string& raw) {
    const auto body = parse_object(raw);
    if (!body || !fits(contract::organizer_code_request, *body)) return std::nullopt;
    const auto name = sender_name(*body, "name", true);
    const auto email = address(*body, "email");
    const auto device_id = text(*body, "deviceId", contract::device_id_length);
    if (!name || !email || !device_id) return std::nullopt;
    return code_request{clean_name(*name), *email};
}

std::optional<verify_request> read_verify_request(const std::string& raw) {
    const auto body = parse_object(raw);
    if (!body || !fits(contract::organizer_verify_request, *body)) return std::nullopt;
    const auto email = address(*body, "email");
    const auto name = sender_name(*body, "name", true);
    const auto code = text(*body, "code", contract::code_length);
    const auto device_id = text(*body, "deviceId", contract::device_id_length);
    const auto device_name = text(*body, "deviceName", contract::device_name_length);
    if (!email || !name || !code || !device_id || !device_name) return std::nullopt;
    return verify_request{*email, clean_name(*name), *code};
}

std::optional<draw_request> read_draw_request(const std::string& raw, int batch_size) {
    const auto parsed = parse_object(raw);
    if (!parsed || !fits_draw_request(*parsed)) return std::nullopt;
    const json& body = *parsed;
    const auto draw_id = text(body, "drawId", contract::draw_id_length, true);
    const auto device_id = text(body, "deviceId", contract::device_id_length);
    const auto organizer_name = sender_name(body, "organizerName", false);
    const auto group_name = text(body, "groupName", contract::group_name_length);
    const auto total = body.find("total");
    const auto resend = body.find("resend");
    const auto options = body.find("options");
    const auto items = body.find("items");
    if (!draw_id || !device_id || !organizer_name || !group_name) return std::nullopt;
    if (total == body.end() || !total->is_number_integer()) return std::nullopt;
    // A service that knows only booleans refuses "change" as INVALID: a change is never mailed
    // by it as a misleading copy of the first e-mail.
    if (resend == body.end() || !(resend->is_boolean() || *resend == "change")) return std::nullopt;
    if (options == body.end() || !options->is_object()) return std::nullopt;
    if (items == body.end() || !items->is_array() || items->empty() ||
        items->size() > static_cast<std::size_t>(batch_size))
        return std::nullopt;
    const auto budget = text(*options, "budget", contract::budget_length);
    const auto event_date = text(*options, "eventDate", contract::event_date_length);
    const auto message = text(*options, "message", contract::message_length);
    if (!budget || !event_date || !message) return std::nullopt;

    draw_request request;
    request.draw_id = *draw_id;
    request.organizer_name = clean_name(*organizer_name);
    request.group_name = trim(*group_name);
    request.total = total->get<std::int64_t>();
    if (resend->is_boolean()) {
        request.resend = resend->get<bool>();
    } else {
        const auto change_id = text(body, "changeId", contract::draw_id_length, true);
        if (!change_id || !is_identifier(*change_id)) return std::nullopt;
        request.change_id = *change_id;
    }
    request.budget = trim(*budget);
    request.event_date = trim(*event_date);
    request.message = trim(*message);
    if (request.total < 1 || static_cast<std::size_t>(request.total) < items->size()) return std::nullopt;
    if (request.resend && items->size() != 1) return std::nullopt;
    auto read_items = read_draw_items(*items);
    if (!read_items) return std::nullopt;
    request.items = std::move(*read_items);
    return request;
}

std::optional<receipts_request> read_receipts_request(const std::string& raw) {
    const auto body = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded() || !fits(contract::draw_receipts_request, body)) return std::nullopt;
    return receipts_request{body["drawId"].get<std::string>()};
}

}  // namespace hottelune::service
