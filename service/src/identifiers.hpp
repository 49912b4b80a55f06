// SPDX-License-Identifier: MIT
// What the service draws at random or numbers: codes, tokens, receipts, instance names and the
// e-mails' Message-IDs.
#pragma once

#include "core/sha256_hex.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hottelune::service {

/** Random bytes as lower-case hexadecimal, from the system's cryptographic generator. */
std::string random_hex(std::size_t bytes);
/** A random code of six decimal digits, uniformly drawn. */
std::string random_code();
/** Lower-case hexadecimal SHA-256 of a text: the host's, shared. */
using core::sha256_hex;

/** The Message-IDs of one instance's e-mails, in the domain of the service's sender address. */
class message_ids {
public:
    explicit message_ids(const std::string& from_address);
    /** Time first and a counter, so that the mailbox's files sort in the order of the e-mails. */
    std::string next(std::int64_t now);

private:
    std::string m_domain;
    std::atomic<std::uint64_t> m_sequence{0};
};

}  // namespace hottelune::service
