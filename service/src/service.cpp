// SPDX-License-Identifier: MIT
#include "service.hpp"

#include "entry_rules.hpp"
#include "mail.hpp"
#include "pages.hpp"
#include "payload_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hottelune::service {
namespace {

using nlohmann::json;

constexpr std::int64_t hour_ms = 60 * 60 * 1000;
constexpr std::int64_t day_ms = 24 * hour_ms;

std::string trim(const std::string& text) { return trim_white_space(text); }

// Parses a request body that must be a JSON object. Invalid UTF-8 and malformed JSON are
// refused by the parser itself; nothing throws.
std::optional<json> parse_object(const std::string& body) {
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// A text member of at most max characters; with required_text, also not blank.
std::optional<std::string> text(const json& object, const char* key, std::size_t max,
                                bool required_text = false) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const auto& value = found->get_ref<const std::string&>();
    if (code_point_count(value) > max) return std::nullopt;
    if (required_text && trim(value).empty()) return std::nullopt;
    return value;
}

std::optional<std::string> address(const json& object, const char* key) {
    auto value = text(object, key, contract::address_length);
    if (!value || !is_mail_address(*value)) return std::nullopt;
    return lower_address(*value);
}

// An organizer's name: it is written into e-mails, so a line break or a NUL is refused
// rather than passed on.
std::optional<std::string> sender_name(const json& object, const char* key, bool required_text) {
    auto value = text(object, key, contract::organizer_name_length, required_text);
    if (value && value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    return value;
}

// The mailbox an address reaches: "rate+1@exemple.fr" and "rate+2@exemple.fr" are both
// "rate@exemple.fr", and are counted as one.
std::string mailbox_of(const std::string& address) {
    const auto at = address.rfind('@');
    const auto plus = address.find('+');
    if (at == std::string::npos || plus == std::string::npos || plus == 0 || plus > at) return address;
    return address.substr(0, plus) + address.substr(at);
}

json_answer invalid() { return failure(400, "INVALID"); }

std::string full_name(const std::string& first, const std::string& last) {
    return trim(trim(first) + " " + trim(last));
}

struct draw_item {
    std::string giver_first, giver_last, giver_email, receiver_first, receiver_last;
};

struct draw_request {
    std::string draw_id, organizer_name, group_name, budget, event_date, message;
    std::int64_t total = 0;
    bool resend = false;
    // A change of receivers after the draw: `resend` is the text "change" and `changeId` names
    // the change, so that a resumed change is not mailed twice.
    std::optional<std::string> change_id;
    std::vector<draw_item> items;
};

// The key of a change's e-mails among the rows of e-mails: apart from the draw's own, so that a
// change neither counts as a resend nor passes for an e-mail of the draw already sent.
std::string change_key(const std::string& draw_id, const std::string& change_id) {
    return draw_id + "/change/" + change_id;
}

// The wait after the failed attempts at sending an e-mail before the next one: ten seconds after
// the first, twice as long after each, at most a quarter of an hour, so that a relay back soon is
// used soon and one away for long is tried a few times an hour, not thousands of times a second.
std::int64_t retry_wait_ms(int failed_attempts) {
    constexpr std::int64_t first = 10'000;
    constexpr std::int64_t longest = 15 * 60'000;
    std::int64_t wait = first;
    for (int attempt = 1; attempt < failed_attempts && wait < longest; ++attempt) wait *= 2;
    return std::min(wait, longest);
}

// A change is the draw's request with `resend` "change" and a `changeId`; every other member
// keeps the shape the contract gives it.
bool fits_draw_request(const json& body) {
    const auto resend = body.find("resend");
    if (resend == body.end() || *resend != "change") return fits(contract::draw_send_request, body);
    json shaped = body;
    shaped["resend"] = false;
    return fits(contract::draw_send_request, shaped);
}

std::optional<draw_request> read_draw_request(const json& body, int batch_size) {
    if (!fits_draw_request(body)) return std::nullopt;
    draw_request request;
    const auto draw_id = text(body, "drawId", contract::draw_id_length, true);
    const auto device_id = text(body, "deviceId", contract::device_id_length);
    const auto organizer_name = sender_name(body, "organizerName", false);
    const auto group_name = text(body, "groupName", contract::group_name_length);
    const auto total = body.find("total");
    const auto resend = body.find("resend");
    const auto options = body.find("options");
    const auto items = body.find("items");
    if (!draw_id || !device_id || !organizer_name || !group_name) return std::nullopt;
    if (total == body.end() || !total->is_number_integer()) return std::nullopt;
    // A service that knows only booleans refuses "change" as INVALID: a change is never mailed
    // by it as a misleading copy of the first e-mail.
    if (resend == body.end() || !(resend->is_boolean() || *resend == "change")) return std::nullopt;
    if (options == body.end() || !options->is_object()) return std::nullopt;
    if (items == body.end() || !items->is_array() || items->empty() ||
        items->size() > static_cast<std::size_t>(batch_size))
        return std::nullopt;
    const auto budget = text(*options, "budget", contract::budget_length);
    const auto event_date = text(*options, "eventDate", contract::event_date_length);
    const auto message = text(*options, "message", contract::message_length);
    if (!budget || !event_date || !message) return std::nullopt;

    request.draw_id = *draw_id;
    request.organizer_name = clean_name(*organizer_name);
    request.group_name = trim(*group_name);
    request.total = total->get<std::int64_t>();
    if (resend->is_boolean()) {
        request.resend = resend->get<bool>();
    } else {
        const auto change_id = text(body, "changeId", contract::draw_id_length, true);
        if (!change_id || !is_identifier(*change_id)) return std::nullopt;
        request.change_id = *change_id;
    }
    request.budget = trim(*budget);
    request.event_date = trim(*event_date);
    request.message = trim(*message);
    if (request.total < 1 || static_cast<std::size_t>(request.total) < items->size()) return std::nullopt;
    if (request.resend && items->size() != 1) return std::nullopt;

    std::set<std::string> givers;
    for (const auto& item : *items) {
        if (!item.is_object()) return std::nullopt;
        const auto giver = item.find("giver");
        const auto receiver = item.find("receiver");
        if (giver == item.end() || !giver->is_object() || receiver == item.end() || !receiver->is_object())
            return std::nullopt;
        const auto giver_first = text(*giver, "firstName", contract::name_length, true);
        const auto giver_last = text(*giver, "lastName", contract::name_length);
        const auto giver_email = address(*giver, "email");
        const auto receiver_first = text(*receiver, "firstName", contract::name_length, true);
        const auto receiver_last = text(*receiver, "lastName", contract::name_length);
        if (!giver_first || !giver_last || !giver_email || !receiver_first || !receiver_last)
            return std::nullopt;
        if (!givers.insert(*giver_email).second) return std::nullopt;
        // What a name shows in an e-mail: no direction override, no invisible character.
        request.items.push_back({clean_name(*giver_first), clean_name(*giver_last), *giver_email,
                                 clean_name(*receiver_first), clean_name(*receiver_last)});
    }
    return request;
}

// The sentence that opens a draw e-mail, or a change e-mail (the receiver named in an earlier one
// is no longer the right one), up to the receiver's name.
std::string opening(const draw_request& request, const std::string& sender, bool change,
                    const std::function<std::string(const std::string&)>& e) {
    std::string group;
    if (!request.group_name.empty()) group = " « " + e(request.group_name) + " »";
    if (!change)
        return e(sender) + " a organisé le tirage au sort de Noël" + group + ". Tu offres un cadeau à :";
    return "Le tirage au sort de Noël" + group + " organisé par " + e(sender) +
           " a changé, sans que personne ne voie qui offre à qui. Oublie le nom reçu dans l'email "
           "précédent : tu offres désormais un cadeau à :";
}

std::string draw_text(const draw_request& request, const draw_item& item, const std::string& sender,
                      const std::string& link, bool change, bool page = false) {
    std::string out = "Bonjour " + trim(item.giver_first) + ",\n\n";
    out += opening(request, sender, change, [](const std::string& t) { return t; });
    out += "\n\n    🎁 " + full_name(item.receiver_first, item.receiver_last) + "\n\n";
    if (!request.budget.empty()) out += "Budget conseillé : " + request.budget + "\n";
    if (!request.event_date.empty()) out += "Date de l'échange : " + french_date(request.event_date) + "\n";
    if (!request.message.empty()) out += "\nLe message de " + sender + " :\n" + request.message + "\n";
    if (page)
        out +=
            "\nTa page du tirage, pour confirmer à " + sender +
            " que tu as bien reçu cet email, écrire ta liste d'idées et poser tes questions en secret :\n" +
            link + "\n\n";
    else
        out += "\nConfirme à " + sender + " que tu as bien reçu cet email (le nom tiré reste secret) :\n" +
               link + "\n\n";
    out += "Chut, c'est un secret ! 🤫\nPour écrire à " + sender + ", réponds simplement à cet email.\n";
    return out;
}

std::string draw_html(const draw_request& request, const draw_item& item, const std::string& sender,
                      const std::string& link, bool change, bool page = false) {
    const auto e = [](const std::string& t) { return escape_html(t); };
    std::string out = "<!doctype html>\n<html lang=\"fr\"><body style=\"font-family:sans-serif\">\n";
    out += "<p>Bonjour " + e(trim(item.giver_first)) + ",</p>\n";
    out += "<p>" + opening(request, sender, change, e) + "</p>\n";
    out += "<p style=\"font-size:1.4em\">🎁 <strong>" + e(full_name(item.receiver_first, item.receiver_last)) +
           "</strong></p>\n<ul>\n";
    if (!request.budget.empty()) out += "<li>Budget conseillé : " + e(request.budget) + "</li>\n";
    if (!request.event_date.empty())
        out += "<li>Date de l'échange : " + e(french_date(request.event_date)) + "</li>\n";
    out += "</ul>\n";
    if (!request.message.empty())
        out += "<p>Le message de " + e(sender) + " :</p>\n<blockquote style=\"white-space:pre-wrap\">" +
               e(request.message) + "</blockquote>\n";
    out += "<p><a href=\"" + e(link) + "\">" +
           (page ? "Ouvrir ma page du tirage" : "J'ai bien reçu mon email") +
           "</a> (le nom tiré reste secret)</p>\n";
    out += "<p>Chut, c'est un secret ! 🤫 Pour écrire à " + e(sender) +
           ", réponds simplement à cet email.</p>\n</body></html>\n";
    return out;
}

}  // namespace

json_answer failure(int status, const std::string& code, nlohmann::json data) {
    json_answer answer{status, json::object()};
    answer.body["statusCode"] = status;
    answer.body["statusMessage"] = code;
    if (!data.is_null()) answer.body["data"] = std::move(data);
    return answer;
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("no cryptographic random source");
    std::string out;
    char digits[3];
    for (const unsigned char b : buffer) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::string random_code() {
    // 4294 × 10^6 is the largest multiple of 10^6 below 2^32: drawing below it keeps every code
    // equally likely.
    std::uint32_t value = 0;
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("no cryptographic random source");
    } while (value >= 4294000000U);
    char code[8];
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(value % 1000000U));
    return code;
}

