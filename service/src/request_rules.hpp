// SPDX-License-Identifier: MIT
// Who may do what: the organizer behind a token, the rate limits, the quotas of e-mails, and the
// verification codes that give an organizer a token. Each refusal is the failure answer that the
// interface reads.
#pragma once

#include "answers.hpp"
#include "request_readers.hpp"
#include "service_settings.hpp"
#include "store.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace hottelune::service {

/**
 * The mailbox an address reaches: "rate+1@exemple.fr" and "rate+2@exemple.fr" are both
 * "rate@exemple.fr", and are counted as one.
 */
std::string mailbox_of(const std::string& address);

class request_rules {
public:
    request_rules(data_store& store, const service_settings& settings);

    /**
     * The organizer whose token the request's "Bearer" authorization carries, or nothing; a use
     * of the token, noted as the organizer seen at most once a day.
     */
    std::optional<organizer_row> token_organizer(const std::string& authorization, std::int64_t now);
    /** Counts a request of the subject; false when the rate limit refuses it (RATE_LIMITED). */
    bool admitted(const std::string& subject, std::int64_t now);
    /** The same with a window and a limit of the caller's (the code e-mails', the pages'). */
    bool admitted(const std::string& subject, std::int64_t now, std::int64_t window_ms, int limit);

    /**
     * Counts a code e-mail asked for the address by the client (empty: not counted per client);
     * gives the refusal, or nothing when it may be sent.
     */
    std::optional<json_answer> refuse_code_mail(const std::string& email, const std::string& client,
                                                std::int64_t now);
    /** A new code for the address, stored as a salted digest before it is mailed. */
    std::string new_code(const std::string& email, std::int64_t now);
    /** How long a code is valid, in whole minutes, as the code e-mail says it. */
    std::int64_t code_minutes() const;
    void withdraw_code(const std::string& email);
    /**
     * Counts an attempt at the address's code and compares it: the refusal (CODE_EXPIRED,
     * CODE_INVALID), or nothing when it is right.
     */
    std::optional<json_answer> refuse_code(const std::string& email, const std::string& code,
                                           std::int64_t now);
    /** The organizer's new token, the code withdrawn; only the token's digest is kept. */
    std::string grant_token(const verify_request& request, std::int64_t now);

    /** A draw of more participants than a draw may have (GROUP_TOO_BIG). */
    std::optional<json_answer> refuse_group(const draw_request& request) const;
    /** One more resend of an e-mail already resent so many times (RESEND_LIMIT). */
    std::optional<json_answer> refuse_resend(std::int64_t resends) const;
    /**
     * So many more e-mails from the organizer's mailbox today, counted with those already
     * recorded (DAILY_LIMIT).
     */
    std::optional<json_answer> refuse_daily(const std::string& organizer, std::int64_t more,
                                            std::int64_t now);

private:
    data_store& m_store;
    const service_settings& m_settings;
};

}  // namespace hottelune::service
