// SPDX-License-Identifier: MIT
// The receipts: a participant's confirmation behind the link of their e-mail, and the draw's
// receipts read by the organizer who sent it (which participants pressed the button, and when
// they first did).
#include "service.hpp"

namespace hottelune::service {

using nlohmann::json;

json_answer draw_service::draw_receipts(const std::string& raw, const std::string& authorization) {
    const std::int64_t now = m_clock();
    // Reading receipts is a use of the token, as a sending is.
    const auto organizer = m_rules.token_organizer(authorization, now);
    if (!organizer) return failure(contract::errors::organizer_unknown);
    if (!m_rules.admitted("receipts " + organizer->email, now))
        return failure(contract::errors::rate_limited);

    const auto request = read_receipts_request(raw);
    if (!request) return failure(contract::errors::invalid);

    // Only the rows that the token's organizer sent: another organizer's token, even with the
    // right draw id, reads nothing, the same as a draw that nobody confirmed yet.
    nlohmann::json receipts = nlohmann::json::array();
    for (const auto& receipt : m_store->confirmed_receipts(organizer->email, request->draw_id))
        receipts.push_back({{"email", receipt.participant}, {"confirmedAt", receipt.confirmed_ms}});
    return json_answer{200, nlohmann::json{{"receipts", std::move(receipts)}}};
}

std::optional<std::string> draw_service::receipt_holder(const std::string& receipt) {
    std::lock_guard lock(m_mutex);
    const auto mail = m_store->mail_by_receipt(receipt);
    if (!mail || !mail->sent_ms) return std::nullopt;
    return mail->holder;
}

bool draw_service::confirm_receipt(const std::string& receipt) {
    std::lock_guard lock(m_mutex);
    const auto mail = m_store->mail_by_receipt(receipt);
    if (!mail || !mail->sent_ms) return false;
    if (!mail->confirmed_ms) {
        m_store->confirm_receipt(receipt, m_clock());
        m_notice("RECEIPT " + mail->draw_id + " " + mail->participant);
    }
    return true;
}

nlohmann::json draw_service::receipts() {
    std::lock_guard lock(m_mutex);
    json out = json::array();
    for (const auto& mail : m_store->sent_mails())
        out.push_back({{"drawId", mail.draw_id},
                       {"email", mail.participant},
                       {"organizer", mail.organizer},
                       {"confirmed", mail.confirmed_ms.has_value()}});
    return out;
}

}  // namespace hottelune::service