namespace {

std::unique_ptr<mail_delivery> delivery_for(const service_settings& settings) {
    if (settings.smtp_url.empty()) return make_mailbox_delivery(settings.mailbox);
    smtp_settings smtp;
    smtp.url = settings.smtp_url;
    smtp.username = settings.smtp_username;
    smtp.password = settings.smtp_password;
    smtp.connections = std::max(1, settings.workers);
    // A claim must outlast the longest attempt to hand an e-mail over, or another instance could
    // take it over while it is still being sent.
    smtp.timeout = std::chrono::seconds(std::clamp(settings.lease_seconds / 2, 1, 30));
    auto made = make_smtp_delivery(smtp);
    // The constructor's failure: a service without its relay does not start.
    if (!made) throw std::runtime_error(made.error());
    return std::move(made).value();
}

std::string domain_of(const std::string& address) {
    const auto at = address.rfind('@');
    return at == std::string::npos ? "hottelune.localhost" : address.substr(at + 1);
}

std::string code_text(const std::string& name, const std::string& code, std::int64_t minutes) {
    return "Bonjour " + name + ",\n\nVoici votre code de vérification : " + code + "\n\n" +
           "Il est valable " + std::to_string(minutes) + " minutes. " +
           "Saisissez-le dans Hottelune pour que les emails du tirage partent à votre nom.\n\n" +
           "Si vous n'avez rien demandé, ignorez simplement cet email.\n";
}

std::string code_html(const std::string& name, const std::string& code, std::int64_t minutes) {
    return "<!doctype html>\n<html lang=\"fr\"><body style=\"font-family:sans-serif\">\n<p>Bonjour " +
           escape_html(name) + ",</p>\n<p>Voici votre code de vérification :</p>\n" +
           "<p style=\"font-size:1.6em;letter-spacing:0.2em\"><strong>" + code +
           "</strong></p>\n<p>Il est valable " + std::to_string(minutes) +
           " minutes. Saisissez-le dans Hottelune pour que les emails du tirage partent à votre nom.</p>\n" +
           "<p>Si vous n'avez rien demandé, ignorez simplement cet email.</p>\n</body></html>\n";
}

}  // namespace

