// SPDX-License-Identifier: MIT
#include "mail_state.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "store.hpp"

namespace hottelune::service {
namespace {

constexpr std::pair<mail_state, std::string_view> names[] = {{mail_state::queued, "queued"},
                                                             {mail_state::claimed, "claimed"},
                                                             {mail_state::retrying, "retrying"},
                                                             {mail_state::sent, "sent"}};

std::string quoted(mail_state state) { return "'" + std::string(state_name(state)) + "'"; }

void replace_all(std::string& text, std::string_view mark, const std::string& by) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
}

}  // namespace

std::string_view state_name(mail_state state) {
    for (const auto& [known, name] : names)
        if (known == state) return name;
    throw std::logic_error("a mail state without a name");
}

std::optional<mail_state> state_named(std::string_view name) {
    for (const auto& [state, known] : names)
        if (known == name) return state;
    return std::nullopt;
}

const std::vector<mail_transition>& mail_transitions() {
    using enum mail_state;
    static const std::vector<mail_transition> table{
        // One request or instance at a time: the claim of another runs until its time has passed.
        {"queue/claim", {queued, claimed, retrying}, claimed},
        {"queue/take_over", {queued, claimed, retrying}, claimed},
        // Sent whatever became of its claim meanwhile: the relay has it, nobody sends it again.
        {"queue/mark_sent", {queued, claimed, retrying}, sent},
        // Only the claim's end: an e-mail that another instance has sent meanwhile stays sent.
        {"queue/give_back", {claimed}, queued},
        {"queue/retry_later", {claimed}, retrying},
        // A database that only this process uses, at its start: nobody else holds a claim.
        {"queue/release_all", {queued, claimed, retrying}, queued},
    };
    return table;
}

bool transition_allowed(mail_state from, mail_state to) {
    return std::any_of(mail_transitions().begin(), mail_transitions().end(), [&](const mail_transition& t) {
        return t.to == to && std::find(t.from.begin(), t.from.end(), from) != t.from.end();
    });
}

mail_state recorded_state(const mail_row& mail) {
    if (mail.sent_ms) return mail_state::sent;
    if (!mail.claimed_by.empty()) return mail_state::claimed;
    if (mail.attempts > 0) return mail_state::retrying;
    return mail_state::queued;
}

const std::string& store_sql(sql_dialect dialect, std::string_view name) {
    const auto transition = std::find_if(mail_transitions().begin(), mail_transitions().end(),
                                         [&](const mail_transition& t) { return t.query == name; });
    if (transition == mail_transitions().end()) return sql_text(dialect, name);
    static std::mutex mutex;
    static std::map<std::pair<sql_dialect, std::string_view>, std::string> written;
    std::lock_guard lock(mutex);
    auto [entry, made] = written.try_emplace({dialect, transition->query});
    if (made) {
        std::string from;
        for (const auto state : transition->from) from += (from.empty() ? "" : ", ") + quoted(state);
        entry->second = sql_text(dialect, name);
        replace_all(entry->second, "{from}", from);
        replace_all(entry->second, "{to}", quoted(transition->to));
    }
    return entry->second;
}

}  // namespace hottelune::service
