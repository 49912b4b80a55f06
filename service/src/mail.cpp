// SPDX-License-Identifier: MIT
#include "mail.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

namespace hottelune::service {
namespace {

constexpr std::string_view crlf = "\r\n";

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, and then a terminating
    // NUL, which the extra byte makes room for. For 5 bytes the buffer is 9 and 8 are written, and
    // resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

bool is_plain_header_text(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Any byte beyond ASCII, which includes every byte of a multi-byte UTF-8 sequence, sends
        // the text to encoding.
        if (u < 0x20 || u > 0x7e) return false;
    }
    // "=?" would read as the start of an encoded word.
    return text.find("=?") == std::string_view::npos;
}

// Length of the UTF-8 sequence that starts with this byte (1 for a stray continuation byte).
std::size_t sequence_length(unsigned char lead) {
    // The thresholds are tested from the highest down, so each lead byte meets its own range
    // first. Continuation bytes 0x80 to 0xbf fall through to 1.
    if (lead >= 0xf0) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc0) return 2;
    return 1;
}

// Control characters have no place in a header, even encoded: they become spaces.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // DEL (0x7f) is replaced as well as the C0 controls.
        out.push_back(u < 0x20 || u == 0x7f ? ' ' : c);
    }
    return out;
}

std::string rfc5322_date(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    // gmtime_r converts to UTC, which matches the fixed "+0000" offset written below.
    gmtime_r(&seconds, &utc);
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    // The English day and month names come from the tables, not the locale, and .at() throws if
    // the broken-down time holds an index outside them.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                  days.at(static_cast<std::size_t>(utc.tm_wday)), utc.tm_mday,
                  months.at(static_cast<std::size_t>(utc.tm_mon)), utc.tm_year + 1900, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return buffer;
}

}  // namespace

std::string written_address(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    const auto local = address.substr(0, at);
    // A dot-atom: runs of atext (bytes beyond ASCII included, as with SMTPUTF8) between single
    // full stops.
    bool dot_atom = !local.empty() && local.front() != '.' && local.back() != '.' &&
                    local.find("..") == std::string_view::npos;
    for (const char c : local) {
        const auto u = static_cast<unsigned char>(c);
        const bool atext = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
        if (!atext) dot_atom = false;
    }
    if (dot_atom) return std::string(address);
    // Anything else becomes a quoted string with '"' and '\' backslash-escaped. The '@' and the
    // domain are appended unchanged through substr(at).
    std::string quoted = "\"";
    for (const char c : local) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"" + std::string(address.substr(at));
}

std::string encode_header_text(std::string_view raw) {
    const std::string text = without_controls(raw);
    // Controls are replaced first, so the plain-text test and the encoding both see the same
    // cleaned text.
    if (is_plain_header_text(text)) return text;
    // Encoded words of at most 75 characters, cut between UTF-8 sequences, folded onto lines
    // of their own.
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size()) {
            const std::size_t next = end + sequence_length(static_cast<unsigned char>(text[end]));
            // 45 input bytes give 60 base64 characters; with the 12 characters of "=?UTF-8?B?" and
            // "?=", that makes 72, within the 75 allowed. A sequence that would pass 45 starts the
            // next word, so no character is split.
            if (next - start > 45) break;
            // The min keeps a sequence that is cut short at the end of the text from reading past
            // it.
            end = std::min(next, text.size());
        }
        if (end == start)
            end = std::min(start + sequence_length(static_cast<unsigned char>(text[start])), text.size());
        // Each later word goes on a folded line, started by CRLF and a space.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64(std::string_view(text).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string format_mailbox(std::string_view display_name, std::string_view address) {
    const std::string name = without_controls(display_name);
    const std::string written = written_address(address);
    if (name.empty()) return "<" + written + ">";
    // A printable ASCII name goes into a quoted string with escapes. Other names are encoded as
    // words, because encoded words may not sit inside quotes.
    if (is_plain_header_text(name)) {
        std::string quoted = "\"";
        for (const char c : name) {
            if (c == '"' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        return quoted + "\" <" + written + ">";
    }
    return encode_header_text(name) + " <" + written + ">";
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    auto emit = [&](std::string_view piece) {
        // A soft break "=" CRLF comes before any piece that would pass column 75, so no line
        // exceeds 76 characters. Pieces are 1 or 3 characters, so an "=XX" escape is never split.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        // The CR of a CRLF pair is skipped, so CRLF and a bare LF both become one CRLF. A lone CR
        // is encoded as =0D.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            out += crlf;
            column = 0;
            continue;
        }
        const bool line_end = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
        // '=' is always escaped. A space or tab is literal only when something other than a line
        // end follows, because trailing whitespace may be stripped in transit: "a \n" gives "a=20"
        // and CRLF.
        const bool literal = (u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !line_end);
        if (literal) {
            emit(std::string_view(&text[i], 1));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", u);
            emit(hex);
        }
    }
    return out;
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Both quote characters are escaped, so the result fits attribute values quoted either
        // way.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string french_date(std::string_view iso) {
    static constexpr std::array<const char*, 12> months{"janvier",   "février", "mars",     "avril",
                                                        "mai",       "juin",    "juillet",  "août",
                                                        "septembre", "octobre", "novembre", "décembre"};
    auto digits = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (iso[i] < '0' || iso[i] > '9') return -1;
            value = value * 10 + (iso[i] - '0');
        }
        return value;
    };
    // Only the exact YYYY-MM-DD shape is converted. std::to_string drops leading zeros, so day
    // "09" becomes "9", and day 1 takes "er".
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::string(iso);
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::string(iso);
    return std::to_string(day) + (day == 1 ? "er " : " ") + months.at(static_cast<std::size_t>(month - 1)) +
           " " + std::to_string(year);
}

std::string render_message(const mail_message& message) {
    std::string out;
    auto header = [&](std::string_view name, std::string_view value) {
        out += name;
        out += ": ";
        out += value;
        out += crlf;
    };
    header("Date", rfc5322_date(message.date_ms));
    header("From", format_mailbox(message.from_name, message.from_address));
    if (!message.reply_to_address.empty())
        header("Reply-To", format_mailbox(message.reply_to_name, message.reply_to_address));
    header("To", format_mailbox(message.to_name, message.to_address));
    header("Subject", encode_header_text(message.subject));
    header("Message-ID", "<" + message.message_id + ">");
    header("MIME-Version", "1.0");
    // Without HTML, the message is a single text/plain part with no boundary.
    if (message.html.empty()) {
        header("Content-Type", "text/plain; charset=UTF-8");
        header("Content-Transfer-Encoding", "quoted-printable");
        out += crlf;
        out += quoted_printable(message.text);
        out += crlf;
        return out;
    }
    // The boundary uses the Message-ID up to '@'. Its "=_" prefix cannot occur in a
    // quoted-printable body, where '=' is always followed by hex digits or a line break.
    const std::string boundary = "=_hottelune_" + message.message_id.substr(0, message.message_id.find('@'));
    header("Content-Type", "multipart/alternative; boundary=\"" + boundary + "\"");
    out += crlf;
    // The plain part comes first and the HTML last, since in multipart/alternative the last part
    // is the one readers prefer.
    for (const auto& [type, body] :
         {std::pair{"text/plain", &message.text}, std::pair{"text/html", &message.html}}) {
        out += "--" + boundary + "\r\n";
        out += std::string("Content-Type: ") + type + "; charset=UTF-8\r\n";
        out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        out += quoted_printable(*body);
        out += crlf;
    }
    // The closing delimiter adds "--" after the boundary and ends the multipart body.
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace hottelune::service
