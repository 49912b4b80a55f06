// SPDX-License-Identifier: MIT
// The sending of a draw's e-mails: the organizer's token and the request checked, then decided in
// one transaction which items are already sent (a resumed sending whose answer was lost), which
// complete an e-mail recorded earlier and not known to be sent, and which are new. Every new
// e-mail is recorded, claimed by this instance and rendered before it leaves, and marked sent once
// handed over.
#include "entry_rules.hpp"
#include "mail_texts.hpp"
#include "pages.hpp"
#include "service.hpp"

#include <algorithm>
#include <utility>

namespace hottelune::service {
namespace {

using nlohmann::json;

// The key of a change's e-mails among the rows of e-mails: apart from the draw's own, so that a
// change neither counts as a resend nor passes for an e-mail of the draw already sent.
std::string change_key(const std::string& draw_id, const std::string& change_id) {
    return draw_id + "/change/" + change_id;
}

bool was_sent(const mail_row& row) { return row.sent_ms.has_value(); }

struct sending_job {
    std::size_t item;
    mail_row row;
    bool fresh;  // recorded by this request
};

/** What one transaction found and decided for the items of a sending request. */
struct sending_plan {
    std::vector<std::optional<bool>> delivered;  // per item: true when sent already
    // Per item, whether its e-mail tells of a change: only a giver who already had the draw's
    // e-mail is told that its receiver changed; one who never had it gets the draw's e-mail.
    std::vector<bool> tells_change;
    std::vector<std::pair<std::size_t, int>> fresh;           // items whose e-mail is new, and its ordinal
    std::int64_t resends = 0;                                 // the resent e-mail's resends so far
    std::vector<sending_job> unfinished;                      // recorded earlier, not known to be sent
    std::vector<sending_job> jobs;                            // claimed by this request: the new ones first
    std::vector<std::pair<std::size_t, std::int64_t>> waits;  // claimed by another request or instance
};

// Sorts the items by what the rows of their e-mails say; owner: draw ids are the organizer's own,
// another organizer's same id names another draw. key: the draw's own rows, or the change's.
sending_plan sort_items(data_store& store, const draw_request& request, const std::string& owner,
                        const std::string& key) {
    sending_plan plan;
    plan.delivered.assign(request.items.size(), std::nullopt);
    plan.tells_change.assign(request.items.size(), false);
    for (std::size_t i = 0; i < request.items.size(); ++i) {
        const auto& item = request.items[i];
        const auto rows = store.mails(owner, key, item.giver_email);
        if (request.change_id) {
            const auto first = store.mails(owner, request.draw_id, item.giver_email);
            plan.tells_change[i] = std::any_of(first.begin(), first.end(), was_sent);
        }
        const auto unfinished = std::find_if_not(rows.begin(), rows.end(), was_sent);
        if (!request.resend && std::any_of(rows.begin(), rows.end(), was_sent)) {
            plan.delivered[i] = true;
        } else if (unfinished != rows.end()) {
            plan.unfinished.push_back({i, *unfinished, false});
        } else {
            int ordinal = 0;
            for (const auto& earlier : rows) ordinal = std::max(ordinal, earlier.ordinal + 1);
            plan.fresh.emplace_back(i, ordinal);
            plan.resends =
                std::count_if(rows.begin(), rows.end(), [](const mail_row& r) { return r.resend; });
        }
    }
    return plan;
}

// A new e-mail's row, before it is rendered and recorded.
mail_row new_mail(const draw_request& request, std::size_t item, const std::string& owner,
                  const std::string& key, std::int64_t now) {
    mail_row row;
    row.organizer = owner;
    row.mailbox = mailbox_of(owner);
    row.draw_id = key;
    row.participant = request.items[item].giver_email;
    row.resend = request.resend;
    row.receipt = random_hex(16);
    row.holder = trim_white_space(request.items[item].giver_first);
    row.created_ms = now;
    return row;
}

// The answer: per giver, whether their e-mail left.
json_answer sending_answer(const draw_request& request, const std::vector<std::optional<bool>>& delivered) {
    json results = json::array();
    for (std::size_t i = 0; i < request.items.size(); ++i) {
        const auto& email = request.items[i].giver_email;
        if (delivered[i].value_or(false))
            results.push_back({{"email", email}, {"ok", true}});
        else
            results.push_back(
                {{"email", email}, {"ok", false}, {"error", "Le serveur n'a pas pu envoyer l'email."}});
    }
    return json_answer{200, json{{"results", std::move(results)}}};
}

}  // namespace

json_answer draw_service::send(const std::string& body, const std::string& authorization) {
    const std::int64_t now = m_clock();
    const auto organizer = m_rules.token_organizer(authorization, now);
    if (!organizer) return failure(contract::errors::organizer_unknown);
    if (!m_rules.admitted("send " + organizer->email, now)) return failure(contract::errors::rate_limited);
    auto parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return invalid_answer();
    // The items' pages, taken out of the body, whose rest reads as a sending without pages.
    std::vector<std::optional<sent_page>> pages;
    if (!m_pages->take_sent_pages(parsed, organizer->email, pages)) return invalid_answer();
    const auto request = read_draw_request(parsed, m_settings.batch_size);
    if (!request) return invalid_answer();
    if (auto refusal = m_rules.refuse_group(*request)) return *refusal;

    const std::string& owner = organizer->email;
    const std::string key =
        request->change_id ? change_key(request->draw_id, *request->change_id) : request->draw_id;
    const std::string sender = request->organizer_name.empty() ? organizer->name : request->organizer_name;
    sending_plan plan;
    const auto compose = [&](std::size_t item, const mail_row& row) {
        if (!row.payload.empty()) return row.payload;
        const auto& page = pages.at(item);
        const std::string link =
            page ? m_pages->page_link(*page) : public_url() + "/confirmation/" + row.receipt;
        mail_message mail = draw_mail({*request, request->items[item], sender, owner, m_settings.from_address,
                                       link, plan.tells_change[item], page.has_value()});
        mail.date_ms = row.created_ms;
        mail.message_id = row.message_id;
        return render_message(mail);
    };
    std::optional<json_answer> refusal;
    // The steps may run again when another instance's transaction won a race: they start from
    // nothing each time.
    m_store->transaction([&] {
        plan = sort_items(*m_store, *request, owner, key);
        refusal = request->resend && !plan.fresh.empty() ? m_rules.refuse_resend(plan.resends) : std::nullopt;
        if (!refusal)
            refusal = m_rules.refuse_daily(owner, static_cast<std::int64_t>(plan.fresh.size()), now);
        if (refusal) return;
        for (const auto& [item, ordinal] : plan.fresh) {
            mail_row row = new_mail(*request, item, owner, key, now);
            row.ordinal = ordinal;
            row.message_id = m_message_ids.next(now);
            row.payload = compose(item, row);
            plan.jobs.push_back({item, m_queue.record(std::move(row), now), true});
        }
        for (auto& job : plan.unfinished) {
            if (m_queue.claim_recorded(job.row, now))
                plan.jobs.push_back(std::move(job));
            else
                plan.waits.emplace_back(job.item, job.row.id);
        }
    });
    if (refusal) return *refusal;

    for (const auto& job : plan.jobs) {
        if (const auto& page = pages.at(job.item))
            m_pages->record_sent_page(*page, owner, request->draw_id, request->items[job.item].giver_email,
                                      job.row.receipt);
        plan.delivered[job.item] = m_queue.send(job.row, compose(job.item, job.row), job.fresh);
    }
    // The same e-mail claimed by a concurrent request or another instance: its outcome is this
    // one's.
    for (const auto& [item, id] : plan.waits)
        plan.delivered[item] =
            m_queue.await(owner, key, request->items[item].giver_email, id,
                          [&, item = item](const mail_row& row) { return compose(item, row); });
    return sending_answer(*request, plan.delivered);
}

}  // namespace hottelune::service