draw_service::draw_service(service_settings settings, wall_clock clock, notice_sink notice)
    : draw_service(settings, std::move(clock), notice, open_sealed_store(settings, notice),
                   delivery_for(settings)) {}

draw_service::draw_service(service_settings settings, wall_clock clock, notice_sink notice,
                           std::unique_ptr<data_store> store, std::unique_ptr<mail_delivery> delivery)
    : m_settings(std::move(settings)),
      m_clock(std::move(clock)),
      m_notice(std::move(notice)),
      m_store(std::move(store)),
      m_delivery(std::move(delivery)),
      m_instance(random_hex(8)),
      m_pages(std::make_unique<page_service>(*this)) {
    // A database that no other process uses: every claim in it is of an earlier run of this
    // service, which stopped; its e-mails can be completed at once.
    if (!m_store->shared()) m_store->release_all_claims();
}

draw_service::~draw_service() {
    {
        std::lock_guard lock(m_unmarked_mutex);
        m_stopping = true;
    }
    m_unmarked_wake.notify_all();
    if (m_marker.joinable()) m_marker.join();
}

void draw_service::set_port(int port) {
    std::lock_guard lock(m_mutex);
    m_settings.port = port;
}

std::string draw_service::public_url() const {
    if (!m_settings.public_url.empty()) return m_settings.public_url;
    return "http://127.0.0.1:" + std::to_string(m_settings.port);
}

