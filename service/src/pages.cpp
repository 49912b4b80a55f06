// SPDX-License-Identifier: MIT
#include "pages.hpp"

#include "clients.hpp"
#include "entry_rules.hpp"
#include "mail.hpp"
#include "payload_key.hpp"
#include "server.hpp"

#include <openssl/crypto.h>
#include <sodium.h>

#include <algorithm>
#include <regex>

namespace hottelune::service {
namespace {

using nlohmann::json;

// An id holds 16 bytes; base64url without padding writes every 3 bytes as 4 characters, so 16
// bytes give ceil(64/3) = 22 characters. A secret holds 32 bytes, which gives ceil(128/3) = 43
// characters.
constexpr std::size_t id_length = 22;      // 128 bits in base64url
constexpr std::size_t secret_length = 43;  // 256 bits in base64url

// This accepts only the URL-safe alphabet, with no '=' padding. An empty string passes vacuously,
// so every caller also checks a length.
bool base64url(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// An id, a key or a write secret as the page and the application make them: base64url of their
// exact length, so that nothing else is ever looked up, stored or written into a link.
std::optional<std::string> token(const json& object, const char* name, std::size_t length) {
    // A missing member and a non-string member both give nothing, so the caller answers either one
    // with a plain invalid.
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (text.size() != length || !base64url(text)) return std::nullopt;
    return text;
}

// A sealed text: base64url only, so that nothing readable is ever stored by mistake.
std::optional<std::string> sealed(const json& object, const char* name, std::size_t max) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    // The length must be between 1 and max. A base64url text of the right alphabet is still
    // accepted whatever it decodes to.
    if (text.empty() || text.size() > max || !base64url(text)) return std::nullopt;
    return text;
}

std::optional<json> parse_object(const std::string& body) {
    // Parsing runs with exceptions off, so malformed JSON comes back discarded instead of
    // throwing. Valid JSON that is not an object, such as an array or a number, is refused as
    // well.
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

json_answer invalid() { return failure(contract::errors::invalid); }

// The organizer's requests name their draw (and may name the device) as a sending does: ids
// without an invisible character, within the contract's lengths.
bool names_a_draw(const json& body) {
    // A missing key is accepted only when it is not required. A present key must be a non-empty
    // string of at most limit code points and pass is_identifier. The code-point count means a
    // multi-byte character counts once against the limit.
    const auto identifier = [&](const char* key, std::size_t limit, bool required) {
        const auto found = body.find(key);
        if (found == body.end()) return !required;
        if (!found->is_string()) return false;
        const auto& text = found->get_ref<const std::string&>();
        return !text.empty() && code_point_count(text) <= limit && is_identifier(text);
    };
    return identifier("drawId", contract::draw_id_length, true) &&
           identifier("deviceId", contract::device_id_length, false);
}
json_answer too_large() { return failure(contract::errors::too_large); }

// The sizes are compared first because CRYPTO_memcmp needs equal lengths. The byte comparison then
// takes the same time wherever the first difference lies.
bool same_digest(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex needs room for 2*size digits plus a terminating NUL, which is then popped. A
    // 32-byte mac gives 65 bytes, then 64 hex digits.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

constexpr const char* html_type = "text/html; charset=utf-8";

// The title is escaped, but content goes in as is, so callers pass only fixed markup. The policy
// permits the inline body style and a form that posts back to the same origin, as the stop page's
// form does.
http_response html(int status, const std::string& title, const std::string& content) {
    return http_response{
        status,
        html_type,
        "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\"><title>" +
            escape_html(title) +
            "</title></head>\n<body style=\"font-family:sans-serif;max-width:36em;margin:3em auto\">\n" +
            content + "\n</body></html>\n",
        {{"Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
          "frame-ancestors 'none'; base-uri 'none'"},
         {"Referrer-Policy", "no-referrer"},
         {"Cache-Control", "no-store"},
         {"X-Robots-Tag", "noindex"}}};
}

// Any kind other than "list" or "question", including "answer", gets the reply sentence.
std::string notification_sentence(const std::string& kind) {
    if (kind == "list") return "La personne que tu gâtes a mis à jour sa liste d'idées.";
    if (kind == "question") return "Ton Père Noël secret t'a posé une question.";
    return "La personne que tu gâtes t'a répondu.";
}

}  // namespace

bool is_page_token(const std::string& text, const std::string& kind) {
    // Any kind other than "id" is measured as a 43-character secret.
    return text.size() == (kind == "id" ? id_length : secret_length) && base64url(text);
}

page_service::page_service(draw_service& service) : m_service(service) {}

page_service::~page_service() {
    // The derived stop key is wiped before its memory is released.
    if (!m_stop_key.empty()) sodium_memzero(m_stop_key.data(), m_stop_key.size());
}

page_store& page_service::store() {
    // The store opens lazily on first use, under the mutex so two threads cannot open it twice.
    // The reference returned is then used outside the lock.
    std::lock_guard lock(m_mutex);
    if (!m_store) {
        const auto& settings = m_service.m_settings;
        m_store = open_page_store(settings.database.string(),
                                  database_login{settings.database_username, settings.database_password});
    }
    return *m_store;
}

bool page_service::admitted(const std::string& subject, int limit) {
    // This is a sliding count per subject over window_ms. With the default limits, that is 30
    // requests per page and 300 per client each minute.
    return m_service.m_rules.admitted(subject, m_service.m_clock(), limits.window_ms, limit);
}

// Counted per page or id, then per client: a client that tries ids at random runs out of its own
// count, and one page read by many clients at once runs out of the page's.
std::optional<json_answer> page_service::limited(const std::string& id, const std::string& client) {
    // The client is counted first. An empty client skips that count, leaving only the per-id one.
    if (!client.empty() && !admitted("page client " + client, limits.per_client))
        return failure(contract::errors::rate_limited);
    if (!admitted("page " + id, limits.per_id)) return failure(contract::errors::rate_limited);
    return std::nullopt;
}

std::optional<json_answer> page_service::known_page(const std::string& raw, const std::string& client,
                                                    std::optional<page_row>& page) {
    // The raw size is checked before parsing, so an oversized body is never parsed.
    if (raw.size() > limits.body_bytes) return too_large();
    const auto body = parse_object(raw);
    if (!body) return invalid();
    const auto id = token(*body, "page", id_length);
    if (!id) return invalid();
    // Rate counting comes after the id is well formed, so malformed bodies are not charged to any
    // id.
    if (auto refused = limited(*id, client)) return refused;
    page = store().page(*id);
    if (!page) return failure(contract::errors::not_found);
    // An id that exists but is retired or closed gets a distinct error, not not_found.
    if (page->state != "active") return failure(contract::errors::retired);
    return std::nullopt;
}

json_answer page_service::opened(const std::string& raw, const std::string& client) {
    std::optional<page_row> page;
    if (auto refused = known_page(raw, client, page)) return *refused;
    // The open is recorded before the list is read, so the answer already includes this open.
    store().add_open(page->page_id, m_service.m_clock());
    auto opens = store().opens(page->page_id);
    // This keeps only the last opens_shown entries in the order the store returns them. For
    // example, 130 opens with a limit of 100 erases the first 30.
    if (opens.size() > limits.opens_shown)
        opens.erase(opens.begin(), opens.end() - static_cast<std::ptrdiff_t>(limits.opens_shown));
    return json_answer{200, json{{"opens", opens}}};
}

json_answer page_service::receipt(const std::string& raw, const std::string& client) {
    std::optional<page_row> page;
    if (auto refused = known_page(raw, client, page)) return *refused;
    // The receipt of the latest e-mail sent for the page, as its button would confirm it.
    if (!m_service.confirm_receipt(page->receipt)) return failure(contract::errors::not_found);
    return json_answer{200, json::object()};
}

json_answer page_service::blob_get(const std::string& raw, const std::string& client) {
    if (raw.size() > limits.body_bytes) return too_large();
    const auto body = parse_object(raw);
    if (!body) return invalid();
    // Reading needs only the id; no write secret is asked for.
    const auto id = token(*body, "id", id_length);
    if (!id) return invalid();
    if (auto refused = limited(*id, client)) return *refused;
    const auto blob = store().blob(*id);
    // Nothing written yet reads as nothing, as does a thread's id: an id tells nothing of what it is.
    if (!blob || blob->kind != "blob" || !blob->data)
        return json_answer{200, json{{"data", nullptr}, {"savedAt", nullptr}}};
    return json_answer{200, json{{"data", *blob->data}, {"savedAt", blob->saved_ms}}};
}

json_answer page_service::blob_put(const std::string& raw, const std::string& client) {
    if (raw.size() > limits.body_bytes) return too_large();
    const auto body = parse_object(raw);
    if (!body) return invalid();
    const auto id = token(*body, "id", id_length);
    const auto write = token(*body, "write", secret_length);
    const auto data_member = body->find("data");
    if (!id || !write || data_member == body->end() || !data_member->is_string()) return invalid();
    // The raw length is tested before sealed(). An oversized text therefore answers too_large,
    // while sealed() at the same maximum only catches an empty or non-base64url text.
    if (data_member->get_ref<const std::string&>().size() > limits.blob_bytes) return too_large();
    const auto data = sealed(*body, "data", limits.blob_bytes);
    std::optional<std::string> notify_id;
    if (body->contains("notify")) {
        // A notify member, if present, must be a well-formed id, or the whole write is refused.
        notify_id = token(*body, "notify", id_length);
        if (!notify_id) return invalid();
    }
    // A kind, if given, must be "list". It decides only whether a notification follows the write.
    if (body->contains("kind") && (*body)["kind"] != "list") return invalid();
    if (!data) return invalid();
    // Rate counting runs only after every field has been validated.
    if (auto refused = limited(*id, client)) return *refused;

    const std::int64_t now = m_service.m_clock();
    // Only the SHA-256 of the write secret is stored and compared, never the secret itself.
    const std::string digest = sha256_hex(*write);
    bool written = false;
    bool forbidden = false;
    store().transaction([&] {
        const auto existing = store().blob(*id);
        // The first writer claims the id with its digest. If the store refuses the claim, the
        // write is forbidden.
        if (!existing) {
            written = store().claim_blob(*id, blob_row{"blob", digest, *data, now});
            forbidden = !written;
            return;
        }
        // An id already claimed as a thread, or a different write secret, is refused. Reads and
        // writes thus use one id space but never cross kinds.
        forbidden = existing->kind != "blob" || !same_digest(existing->write_digest, digest);
        if (!forbidden) written = store().update_blob(*id, digest, *data, now);
    });
    // A matching secret whose update the store reports as not done is also answered forbidden.
    if (forbidden || !written) return failure(contract::errors::forbidden);
    // The notification goes out only after the transaction, and only for kind "list". A write with
    // notify but no kind notifies nobody.
    if (notify_id && body->value("kind", "") == "list") notify(*notify_id, "list");
    return json_answer{200, json{{"savedAt", now}}};
}

json_answer page_service::thread_get(const std::string& raw, const std::string& client) {
    if (raw.size() > limits.body_bytes) return too_large();
    const auto body = parse_object(raw);
    if (!body) return invalid();
    const auto id = token(*body, "id", id_length);
    if (!id) return invalid();
    if (auto refused = limited(*id, client)) return *refused;
    json messages = json::array();
    const auto claim = store().blob(*id);
    // Messages are listed only for a thread claim. A blob id or an unknown id gives an empty
    // array, as blob_get does for a thread.
    if (claim && claim->kind == "thread")
        for (const auto& message : store().messages(*id))
            messages.push_back({{"data", message.data}, {"at", message.at_ms}});
    return json_answer{200, json{{"messages", std::move(messages)}}};
}

json_answer page_service::thread_post(const std::string& raw, const std::string& client) {
    if (raw.size() > limits.body_bytes) return too_large();
    const auto body = parse_object(raw);
    if (!body) return invalid();
    const auto id = token(*body, "id", id_length);
    const auto write = token(*body, "write", secret_length);
    const auto data_member = body->find("data");
    const auto kind = body->find("kind");
    if (!id || !write || data_member == body->end() || !data_member->is_string()) return invalid();
    // Kind is required here and picks the notification sentence: "question" or "answer".
    if (kind == body->end() || (*kind != "question" && *kind != "answer")) return invalid();
    if (data_member->get_ref<const std::string&>().size() > limits.message_bytes) return too_large();
    const auto data = sealed(*body, "data", limits.message_bytes);
    std::optional<std::string> notify_id;
    if (body->contains("notify")) {
        notify_id = token(*body, "notify", id_length);
        if (!notify_id) return invalid();
    }
    if (!data) return invalid();
    if (auto refused = limited(*id, client)) return *refused;

    const std::int64_t now = m_service.m_clock();
    const std::string digest = sha256_hex(*write);
    std::optional<json_answer> refusal;
    store().transaction([&] {
        // Cleared on entry so that, should the transaction run the body more than once, only the
        // last run's outcome counts.
        refusal.reset();
        auto claim = store().blob(*id);
        if (!claim) {
            // The first post claims the id as a thread under the poster's digest. Later posts must
            // present the same write secret.
            if (!store().claim_blob(*id, blob_row{"thread", digest, std::nullopt, now})) {
                refusal = failure(contract::errors::forbidden);
                return;
            }
            // After a fresh claim, the local row stands in for a second read. It then passes the
            // same kind and digest check below.
            claim = blob_row{"thread", digest, std::nullopt, now};
        }
        if (claim->kind != "thread" || !same_digest(claim->write_digest, digest)) {
            refusal = failure(contract::errors::forbidden);
            return;
        }
        // The current count doubles as the new message's index. With the limit of 200, indices run
        // from 0 to 199 and the 201st post answers too_large.
        const std::int64_t count = store().message_count(*id);
        if (count >= limits.thread_messages) {
            refusal = too_large();
            return;
        }
        store().add_message(*id, count, thread_message{*data, now});
    });
    if (refusal) return *refusal;
    // The notify id and kind come from the request, but the e-mail goes only to the address the
    // store hands back for that channel.
    if (notify_id) notify(*notify_id, kind->get<std::string>());
    return json_answer{200, json{{"at", now}}};
}

void page_service::notify(const std::string& notify_id, const std::string& kind) {
    const std::int64_t now = m_service.m_clock();
    // An empty result means no e-mail is sent. The gap of one hour by default is passed so the
    // store allows one notification per channel and kind within it.
    const auto address = store().take_notification(notify_id, kind, now, limits.notify_gap_ms);
    if (!address) return;
    const auto& settings = m_service.m_settings;
    const std::string stop = stop_link(notify_id);
    mail_message mail;
    mail.from_name = "Hottelune";
    mail.from_address = settings.from_address;
    mail.to_address = *address;
    mail.subject = "Du nouveau sur ta page du tirage";
    mail.text = notification_sentence(kind) +
                "\n\nOuvre ta page du tirage avec le lien de ton email du tirage.\n\n" +
                "Ne plus recevoir ces notifications : " + stop + "\n";
    mail.html = "<!doctype html>\n<html lang=\"fr\"><body style=\"font-family:sans-serif\">\n<p>" +
                escape_html(notification_sentence(kind)) +
                "</p>\n<p>Ouvre ta page du tirage avec le lien de ton email du tirage.</p>\n<p><a href=\"" +
                escape_html(stop) + "\">Ne plus recevoir ces notifications</a></p>\n</body></html>\n";
    mail.date_ms = now;
    // The message id is drawn from the draw service's generator at the same instant as the date.
    mail.message_id = m_service.m_message_ids.next(now);
    // Into the queue of e-mails, sealed as every queued message, unclaimed: the next turn of any
    // instance sends it. Nothing of it names the channel's page, list or thread.
    mail_row row;
    // The row carries a synthetic draw id and a random receipt, so it fits the mail queue's shape
    // without naming any draw.
    row.draw_id = "notification/" + random_hex(8);
    row.participant = *address;
    row.message_id = mail.message_id;
    row.receipt = random_hex(16);
    row.created_ms = now;
    row.payload = render_message(mail);
    // The row goes into the draw service's own store, not the page store. This queues it with the
    // draw e-mails.
    m_service.m_store->add_mail(row);
}

std::string page_service::stop_mac(const std::string& notify_id) {
    {
        std::lock_guard lock(m_mutex);
        // The stop key is derived once, lazily and under the mutex. It is an HMAC-SHA256 of a
        // fixed purpose string under the payload key, and the payload key copy is wiped right
        // after.
        if (m_stop_key.empty()) {
            auto key = payload_key_for(m_service.m_settings);
            // If the payload key is missing, this throws store_error. For a /n/ path, serve()
            // turns that into an HTML 503 page.
            if (!key) throw store_error(key.error());
            // A key of its own, derived from the payload key, so that a mac tells nothing of it.
            static constexpr std::string_view purpose = "hottelune notification stop links";
            m_stop_key.assign(crypto_auth_hmacsha256_BYTES, '\0');
            crypto_auth_hmacsha256(reinterpret_cast<unsigned char*>(m_stop_key.data()),
                                   reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(),
                                   reinterpret_cast<const unsigned char*>(key.value().data()));
            sodium_memzero(key.value().data(), key.value().size());
        }
    }
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    // The mac covers the notify id alone. Only the server's key can produce it, so a link cannot
    // be forged for another channel.
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(notify_id.data()), notify_id.size(),
                           reinterpret_cast<const unsigned char*>(m_stop_key.data()));
    return hex(mac, sizeof mac);
}

std::string page_service::stop_link(const std::string& notify_id) {
    // The link has the form <public url>/n/<22-character id>?s=<64 hex digits>.
    return m_service.public_url() + "/n/" + notify_id + "?s=" + stop_mac(notify_id);
}

http_response page_service::stop_page(const http_request& request, const std::string& notify_id) {
    std::string mac;
    // The query must start exactly with "s=". Anything else leaves mac empty, which never matches
    // the 64-digit expected value.
    if (request.query.rfind("s=", 0) == 0) mac = request.query.substr(2);
    const std::string expected = stop_mac(notify_id);
    if (!same_digest(mac, expected)) return html(404, "Lien inconnu", "<p>Ce lien n'est pas valable.</p>");
    // A GET only shows a confirmation form. The channel is stopped only by the POST that form
    // sends, so merely fetching the link stops nothing.
    if (request.method == "GET")
        return html(
            200, "Ne plus recevoir ces notifications",
            "<p>Tu ne recevras plus d'email quand ta page du tirage change. Ta page reste la même.</p>\n"
            "<form method=\"post\"><button type=\"submit\">Ne plus recevoir ces "
            "notifications</button></form>");
    if (request.method == "POST") {
        store().stop_channel(notify_id);
        return html(200, "C'est noté", "<p>C'est noté : tu ne recevras plus ces notifications.</p>");
    }
    // Other methods on a valid link get a generic not-found page.
    return html(404, "Page introuvable", "<p>Cette page n'existe pas.</p>");
}

json_answer page_service::retire(const std::string& raw, const std::string& authorization) {
    const std::int64_t now = m_service.m_clock();
    // The bearer token must name a known organizer at this instant. The rate count is then kept
    // per organizer e-mail, shared with replace.
    const auto organizer = m_service.m_rules.token_organizer(authorization, now);
    if (!organizer) return failure(contract::errors::organizer_unknown);
    if (!m_service.m_rules.admitted("pages " + organizer->email, now))
        return failure(contract::errors::rate_limited);
    const auto body = parse_object(raw);
    if (!body || !names_a_draw(*body)) return invalid();
    const auto reason = (*body)["reason"];
    // Only these two reasons are accepted. replace() uses the third state, "replaced", itself.
    if (reason != "left" && reason != "redrawn") return invalid();
    const auto listed = body->find("pages");
    // The list must be a non-empty array no longer than the configured maximum number of
    // participants.
    if (listed == body->end() || !listed->is_array() || listed->empty() ||
        listed->size() > static_cast<std::size_t>(m_service.m_settings.max_participants))
        return invalid();
    std::vector<std::string> pages;
    for (const auto& page : *listed) {
        // If any entry is malformed, the whole request is refused before anything is retired.
        if (!page.is_string() || page.get_ref<const std::string&>().size() != id_length ||
            !base64url(page.get<std::string>()))
            return invalid();
        pages.push_back(page.get<std::string>());
    }
    // drawId was already checked as a string by names_a_draw.
    const std::string draw_id = (*body)["drawId"];
    // Only the organizer's active pages of the draw: another's, or an unknown id, is left as it is.
    store().transaction([&] {
        // All listed pages are retired in one transaction.
        for (const auto& page : pages) store().retire_page(organizer->email, draw_id, page, reason);
    });
    return json_answer{200, json::object()};
}

json_answer page_service::replace(const std::string& raw, const std::string& authorization) {
    const std::int64_t now = m_service.m_clock();
    const auto organizer = m_service.m_rules.token_organizer(authorization, now);
    if (!organizer) return failure(contract::errors::organizer_unknown);
    if (!m_service.m_rules.admitted("pages " + organizer->email, now))
        return failure(contract::errors::rate_limited);
    const auto body = parse_object(raw);
    // The new page must be an object carrying an id and a sealed card.
    if (!body || !names_a_draw(*body) || !(*body)["page"].is_object()) return invalid();
    const auto old_id = token(*body, "old", id_length);
    const auto new_id = token((*body)["page"], "id", id_length);
    const auto card = sealed((*body)["page"], "card", limits.card_bytes);
    // The old and new ids must differ; otherwise the page would retire itself.
    if (!old_id || !new_id || !card || *old_id == *new_id) return invalid();
    const std::string draw_id = (*body)["drawId"];
    std::optional<json_answer> refusal;
    store().transaction([&] {
        refusal.reset();
        const auto old = store().page(*old_id);
        // Another organizer's page, or one from another draw, answers not_found just as an unknown
        // id does. Its existence is not revealed.
        if (!old || old->organizer != organizer->email || old->draw_id != draw_id) {
            refusal = failure(contract::errors::not_found);
            return;
        }
        if (old->state != "active") {
            refusal = failure(contract::errors::retired);
            return;
        }
        // A new id that is already taken, in any state, is refused as invalid.
        if (store().page(*new_id)) {
            refusal = invalid();
            return;
        }
        // The new link confirms the same e-mail's receipt; its opens start afresh.
        store().put_page(page_row{*new_id, old->organizer, old->draw_id, "active", *card, old->receipt, now});
        // The new page is written before the old is retired, both inside the same transaction.
        store().retire_page(old->organizer, old->draw_id, *old_id, "replaced");
    });
    if (refusal) return *refusal;
    return json_answer{200, json::object()};
}

std::optional<page_view> page_service::view(const std::string& page_id) {
    // The format is checked before any lookup, so malformed ids never reach the store.
    if (page_id.size() != id_length || !base64url(page_id)) return std::nullopt;
    const auto page = store().page(page_id);
    if (!page) return std::nullopt;
    // A retired link shows why, never the card: it may be in the hands of the wrong person.
    // A closed page shows its sentence, never its card.
    if (page->state != "active") return page_view{page->state, {}};
    return page_view{page->state, page->card};
}

bool page_service::take_sent_pages(json& body, const std::string& organizer,
                                   std::vector<std::optional<sent_page>>& out) {
    out.clear();
    const auto items = body.find("items");
    // out stays empty when items is missing or not an array. The caller's own parse of the send is
    // left to refuse such a body.
    if (items == body.end() || !items->is_array()) return true;  // the sending's own reading refuses it
    const auto draw_id = body.find("drawId");
    for (auto& item : *items) {
        if (!item.is_object() || !item.contains("page")) {
            // An empty slot keeps out aligned one-to-one with items.
            out.emplace_back();
            continue;
        }
        // The page is copied before it is erased from the item, which lets the rest of the item
        // parse as it did without pages.
        const json page = item["page"];
        item.erase("page");
        if (!page.is_object()) return false;
        sent_page read;
        const auto id = token(page, "id", id_length);
        const auto key = token(page, "key", secret_length);
        const auto card = sealed(page, "card", limits.card_bytes);
        // All four tokens are required; one bad field fails the whole body.
        const auto notify_id = token(page, "notify", id_length);
        if (!id || !key || !card || !notify_id) return false;
        read.id = *id;
        read.key = *key;
        read.card = *card;
        read.notify = *notify_id;
        if (page.contains("notifyUntil")) {
            // notifyUntil, when present, must be an integer. A float or a string refuses the body.
            if (!page["notifyUntil"].is_number_integer()) return false;
            read.notify_until = page["notifyUntil"].get<std::int64_t>();
        }
        // A page id names one page of one organizer's draw: another's is never rewritten.
        const auto existing = store().page(read.id);
        // A reused page id is allowed only for the same organizer and the same string drawId. A
        // missing drawId cannot match an existing page.
        if (existing && (existing->organizer != organizer || draw_id == body.end() || !draw_id->is_string() ||
                         existing->draw_id != draw_id->get<std::string>()))
            return false;
        out.push_back(std::move(read));
    }
    return true;
}

std::string page_service::page_link(const sent_page& page) const {
    // The key in the fragment, which browsers never send to a server.
    return m_service.public_url() + "/p/" + page.id + "#" + page.key;
}

void page_service::record_sent_page(const sent_page& page, const std::string& organizer,
                                    const std::string& draw_id, const std::string& holder_address,
                                    const std::string& receipt) {
    const std::int64_t now = m_service.m_clock();
    store().transaction([&] {
        // The page row and its holder's channel are written together, so neither exists without
        // the other.
        store().put_page(page_row{page.id, organizer, draw_id, "active", page.card, receipt, now});
        store().put_channel(page.notify, holder_address,
                            page.notify_until.value_or(now + limits.notify_default_ms));
    });
}

std::optional<http_response> page_service::serve(const http_request& request) {
    // regex_match must cover the whole path, so /n/ with exactly 22 base64url characters and
    // nothing after it. The query is kept apart in request.query.
    static const std::regex stop("/n/([A-Za-z0-9_-]{22})");
    std::smatch found;
    try {
        if (std::regex_match(request.path, found, stop)) return stop_page(request, found[1]);
        if (request.path.rfind("/api/pages/", 0) != 0) return std::nullopt;
        // Every page operation is a POST; any other method answers not_found.
        if (request.method != "POST") return json_response(failure(contract::errors::not_found));
        const auto& settings = m_service.m_settings;
        // The configured proxy header is lower-cased before it is looked up. Without one, only the
        // peer address identifies the client.
        const std::string forwarded = settings.proxy_header.empty() ? std::string() : [&] {
            std::string name = settings.proxy_header;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return request.header(name);
        }();
        const std::string client =
            client_of(request_address(request.peer, forwarded, settings.trusted_proxies));
        // The operation is whatever follows /api/pages/, such as "blob/put".
        const std::string operation = request.path.substr(std::string("/api/pages/").size());
        json_answer answer;
        if (operation == "opened")
            answer = opened(request.body, client);
        else if (operation == "receipt")
            answer = receipt(request.body, client);
        else if (operation == "blob/get")
            answer = blob_get(request.body, client);
        else if (operation == "blob/put")
            answer = blob_put(request.body, client);
        else if (operation == "thread/get")
            answer = thread_get(request.body, client);
        else if (operation == "thread/post")
            answer = thread_post(request.body, client);
        else
            answer = failure(contract::errors::not_found);
        http_response response = json_response(answer);
        // no-store is added to every JSON answer of the page traffic, errors included.
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    } catch (const store_error&) {
        // The database is away: nothing was decided, the request may be made again.
        if (request.path.rfind("/n/", 0) == 0)
            return html(503, "Service indisponible",
                        "<p>Le service est momentanément indisponible. Réessaie dans quelques minutes.</p>");
        return json_response(failure(contract::errors::server));
    }
}

}  // namespace hottelune::service
