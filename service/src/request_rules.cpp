// SPDX-License-Identifier: MIT
#include "request_rules.hpp"

#include "identifiers.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

namespace hottelune::service {
namespace {

using nlohmann::json;

constexpr std::int64_t hour_ms = 60 * 60 * 1000;
constexpr std::int64_t day_ms = 24 * hour_ms;

}  // namespace

std::string mailbox_of(const std::string& address) {
    const auto at = address.rfind('@');
    const auto plus = address.find('+');
    if (at == std::string::npos || plus == std::string::npos || plus == 0 || plus > at) return address;
    return address.substr(0, plus) + address.substr(at);
}

request_rules::request_rules(data_store& store, const service_settings& settings)
    : m_store(store), m_settings(settings) {}

std::optional<organizer_row> request_rules::token_organizer(const std::string& authorization,
                                                            std::int64_t now) {
    static constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() <= scheme.size() || authorization.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    const std::string digest = sha256_hex(authorization.substr(scheme.size()));
    auto organizer = m_store.organizer(digest);
    // Organizers not seen for a year are deleted; once a day is precise enough for that.
    if (organizer && now - organizer->seen_ms > day_ms) m_store.organizer_seen(digest, now);
    return organizer;
}

bool request_rules::admitted(const std::string& subject, std::int64_t now) {
    return admitted(subject, now, static_cast<std::int64_t>(m_settings.rate_window_seconds) * 1000,
                    m_settings.rate_limit);
}

bool request_rules::admitted(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                             int limit) {
    return m_store.admit_request(subject, now, window_ms, limit);
}

std::optional<json_answer> request_rules::refuse_code_mail(const std::string& email,
                                                           const std::string& client, std::int64_t now) {
    // Each code e-mail is counted three times, so that nobody can mail strangers through the
    // service: per mailbox (however its address is tagged), per client, and for the whole
    // service within the hour.
    if (!client.empty() && !admitted("code client " + client, now,
                                     static_cast<std::int64_t>(m_settings.client_code_window_seconds) * 1000,
                                     m_settings.client_code_limit))
        return failure(contract::errors::rate_limited);
    if (!admitted("code " + mailbox_of(email), now)) return failure(contract::errors::rate_limited);
    if (!admitted("code hour", now, hour_ms, m_settings.hourly_code_limit))
        return failure(contract::errors::sending_paused);
    return std::nullopt;
}

std::string request_rules::new_code(const std::string& email, std::int64_t now) {
    const std::string code = random_code();
    const std::string salt = random_hex(16);
    m_store.put_code(email, code_row{salt, sha256_hex(salt + code),
                                     now + static_cast<std::int64_t>(m_settings.code_ttl_seconds) * 1000, 0});
    return code;
}

std::int64_t request_rules::code_minutes() const { return std::max(1, m_settings.code_ttl_seconds / 60); }

void request_rules::withdraw_code(const std::string& email) { m_store.remove_code(email); }

std::optional<json_answer> request_rules::refuse_code(const std::string& email, const std::string& code,
                                                      std::int64_t now) {
    // Each attempt is counted before its code is compared, in the database, so that guesses made
    // at once through every instance compare no more codes than the limit allows. No code, an
    // expired one or one tried too often reads as expired.
    const auto pending = m_store.count_code_attempt(email, now, m_settings.code_attempts);
    if (!pending) return failure(contract::errors::code_expired);
    const std::string given = sha256_hex(pending->salt + code);
    if (given.size() != pending->digest.size() ||
        CRYPTO_memcmp(given.data(), pending->digest.data(), given.size()) != 0) {
        // The last attempt allowed: the code is withdrawn.
        if (pending->wrong_attempts >= m_settings.code_attempts) m_store.remove_code(email);
        return failure(contract::errors::code_invalid);
    }
    return std::nullopt;
}

std::string request_rules::grant_token(const verify_request& request, std::int64_t now) {
    const std::string token = random_hex(32);
    // Only the token's digest is kept: the token itself exists in the answer alone.
    m_store.transaction([&] {
        m_store.remove_code(request.email);
        m_store.put_organizer(sha256_hex(token), organizer_row{request.email, request.name}, now);
    });
    return token;
}

std::optional<json_answer> request_rules::refuse_group(const draw_request& request) const {
    if (request.total <= m_settings.max_participants) return std::nullopt;
    return failure(contract::errors::group_too_big, json{{"limit", m_settings.max_participants}});
}

std::optional<json_answer> request_rules::refuse_resend(std::int64_t resends) const {
    if (resends < m_settings.resend_limit) return std::nullopt;
    return failure(contract::errors::resend_limit, json{{"limit", m_settings.resend_limit}});
}

std::optional<json_answer> request_rules::refuse_daily(const std::string& organizer, std::int64_t more,
                                                       std::int64_t now) {
    const std::int64_t day_start = now - now % day_ms;
    // Per mailbox, as the code e-mails are: tagged addresses of one mailbox share its quota.
    if (m_store.mails_since(mailbox_of(organizer), day_start) + more <= m_settings.daily_limit)
        return std::nullopt;
    return failure(contract::errors::daily_limit, json{{"limit", m_settings.daily_limit}});
}

}  // namespace hottelune::service
