// SPDX-License-Identifier: MIT
// Where an e-mail stands in the queue, as the `state` column of its row declares it, and every
// change of state that the store's queries make: each query that changes it is written with the
// states it leaves and the one it reaches left out, and this table writes them in, so that no
// update moves a row from a state it does not name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_files.hpp"

namespace hottelune::service {

struct mail_row;

enum class mail_state {
    queued,    // waiting for an instance to send it, from claimed_until when that is set
    claimed,   // an instance (claimed_by) sends it; once claimed_until has passed, any instance may
    retrying,  // its last attempt failed; tried again from claimed_until
    sent,      // handed to the relay or the mailbox (sent_ms): its message is gone
};

/** The state as the column holds it ("queued"). */
std::string_view state_name(mail_state state);
/** The state the column holds; nothing for a name of no state. */
std::optional<mail_state> state_named(std::string_view name);

/** A query of the store that moves an e-mail from one of the states to another. */
struct mail_transition {
    std::string_view query;  // its file under service/sql ("queue/claim")
    std::vector<mail_state> from;
    mail_state to;
};

/** Every change of state there is; a query not listed here changes none. */
const std::vector<mail_transition>& mail_transitions();

/** True when some query moves a row from the one state to the other. */
bool transition_allowed(mail_state from, mail_state to);

/** The state an e-mail is recorded in: sent, claimed by its instance, waiting after attempts, or queued. */
mail_state recorded_state(const mail_row& mail);

/**
 * The text of one of the store's queries in this dialect; for a query of a transition, with its
 * states written in where the file says {from} and {to}. Throws std::logic_error as sql_text does.
 */
const std::string& store_sql(sql_dialect dialect, std::string_view name);

}  // namespace hottelune::service