bool draw_service::admitted(const std::string& subject, std::int64_t now) {
    return admitted(subject, now, static_cast<std::int64_t>(m_settings.rate_window_seconds) * 1000,
                    m_settings.rate_limit);
}

bool draw_service::admitted(const std::string& subject, std::int64_t now, std::int64_t window_ms, int limit) {
    return m_store->admit_request(subject, now, window_ms, limit);
}

// Time first and a counter, so that the mailbox's files sort in the order of the e-mails.
std::string draw_service::new_message_id(std::int64_t now) {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%013lld.%06llu.", static_cast<long long>(now),
                  static_cast<unsigned long long>(++m_sequence % 1000000));
    return prefix + random_hex(8) + "@" + domain_of(m_settings.from_address);
}

json_answer draw_service::request_code(const std::string& raw, const std::string& client) {
    const auto body = parse_object(raw);
    if (!body || !fits(contract::organizer_code_request, *body)) return invalid();
    const auto name = sender_name(*body, "name", true);
    const auto email = address(*body, "email");
    const auto device_id = text(*body, "deviceId", contract::device_id_length);
    if (!name || !email || !device_id) return invalid();

    // Each code e-mail is counted three times, so that nobody can mail strangers through the
    // service: per mailbox (however its address is tagged), per client, and for the whole
    // service within the hour.
    const std::int64_t now = m_clock();
    if (!client.empty() && !admitted("code client " + client, now,
                                     static_cast<std::int64_t>(m_settings.client_code_window_seconds) * 1000,
                                     m_settings.client_code_limit))
        return failure(429, "RATE_LIMITED");
    if (!admitted("code " + mailbox_of(*email), now)) return failure(429, "RATE_LIMITED");
    if (!admitted("code hour", now, hour_ms, m_settings.hourly_code_limit))
        return failure(503, "SENDING_PAUSED");
    const std::string code = random_code();
    const std::string salt = random_hex(16);
    // Stored before it is mailed, so that it is there however fast the organizer types it.
    {
        std::lock_guard lock(m_mutex);
        m_store->put_code(*email,
                          code_row{salt, sha256_hex(salt + code),
                                   now + static_cast<std::int64_t>(m_settings.code_ttl_seconds) * 1000, 0});
    }
    const std::int64_t minutes = std::max(1, m_settings.code_ttl_seconds / 60);
    mail_message mail;
    mail.from_name = "Hottelune";
    mail.from_address = m_settings.from_address;
    mail.to_name = clean_name(*name);
    mail.to_address = *email;
    mail.subject = "Votre code de vérification Hottelune : " + code;
    mail.text = code_text(clean_name(*name), code, minutes);
    mail.html = code_html(clean_name(*name), code, minutes);
    mail.date_ms = now;
    mail.message_id = new_message_id(now);
    if (const auto handed =
            m_delivery->deliver({mail.message_id, m_settings.from_address, *email, render_message(mail)});
        !handed) {
        m_notice("MAIL_FAILED " + handed.error());
        std::lock_guard lock(m_mutex);
        m_store->remove_code(*email);
        return failure(502, "MAIL_FAILED");
    }
    // A person running the service locally types this code: the console is their mailbox. A
    // hosted service never shows it.
    if (m_delivery->local()) m_notice("CODE " + *email + " " + code);
    return json_answer{200, json{{"ok", true}}};
}

