// SPDX-License-Identifier: MIT
// The entry rules that the service checks exactly as the interface does, on the tables of the
// generated contract: the address rule, the cleaning of names, the lowering of addresses, and the
// reading of each member of a request, on which the contract's generated readers
// (contract_json.hpp) check and read every request and answer.
#pragma once

#include "contract.hpp"
#include "contract_json.hpp"

#include <string>
#include <string_view>

namespace hottelune::service {

/** Characters (Unicode code points) of a UTF-8 text: every byte but continuation bytes starts one. */
std::size_t code_point_count(std::string_view utf8);

/** The text without the contract's white space at either end. */
std::string trim_white_space(std::string_view utf8);

/**
 * True when the trimmed text is an address: address characters, one at sign, address characters
 * up to a last full stop with at least one of them before it, then two or more ASCII letters; no
 * invisible character anywhere.
 */
bool is_mail_address(std::string_view utf8);

/**
 * True when the text can name something that the service stores and looks up as it is (a draw, a
 * change, a device): it holds no invisible character, not even a control that is white space.
 * PostgreSQL would cut it at a NUL, and two ids that differ only by what nobody sees would be
 * taken for one another.
 */
bool is_identifier(std::string_view utf8);

/**
 * A name as the e-mails show it: its invisible characters removed but for the joiners a name
 * keeps between two of its characters, and trimmed.
 */
std::string clean_name(std::string_view utf8);

/** The trimmed address lowered by the Unicode default (full) case mapping, as the interface does. */
std::string lower_address(std::string_view utf8);

}  // namespace hottelune::service
