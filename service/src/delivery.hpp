// SPDX-License-Identifier: MIT
// Where the e-mails go: .eml files in a mailbox folder (the local stand-in's way), or an SMTP
// relay.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hottelune::service {

struct outgoing_mail {
    std::string message_id;  // without the angle brackets
    std::string sender;      // envelope sender address
    std::string recipient;   // envelope recipient address
    std::string message;     // the whole rendered message, CRLF line ends
};

class mail_delivery {
public:
    virtual ~mail_delivery() = default;
    /**
     * Hands one message over; fails with the reason when it could not. Handing the same message (same
     * id) over again after a crash is how an interrupted sending is completed: the mailbox then
     * keeps one copy; a relay may deliver a second copy with the same Message-ID, which mail
     * programs show as one.
     */
    virtual core::status deliver(const outgoing_mail& mail) = 0;
    /** True when a person reads the codes where the service prints them (a local mailbox). */
    virtual bool local() const = 0;
};

/** .eml files in the folder, named by time of creation, then message id and recipient. */
std::unique_ptr<mail_delivery> make_mailbox_delivery(const std::filesystem::path& folder);

struct smtp_settings {
    std::string url;  // smtp://host[:port] or smtps://host[:port]
    std::string username;
    std::string password;
    std::chrono::seconds timeout{30};
    int connections = 4;  // kept open to the relay at most
};

/**
 * An SMTP relay through libcurl. smtp:// to a host other than the loopback requires STARTTLS;
 * smtps:// is TLS from the start; certificates are checked. Fails with the text of what is wrong
 * with the URL otherwise.
 */
core::result<std::unique_ptr<mail_delivery>> make_smtp_delivery(const smtp_settings& settings);

/** Reads the relay's user name and password: two lines of a file. */
std::optional<std::pair<std::string, std::string>> read_credentials(const std::filesystem::path& file);

}  // namespace hottelune::service
