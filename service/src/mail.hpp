// SPDX-License-Identifier: MIT
// Composition of the e-mails the stand-in "sends": RFC 5322 messages with MIME bodies, written
// as .eml files that any mail program opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hottelune::service {

/**
 * An address as SMTP commands and message headers write it: as it is when its local part is a
 * dot-atom, otherwise with the local part quoted (a\\b@exemple.fr becomes "a\\\\b"@exemple.fr).
 */
std::string written_address(std::string_view address);

/** A header text as RFC 2047 encoded words when it is not plain printable ASCII. */
std::string encode_header_text(std::string_view text);

/** "display name" <address>, the display name quoted or encoded as needed. */
std::string format_mailbox(std::string_view display_name, std::string_view address);

/** Quoted-printable encoding of UTF-8 text; line breaks become CRLF. */
std::string quoted_printable(std::string_view text);

struct mail_message {
    std::string from_name;
    std::string from_address;
    std::string reply_to_name;     // empty: no Reply-To header
    std::string reply_to_address;  // empty: no Reply-To header
    std::string to_name;
    std::string to_address;
    std::string subject;
    std::string text;  // the plain-text body
    std::string html;  // empty: a text-only message
    std::int64_t date_ms = 0;
    std::string message_id;  // without the angle brackets
};

/** The whole message, CRLF line ends, ready to be written as an .eml file. */
std::string render_message(const mail_message& message);

/** Escapes a text for HTML content and attribute values. */
std::string escape_html(std::string_view text);

/** "24 décembre 2026" for "2026-12-24"; any other text is given back unchanged. */
std::string french_date(std::string_view iso_date);

}  // namespace hottelune::service
