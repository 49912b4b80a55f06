// SPDX-License-Identifier: MIT
// The participants' pages on the service's side: the page's own operations (opened, receipt, the
// sealed lists, marks and threads), the organizer's (retire, replace, the page of a sent e-mail),
// the notification e-mails and the link that stops them. The service stores sealed texts under
// random ids and never sees a key but in the draw e-mail's link while it sends it.
#pragma once

#include "contract.hpp"
#include "http_server.hpp"
#include "page_front.hpp"
#include "page_store.hpp"
#include "service.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hottelune::service {

/**
 * True for an id ("id": 128 bits) or a key or write secret ("secret": 256 bits) as the page and
 * the application make them: base64url without padding, of exactly that length.
 */
bool is_page_token(const std::string& text, const std::string& kind);

/** The page member of a send item, read before the e-mails are recorded. */
struct sent_page {
    std::string id, key, card, notify;
    std::optional<std::int64_t> notify_until;
};

/** The limits of the page traffic, per page or id and per client address, and of what it stores. */
struct page_limits {
    std::size_t body_bytes = 32 * 1024;
    std::size_t blob_bytes = contract::page_blob_length;        // a sealed list or marks
    std::size_t message_bytes = contract::page_message_length;  // a sealed message
    std::size_t card_bytes = contract::page_card_length;        // a sealed card
    std::int64_t thread_messages = 200;
    std::size_t opens_shown = 100;  // the latest opens answered
    int per_id = 30;                // requests per page or id and window
    int per_client = 300;           // requests per client address and window
    std::int64_t window_ms = 60'000;
    std::int64_t notify_gap_ms = 3'600'000;  // one notification per channel and kind within it
    std::int64_t notify_default_ms = 60LL * 24 * 3'600'000;  // without notifyUntil: after the sending
};

class page_service {
public:
    explicit page_service(draw_service& service);
    ~page_service();
    page_service(const page_service&) = delete;
    page_service& operator=(const page_service&) = delete;

    /** The page's operations; client as client_of gives it (empty: not counted per client). */
    json_answer opened(const std::string& body, const std::string& client);
    json_answer receipt(const std::string& body, const std::string& client);
    json_answer blob_get(const std::string& body, const std::string& client);
    json_answer blob_put(const std::string& body, const std::string& client);
    json_answer thread_get(const std::string& body, const std::string& client);
    json_answer thread_post(const std::string& body, const std::string& client);

    /** The organizer's, with the bearer token of the organizer who sent the draw. */
    json_answer retire(const std::string& body, const std::string& authorization);
    json_answer replace(const std::string& body, const std::string& authorization);

    /** For GET /p/<id>: nothing for an unknown id. Counts nothing (link previews fetch it). */
    std::optional<page_view> view(const std::string& page_id);

    /**
     * The paths of the page traffic (under /api/pages/, and /n/<notifyId>), answered apart from the
     * application's (no CORS: the page calls its own origin); nothing for another path.
     */
    std::optional<http_response> serve(const http_request& request);

    /**
     * The send items' pages, read from the request body (an item's `page` member is taken out
     * of it, so that the rest is read as before): one per item, nothing for an item without one.
     * False when a page is malformed or its id is another organizer's or draw's.
     */
    bool take_sent_pages(nlohmann::json& body, const std::string& organizer,
                         std::vector<std::optional<sent_page>>& out);
    /** The link of a draw e-mail to its page. */
    std::string page_link(const sent_page& page) const;
    /** Records the page and its holder's channel before its e-mail leaves; its receipt is the e-mail's. */
    void record_sent_page(const sent_page& page, const std::string& organizer, const std::string& draw_id,
                          const std::string& holder_address, const std::string& receipt);

    /** The stop link of a channel, and whether a mac is the channel's. */
    std::string stop_mac(const std::string& notify_id);
    std::string stop_link(const std::string& notify_id);

    page_limits limits;

private:
    page_store& store();
    bool admitted(const std::string& subject, int limit);
    std::optional<json_answer> limited(const std::string& id, const std::string& client);
    /** Queues the notification of the kind to the channel, within its limits; names nobody. */
    void notify(const std::string& notify_id, const std::string& kind);
    std::optional<json_answer> known_page(const std::string& body, const std::string& client,
                                          std::optional<page_row>& page);
    http_response stop_page(const http_request& request, const std::string& notify_id);

    draw_service& m_service;
    std::mutex m_mutex;
    std::unique_ptr<page_store> m_store;  // opened at its first use
    std::string m_stop_key;               // derived from the payload key, for the stop links' macs
};

}  // namespace hottelune::service