json_answer draw_service::verify(const std::string& raw) {
    const auto body = parse_object(raw);
    if (!body || !fits(contract::organizer_verify_request, *body)) return invalid();
    const auto email = address(*body, "email");
    const auto name = sender_name(*body, "name", true);
    const auto code = text(*body, "code", contract::code_length);
    const auto device_id = text(*body, "deviceId", contract::device_id_length);
    const auto device_name = text(*body, "deviceName", contract::device_name_length);
    if (!email || !name || !code || !device_id || !device_name) return invalid();

    const std::int64_t now = m_clock();
    if (!admitted("verify " + *email, now)) return failure(429, "RATE_LIMITED");
    std::lock_guard lock(m_mutex);
    // Each attempt is counted before its code is compared, in the database, so that guesses made
    // at once through every instance compare no more codes than the limit allows. No code, an
    // expired one or one tried too often reads as expired.
    const auto pending = m_store->count_code_attempt(*email, now, m_settings.code_attempts);
    if (!pending) return failure(410, "CODE_EXPIRED");
    const std::string given = sha256_hex(pending->salt + *code);
    if (given.size() != pending->digest.size() ||
        CRYPTO_memcmp(given.data(), pending->digest.data(), given.size()) != 0) {
        // The last attempt allowed: the code is withdrawn.
        if (pending->wrong_attempts >= m_settings.code_attempts) m_store->remove_code(*email);
        return failure(400, "CODE_INVALID");
    }
    const std::string token = random_hex(32);
    // Only the token's digest is kept: the token itself exists in the answer alone.
    m_store->transaction([&] {
        m_store->remove_code(*email);
        m_store->put_organizer(sha256_hex(token), organizer_row{*email, clean_name(*name)}, now);
    });
    return json_answer{200, json{{"name", clean_name(*name)}, {"email", *email}, {"token", token}}};
}

bool draw_service::deliver_claimed(const mail_row& row, const std::string& message, bool fresh) {
    // Already with the relay, only its record missing: sending it again would double it.
    if (awaiting_mark(row.id)) return true;
    const auto handed =
        m_delivery->deliver({row.message_id, m_settings.from_address, row.participant, message});
    const bool refused = !handed;
    // Tried again later, unless it is forgotten: once the wait after its attempts is over.
    const std::int64_t wait_ms = retry_wait_ms(row.attempts + 1);
    if (refused) {
        // Once per attempt: each attempt at an e-mail recorded earlier is followed by a wait.
        m_notice("MAIL_FAILED " + handed.error() +
                 (fresh ? std::string()
                        : " (" + row.message_id + ", attempt " + std::to_string(row.attempts + 1) +
                              ", next in " + std::to_string(wait_ms / 1000) + " s)"));
        ++m_failed;
    } else {
        ++m_sent;
    }
    // The store keeps itself consistent; not waiting for the other requests' decisions here keeps
    // short the moment between the relay's acceptance and its record, when a stop would make the
    // relay get the e-mail a second time.
    const std::int64_t done_ms = m_clock();
    try {
        if (!refused)
            m_store->mark_sent(row.id, done_ms);
        else if (fresh)
            m_store->remove_mail(row.id);
        else
            // It may have reached the relay before: it keeps its Message-ID and is tried again,
            // after a wait longer after each failed attempt.
            m_store->release_mail(row.id, done_ms + wait_ms, true);
    } catch (const store_error& error) {
        m_notice(std::string("STORE ") + error.what());
        // Sent, and the database away: recorded as soon as it is back. The claim keeps every
        // other instance from sending it meanwhile, and this one never sends it again. (A failed
        // one stays claimed, then is tried again under the same Message-ID.)
        if (!refused) keep_marking(row.id, done_ms);
    }
    return !refused;
}

void draw_service::keep_marking(std::int64_t id, std::int64_t sent_ms) {
    std::lock_guard lock(m_unmarked_mutex);
    m_unmarked.emplace_back(id, sent_ms);
    if (!m_marker.joinable()) m_marker = std::thread([this] { mark_pending(); });
    m_unmarked_wake.notify_all();
}

bool draw_service::awaiting_mark(std::int64_t id) {
    std::optional<std::int64_t> sent_ms;
    {
        std::lock_guard lock(m_unmarked_mutex);
        for (const auto& [unmarked, at] : m_unmarked)
            if (unmarked == id) sent_ms = at;
    }
    if (!sent_ms) return false;
    try {
        m_store->mark_sent(id, *sent_ms);
        forget_unmarked({id});
    } catch (const store_error&) {
        // Still away: the marking thread goes on trying.
    }
    return true;
}

void draw_service::forget_unmarked(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(m_unmarked_mutex);
    std::erase_if(m_unmarked, [&](const auto& unmarked) {
        return std::find(ids.begin(), ids.end(), unmarked.first) != ids.end();
    });
}

