// SPDX-License-Identifier: MIT
// The receipts of a draw, read by the organizer who sent it: which participants pressed the
// button of their e-mail's confirmation link, and when they first did.
#include "entry_rules.hpp"
#include "service.hpp"

#include <map>

namespace hottelune::service {

std::vector<receipt_row> first_receipts(
    const std::vector<std::tuple<std::string, std::string, std::int64_t>>& confirmed,
    const std::string& draw_id) {
    const std::string changes = draw_id + "/change/";
    // Ordered by address, so that an answer does not tell in which order people confirmed.
    std::map<std::string, std::int64_t> first;
    for (const auto& [participant, key, confirmed_ms] : confirmed) {
        if (key != draw_id && key.compare(0, changes.size(), changes) != 0) continue;
        const auto [found, added] = first.emplace(participant, confirmed_ms);
        if (!added && confirmed_ms < found->second) found->second = confirmed_ms;
    }
    std::vector<receipt_row> out;
    out.reserve(first.size());
    for (const auto& [participant, confirmed_ms] : first) out.push_back({participant, confirmed_ms});
    return out;
}

json_answer draw_service::draw_receipts(const std::string& raw, const std::string& authorization) {
    const std::int64_t now = m_clock();
    // Reading receipts is a use of the token, as a sending is.
    const auto organizer = token_organizer(authorization, now);
    if (!organizer) return failure(contract::errors::organizer_unknown);
    if (!admitted("receipts " + organizer->email, now)) return failure(contract::errors::rate_limited);

    const auto body = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
    const auto request = body.is_discarded() ? std::nullopt : contract::read_draw_receipts_request(body);
    if (!request) return failure(contract::errors::invalid);

    // Only the rows that the token's organizer sent: another organizer's token, even with the
    // right draw id, reads nothing, the same as a draw that nobody confirmed yet.
    contract::draw_receipts_answer answer;
    for (const auto& receipt : m_store->confirmed_receipts(organizer->email, request->draw_id))
        answer.receipts.push_back({receipt.participant, receipt.confirmed_ms});
    return json_answer{200, answer};
}

}  // namespace hottelune::service
