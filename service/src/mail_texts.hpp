// SPDX-License-Identifier: MIT
// What the service's e-mails say, in plain text and HTML: the draw e-mail, the e-mail of a change
// of receivers, and the organizer's verification code.
#pragma once

#include "mail.hpp"
#include "request_readers.hpp"

#include <cstdint>
#include <string>

namespace hottelune::service {

/** A first and a last name as one, trimmed. */
std::string full_name(const std::string& first, const std::string& last);

/** What one giver's e-mail of a sending tells, and between whom it goes. */
struct draw_letter {
    const draw_request& request;
    const draw_item& item;
    std::string sender;             // the organizer's name as the e-mail shows it
    std::string organizer_address;  // where replies go
    std::string from_address;       // the service's own
    std::string link;               // the confirmation link, or the giver's page
    bool change = false;            // the giver's receiver changed since their first e-mail
    bool page = false;              // the link opens the giver's page rather than confirming
};

/** The giver's e-mail, without its date and Message-ID. */
mail_message draw_mail(const draw_letter& letter);

/** The code e-mail to an organizer, without its date and Message-ID; minutes: how long it is valid. */
mail_message code_mail(const code_request& request, const std::string& from_address, const std::string& code,
                       std::int64_t minutes);

}  // namespace hottelune::service