void draw_service::mark_pending() {
    // Soon after the database is back: the claims of these e-mails run for a lease only, after
    // which another instance would send them again.
    constexpr std::chrono::milliseconds first_pause(50), longest_pause(1000);
    auto pause = first_pause;
    while (true) {
        std::vector<std::pair<std::int64_t, std::int64_t>> pending;
        bool last = false;
        {
            std::unique_lock lock(m_unmarked_mutex);
            m_unmarked_wake.wait(lock, [this] { return m_stopping || !m_unmarked.empty(); });
            pending = m_unmarked;
            last = m_stopping;
        }
        // Tried without the lock: a database that does not answer must not hold up the requests.
        std::vector<std::int64_t> marked;
        for (const auto& [id, sent_ms] : pending) {
            try {
                m_store->mark_sent(id, sent_ms);
                marked.push_back(id);
            } catch (const store_error&) {
                break;  // still away
            }
        }
        forget_unmarked(marked);
        if (last) return;
        std::unique_lock lock(m_unmarked_mutex);
        if (m_unmarked.empty()) {
            pause = first_pause;
            continue;
        }
        m_unmarked_wake.wait_for(lock, pause, [this] { return m_stopping; });
        pause = std::min(pause * 2, longest_pause);
    }
}

bool draw_service::await_mail(const std::string& organizer, const std::string& draw_id,
                              const std::string& participant, std::int64_t mail_id,
                              const std::function<std::string(const mail_row&)>& compose) {
    // The claim ends when the other sending ends, or runs out when its instance stopped; either
    // way the wait is bounded by one claim and a little more.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lease_ms() + 2000);
    while (true) {
        std::optional<mail_row> row;
        bool claimed = false;
        {
            for (const auto& found : m_store->mails(organizer, draw_id, participant)) {
                if (found.sent_ms && found.id >= mail_id) return true;
                if (found.id == mail_id) row = found;
            }
            if (!row) return false;  // its sending failed and it was forgotten
            const std::int64_t now = m_clock();
            claimed = m_store->claim_mail(row->id, m_instance, now, now + lease_ms());
            // Nobody holds it and it cannot be claimed: its sending failed, and it waits for its
            // next attempt.
            if (!claimed && row->claimed_by.empty()) return false;
        }
        if (claimed) {
            ++m_retried;
            return deliver_claimed(*row, compose(*row), false);
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::size_t draw_service::resume_abandoned(const std::function<bool()>& stopping) {
    std::vector<mail_row> rows;
    {
        const std::int64_t now = m_clock();
        rows = m_store->take_over_mails(m_instance, now, now + lease_ms(), 20);
    }
    for (const auto& row : rows) {
        if (stopping && stopping()) {
            // Given back untried, so that another instance need not wait for the claim to run out.
            m_store->release_mail(row.id, m_clock(), false);
            continue;
        }
        ++m_takeovers;
        ++m_retried;
        deliver_claimed(row, row.payload, false);
    }
    return rows.size();
}

std::optional<removed_rows> draw_service::maintain() {
    std::lock_guard lock(m_mutex);
    const std::int64_t now = m_clock();
    if (!m_store->take_lease("maintenance", m_instance, now, now + lease_ms())) return std::nullopt;
    retention_cutoffs cutoffs;
    cutoffs.draws_ms = now - static_cast<std::int64_t>(m_settings.retention_days) * day_ms;
    cutoffs.codes_ms = now - day_ms;
    cutoffs.requests_ms = now - std::max<std::int64_t>(day_ms, m_settings.rate_window_seconds * 1000LL);
    cutoffs.organizers_ms = now - 365 * day_ms;
    return m_store->remove_old(cutoffs);
}

health_report draw_service::health() {
    health_report health;
    health.relay = !m_settings.smtp_url.empty() || !m_settings.mailbox.empty();
    try {
        const int version = m_store->schema_version();
        health.database = true;
        const int expected = m_store->shared() ? postgres_schema_version() : sqlite_schema_version();
        health.schema = version == expected;
        if (!health.schema) health.detail = "schema " + std::to_string(version);
    } catch (const store_error& error) {
        health.detail = error.what();
    }
    return health;
}

mail_counts draw_service::counts() const {
    return mail_counts{m_recorded.load(), m_sent.load(), m_failed.load(), m_retried.load(),
                       m_takeovers.load()};
}

queue_state draw_service::queue() { return m_store->queue(); }

std::optional<organizer_row> draw_service::token_organizer(const std::string& authorization,
                                                           std::int64_t now) {
    static constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() <= scheme.size() || authorization.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    const std::string digest = sha256_hex(authorization.substr(scheme.size()));
    auto organizer = m_store->organizer(digest);
    // Organizers not seen for a year are deleted; once a day is precise enough for that.
    if (organizer && now - organizer->seen_ms > day_ms) m_store->organizer_seen(digest, now);
    return organizer;
}

json_answer draw_service::send(const std::string& raw, const std::string& authorization) {
    const std::int64_t now = m_clock();
    const auto organizer = token_organizer(authorization, now);
    if (!organizer) return failure(401, "ORGANIZER_UNKNOWN");
    if (!admitted("send " + organizer->email, now)) return failure(429, "RATE_LIMITED");

    auto body = parse_object(raw);
    if (!body) return invalid();
    // The items' pages, taken out of the body, whose rest reads as before (pages.cpp).
    std::vector<std::optional<sent_page>> pages;
    if (!m_pages->take_sent_pages(*body, organizer->email, pages)) return invalid();
    const auto request = read_draw_request(*body, m_settings.batch_size);
    if (!request) return invalid();
    if (request->total > m_settings.max_participants)
        return failure(422, "GROUP_TOO_BIG", json{{"limit", m_settings.max_participants}});

    // Decided in one transaction: which items are already sent (a resumed sending whose answer
    // was lost), which complete an e-mail recorded earlier and not known to be sent, which are
    // new. Every new e-mail is recorded, claimed by this instance and rendered before it leaves,
    // and marked sent once handed over. The steps may run again when another instance's
    // transaction won a race: they start from nothing each time.
    const std::string sender = request->organizer_name.empty() ? organizer->name : request->organizer_name;
    // The rows of this request's e-mails: the draw's own, or the change's.
    const std::string key =
        request->change_id ? change_key(request->draw_id, *request->change_id) : request->draw_id;
    // Draw ids are the organizer's own: another organizer's same id names another draw.
    const std::string& owner = organizer->email;
    // Per item, whether its e-mail tells of a change: only a giver who already had the draw's
    // e-mail is told that its receiver changed; one who never had it gets the draw's e-mail.
    std::vector<bool> tells_change(request->items.size(), false);
    const auto compose = [&](const draw_item& item, const mail_row& row) {
        if (!row.payload.empty()) return row.payload;
        const auto& page = pages.at(static_cast<std::size_t>(&item - request->items.data()));
        const std::string link =
            page ? m_pages->page_link(*page) : public_url() + "/confirmation/" + row.receipt;
        mail_message mail;
        mail.from_name = sender + " via Hottelune";
        mail.from_address = m_settings.from_address;
        mail.reply_to_name = sender;
        mail.reply_to_address = organizer->email;
        mail.to_name = full_name(item.giver_first, item.giver_last);
        mail.to_address = item.giver_email;
        const bool change = tells_change[static_cast<std::size_t>(&item - request->items.data())];
        mail.subject = change ? "🎅 Ton Père Noël secret — la personne à gâter a changé"
                              : "🎅 Ton Père Noël secret — " + sender + " t'a tiré au sort !";
        mail.text = draw_text(*request, item, sender, link, change, page.has_value());
        mail.html = draw_html(*request, item, sender, link, change, page.has_value());
        mail.date_ms = row.created_ms;
        mail.message_id = row.message_id;
        return render_message(mail);
    };
    struct send_job {
        std::size_t item;
        mail_row row;
        bool fresh;
    };
    std::vector<std::optional<bool>> delivered;
    std::vector<send_job> jobs;
    std::vector<std::pair<std::size_t, std::int64_t>> waits;
    std::optional<json_answer> refusal;
    const std::int64_t claim_until = now + lease_ms();
    {
        m_store->transaction([&] {
            delivered.assign(request->items.size(), std::nullopt);
            jobs.clear();
            waits.clear();
            refusal.reset();
            std::vector<send_job> unfinished_jobs;
            std::size_t fresh = 0;
            for (std::size_t i = 0; i < request->items.size(); ++i) {
                const auto& item = request->items[i];
                const auto rows = m_store->mails(owner, key, item.giver_email);
                if (request->change_id) {
                    const auto first = m_store->mails(owner, request->draw_id, item.giver_email);
                    tells_change[i] = std::any_of(first.begin(), first.end(),
                                                  [](const mail_row& r) { return r.sent_ms.has_value(); });
                }
                const bool sent = std::any_of(rows.begin(), rows.end(),
                                              [](const mail_row& r) { return r.sent_ms.has_value(); });
                const auto unfinished = std::find_if(
                    rows.begin(), rows.end(), [](const mail_row& r) { return !r.sent_ms.has_value(); });
                if (!request->resend && sent) {
                    delivered[i] = true;
                } else if (unfinished != rows.end()) {
                    unfinished_jobs.push_back({i, *unfinished, false});
                } else {
                    const auto resends =
                        std::count_if(rows.begin(), rows.end(), [](const mail_row& r) { return r.resend; });
                    if (request->resend && resends >= m_settings.resend_limit) {
                        refusal = failure(429, "RESEND_LIMIT", json{{"limit", m_settings.resend_limit}});
                        return;
                    }
                    mail_row row;
                    row.organizer = owner;
                    row.mailbox = mailbox_of(owner);
                    row.draw_id = key;
                    row.participant = item.giver_email;
                    row.resend = request->resend;
                    row.message_id = new_message_id(now);
                    row.receipt = random_hex(16);
                    row.holder = trim(item.giver_first);
                    row.created_ms = now;
                    for (const auto& earlier : rows) row.ordinal = std::max(row.ordinal, earlier.ordinal + 1);
                    row.claimed_by = m_instance;
                    row.claimed_until = claim_until;
                    row.payload = compose(item, row);
                    jobs.push_back({i, row, true});
                    ++fresh;
                }
            }
            const std::int64_t day_start = now - now % day_ms;
            // Per mailbox, as the code e-mails are: tagged addresses of one mailbox share its quota.
            if (m_store->mails_since(mailbox_of(owner), day_start) + static_cast<std::int64_t>(fresh) >
                m_settings.daily_limit) {
                refusal = failure(429, "DAILY_LIMIT", json{{"limit", m_settings.daily_limit}});
                return;
            }
            for (auto& job : jobs) job.row.id = m_store->add_mail(job.row);
            // An e-mail recorded earlier is this request's to send when nobody else's claim on it
            // runs: its own process stopped, or its claim ran out.
            for (auto& job : unfinished_jobs) {
                // One whose sending failed waits before the background tries it again; the
                // organizer asking again tries it at once, as nobody holds it.
                const std::int64_t from =
                    job.row.claimed_by.empty() ? std::max(now, job.row.claimed_until.value_or(now)) : now;
                if (m_store->claim_mail(job.row.id, m_instance, from, claim_until))
                    jobs.push_back(std::move(job));
                else
                    waits.emplace_back(job.item, job.row.id);
            }
        });
        if (refusal) return *refusal;
    }

    for (const auto& job : jobs) {
        if (const auto& page = pages.at(job.item))
            m_pages->record_sent_page(*page, owner, request->draw_id, request->items[job.item].giver_email,
                                      job.row.receipt);
        if (job.fresh)
            ++m_recorded;
        else
            ++m_retried;
        delivered[job.item] = deliver_claimed(job.row, compose(request->items[job.item], job.row), job.fresh);
    }
    // The same e-mail claimed by a concurrent request or another instance: its outcome is this
    // one's.
    for (const auto& [item, id] : waits)
        delivered[item] =
            await_mail(owner, key, request->items[item].giver_email, id,
                       [&, item = item](const mail_row& row) { return compose(request->items[item], row); });

    json results = json::array();
    for (std::size_t i = 0; i < request->items.size(); ++i) {
        const auto& email = request->items[i].giver_email;
        if (delivered[i].value_or(false))
            results.push_back({{"email", email}, {"ok", true}});
        else
            results.push_back(
                {{"email", email}, {"ok", false}, {"error", "Le serveur n'a pas pu envoyer l'email."}});
    }
    return json_answer{200, json{{"results", std::move(results)}}};
}

std::optional<std::string> draw_service::receipt_holder(const std::string& receipt) {
    std::lock_guard lock(m_mutex);
    const auto mail = m_store->mail_by_receipt(receipt);
    if (!mail || !mail->sent_ms) return std::nullopt;
    return mail->holder;
}

bool draw_service::confirm_receipt(const std::string& receipt) {
    std::lock_guard lock(m_mutex);
    const auto mail = m_store->mail_by_receipt(receipt);
    if (!mail || !mail->sent_ms) return false;
    if (!mail->confirmed_ms) {
        m_store->confirm_receipt(receipt, m_clock());
        m_notice("RECEIPT " + mail->draw_id + " " + mail->participant);
    }
    return true;
}

nlohmann::json draw_service::receipts() {
    std::lock_guard lock(m_mutex);
    json out = json::array();
    for (const auto& mail : m_store->sent_mails())
        out.push_back({{"drawId", mail.draw_id},
                       {"email", mail.participant},
                       {"organizer", mail.organizer},
                       {"confirmed", mail.confirmed_ms.has_value()}});
    return out;
}

}  // namespace hottelune::service
