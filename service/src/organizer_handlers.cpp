// SPDX-License-Identifier: MIT
// The organizer's way to a token: a code e-mailed to their address, then given back.
#include "mail_texts.hpp"
#include "service.hpp"

namespace hottelune::service {

using nlohmann::json;

json_answer draw_service::request_code(const std::string& body, const std::string& client) {
    const auto request = read_code_request(body);
    if (!request) return invalid_answer();
    const std::int64_t now = m_clock();
    if (auto refusal = m_rules.refuse_code_mail(request->email, client, now)) return *refusal;
    std::string code;
    // Stored before it is mailed, so that it is there however fast the organizer types it.
    {
        std::lock_guard lock(m_mutex);
        code = m_rules.new_code(request->email, now);
    }
    mail_message mail = code_mail(*request, m_settings.from_address, code, m_rules.code_minutes());
    mail.date_ms = now;
    mail.message_id = m_message_ids.next(now);
    if (const auto handed = m_delivery->deliver(
            {mail.message_id, m_settings.from_address, request->email, render_message(mail)});
        !handed) {
        m_notice("MAIL_FAILED " + handed.error());
        std::lock_guard lock(m_mutex);
        m_rules.withdraw_code(request->email);
        return failure(contract::errors::mail_failed);
    }
    // A person running the service locally types this code: the console is their mailbox. A
    // hosted service never shows it.
    if (m_delivery->local()) m_notice("CODE " + request->email + " " + code);
    return json_answer{200, json{{"ok", true}}};
}

json_answer draw_service::verify(const std::string& body) {
    const auto request = read_verify_request(body);
    if (!request) return invalid_answer();
    const std::int64_t now = m_clock();
    if (!m_rules.admitted("verify " + request->email, now)) return failure(contract::errors::rate_limited);
    std::lock_guard lock(m_mutex);
    if (auto refusal = m_rules.refuse_code(request->email, request->code, now)) return *refusal;
    const std::string token = m_rules.grant_token(*request, now);
    return json_answer{200, json{{"name", request->name}, {"email", request->email}, {"token", token}}};
}

}  // namespace hottelune::service
