// SPDX-License-Identifier: MIT
#include "service.hpp"

#include "mail.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace hottelune::standin {
namespace {

using nlohmann::json;

// Milliseconds in one day. send() divides the clock by it to get a day number, so an organizer's
// daily counter resets when the clock crosses a multiple of this value: for example, a clock of
// 172800000 falls in day 2.
constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

// The application's limits on what a person types, in characters (Unicode code points), so that
// whatever the application accepts, in any script, passes here too.
constexpr std::size_t max_person_name = 40;
constexpr std::size_t max_address = 120;
constexpr std::size_t max_organizer_name = 60;
constexpr std::size_t max_group_name = 60;
constexpr std::size_t max_budget = 40;
constexpr std::size_t max_message = 600;

// Strips spaces, tabs, carriage returns and newlines from both ends. An empty text, or one made
// only of these characters, gives the empty string because find_first_not_of returns npos.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Example: for "  ab \n" the first kept index is 2 and the last is 3, so substr(2, 2) gives
  // "ab".
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Lowers only the bytes A to Z and leaves every other byte unchanged, including the bytes of
// multibyte UTF-8 characters. address() uses it so that one mailbox written in different ASCII
// case maps to a single key.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Parses a request body that must be a JSON object. Invalid UTF-8 and malformed JSON are
// refused by the parser itself; nothing throws.
std::optional<json> parse_object(const std::string& body) {
  // With exceptions turned off, a failed parse yields a discarded value instead of throwing, and
  // the next line checks for it.
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Arrays, strings, numbers and null also parse, but they are refused here. Callers can therefore
  // look up members without further type checks.
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Characters of a text the parser has already checked to be UTF-8: every byte but the
// continuation bytes (10xxxxxx) starts one.
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A text member of at most max characters; with required_text, also not blank.
std::optional<std::string> text(const json& object, const char* key, std::size_t max, bool required_text = false) {
  // A missing member, or one of another type such as a number, gives nullopt just as a too-long
  // text does. The limit is counted in code points, so 40 'é' characters (80 bytes) still fit a
  // limit of 40.
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto& value = found->get_ref<const std::string&>();
  if (code_points(value) > max) return std::nullopt;
  // The returned value is not trimmed; callers trim it where they need to. Only the blank test
  // uses the trimmed form.
  if (required_text && trim(value).empty()) return std::nullopt;
  return value;
}

// Length and format are checked on the text as sent, and then the address is returned lowercased,
// so every map keyed by address sees one form.
std::optional<std::string> address(const json& object, const char* key) {
  auto value = text(object, key, max_address);
  if (!value || !is_mail_address(*value)) return std::nullopt;
  return lower_ascii(*value);
}

// The shared answer for any body that breaks a rule: status 400 with statusMessage "INVALID" and
// no data member.
Answer invalid() { return failure(400, "INVALID"); }

// Trims each part and then the joined text, so an empty last name gives "Jean" rather than "Jean
// ".
std::string full_name(const std::string& first, const std::string& last) {
  return trim(trim(first) + " " + trim(last));
}

// Makes a recipient address usable inside a file name. Every byte outside letters, digits and . -
// _ @ becomes '_', so a '/' cannot reach the path, and the result is cut to 80 bytes. Each byte of
// a multibyte character becomes its own '_'.
std::string safe_file_part(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_' || c == '@';
    out.push_back(keep ? c : '_');
  }
  return out.substr(0, 80);
}

// One e-mail to write: the giver, whose address it goes to, and the name that giver drew.
struct DrawItem {
  std::string giver_first, giver_last, giver_email, receiver_first, receiver_last;
};

// The checked body of a send request: the draw's texts, the size announced for the whole group,
// and this batch's items.
struct DrawRequest {
  std::string draw_id, organizer_name, group_name, budget, event_date, message;
  std::int64_t total = 0;
  bool resend = false;
  std::vector<DrawItem> items;
};

// Returns nullopt at the first broken rule, so one bad member refuses the whole batch. It
// requires: drawId not blank; deviceId, organizerName and groupName as strings; total as an
// integer; resend as a boolean; options as an object holding budget, eventDate and message; and
// between 1 and batch_size items.
std::optional<DrawRequest> read_draw_request(const json& body, int batch_size) {
  DrawRequest request;
  const auto draw_id = text(body, "drawId", 100, true);
  const auto device_id = text(body, "deviceId", 200);
  const auto organizer_name = text(body, "organizerName", max_organizer_name);
  const auto group_name = text(body, "groupName", max_group_name);
  const auto total = body.find("total");
  const auto resend = body.find("resend");
  const auto options = body.find("options");
  const auto items = body.find("items");
  // deviceId is checked for presence and length but is not kept in the request.
  if (!draw_id || !device_id || !organizer_name || !group_name) return std::nullopt;
  if (total == body.end() || !total->is_number_integer()) return std::nullopt;
  if (resend == body.end() || !resend->is_boolean()) return std::nullopt;
  if (options == body.end() || !options->is_object()) return std::nullopt;
  if (items == body.end() || !items->is_array() || items->empty() ||
      items->size() > static_cast<std::size_t>(batch_size))
    return std::nullopt;
  const auto budget = text(*options, "budget", max_budget);
  const auto event_date = text(*options, "eventDate", 40);
  const auto message = text(*options, "message", max_message);
  if (!budget || !event_date || !message) return std::nullopt;

  request.draw_id = *draw_id;
  request.organizer_name = trim(*organizer_name);
  request.group_name = trim(*group_name);
  request.total = total->get<std::int64_t>();
  request.resend = resend->get<bool>();
  request.budget = trim(*budget);
  request.event_date = trim(*event_date);
  request.message = trim(*message);
  // total is the size of the whole group and must cover at least this batch: total 3 with 2 items
  // passes, total 1 with 2 items fails. The < 1 test runs first, so a negative total is never cast
  // to a huge size.
  if (request.total < 1 || static_cast<std::size_t>(request.total) < items->size()) return std::nullopt;
  // A resend names exactly one participant. send() uses that participant's address, with the draw
  // id, as the key of the resend counter.
  if (request.resend && items->size() != 1) return std::nullopt;

  std::set<std::string> givers;
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    const auto giver = item.find("giver");
    const auto receiver = item.find("receiver");
    if (giver == item.end() || !giver->is_object() || receiver == item.end() || !receiver->is_object())
      return std::nullopt;
    const auto giver_first = text(*giver, "firstName", max_person_name, true);
    const auto giver_last = text(*giver, "lastName", max_person_name);
    const auto giver_email = address(*giver, "email");
    const auto receiver_first = text(*receiver, "firstName", max_person_name, true);
    const auto receiver_last = text(*receiver, "lastName", max_person_name);
    if (!giver_first || !giver_last || !giver_email || !receiver_first || !receiver_last) return std::nullopt;
    if (!givers.insert(*giver_email).second) return std::nullopt;
    request.items.push_back({*giver_first, *giver_last, *giver_email, *receiver_first, *receiver_last});
  }
  return request;
}

// Plain-text body of a draw e-mail. The group name, budget, date and message lines appear only
// when they are non-empty after the trimming done in read_draw_request. link is the receipt
// confirmation URL built in send().
std::string draw_text(const DrawRequest& request, const DrawItem& item, const std::string& sender,
                      const std::string& link) {
  std::string out = "Bonjour " + trim(item.giver_first) + ",\n\n";
  out += sender + " a organisé le tirage au sort de Noël";
  if (!request.group_name.empty()) out += " « " + request.group_name + " »";
  out += ". Tu offres un cadeau à :\n\n    🎁 " + full_name(item.receiver_first, item.receiver_last) + "\n\n";
  if (!request.budget.empty()) out += "Budget conseillé : " + request.budget + "\n";
  if (!request.event_date.empty()) out += "Date de l'échange : " + french_date(request.event_date) + "\n";
  if (!request.message.empty()) out += "\nLe message de " + sender + " :\n" + request.message + "\n";
  out += "\nConfirme à " + sender + " que tu as bien reçu cet email (le nom tiré reste secret) :\n" + link + "\n\n";
  out += "Chut, c'est un secret ! 🤫\nPour écrire à " + sender + ", réponds simplement à cet email.\n";
  return out;
}

// HTML counterpart of draw_text, with the same lines in the same order. Every interpolated text
// goes through escape_html, including the link placed inside the href attribute.
std::string draw_html(const DrawRequest& request, const DrawItem& item, const std::string& sender,
                      const std::string& link) {
  const auto e = [](const std::string& t) { return escape_html(t); };
  std::string out = "<!doctype html>\n<html lang=\"fr\"><body style=\"font-family:sans-serif\">\n";
  out += "<p>Bonjour " + e(trim(item.giver_first)) + ",</p>\n";
  out += "<p>" + e(sender) + " a organisé le tirage au sort de Noël";
  if (!request.group_name.empty()) out += " « " + e(request.group_name) + " »";
  out += ". Tu offres un cadeau à :</p>\n";
  out += "<p style=\"font-size:1.4em\">🎁 <strong>" + e(full_name(item.receiver_first, item.receiver_last)) +
         "</strong></p>\n<ul>\n";
  if (!request.budget.empty()) out += "<li>Budget conseillé : " + e(request.budget) + "</li>\n";
  if (!request.event_date.empty())
    out += "<li>Date de l'échange : " + e(french_date(request.event_date)) + "</li>\n";
  out += "</ul>\n";
  if (!request.message.empty())
    out += "<p>Le message de " + e(sender) + " :</p>\n<blockquote style=\"white-space:pre-wrap\">" +
           e(request.message) + "</blockquote>\n";
  out += "<p><a href=\"" + e(link) + "\">J'ai bien reçu mon email</a> (le nom tiré reste secret)</p>\n";
  out += "<p>Chut, c'est un secret ! 🤫 Pour écrire à " + e(sender) +
         ", réponds simplement à cet email.</p>\n</body></html>\n";
  return out;
}

}  // namespace

// Builds an error body of the form {statusCode, statusMessage, data}, leaving data out when it is
// null. For example, failure(422, "GROUP_TOO_BIG", {"limit": 50}) carries data.limit, while
// invalid() has no data member.
Answer failure(int status, const std::string& code, nlohmann::json data) {
  Answer answer{status, json::object()};
  answer.body["statusCode"] = status;
  answer.body["statusMessage"] = code;
  if (!data.is_null()) answer.body["data"] = std::move(data);
  return answer;
}

// Gives 2 × bytes lowercase hex digits: random_hex(16) gives the 32 characters of a receipt, and
// random_hex(32) gives a 64-character token. It throws instead of returning anything when
// OpenSSL's generator fails.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw std::runtime_error("no cryptographic random source");
  std::string out;
  char digits[3];
  for (const unsigned char b : buffer) {
    // digits holds two hex digits plus the terminating zero.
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
  // Zero-padded to six digits, so a draw of 42 becomes "000042". The 8-byte buffer holds the six
  // digits and the terminator.
  std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(value % 1000000U));
  return code;
}

// Lowercase hex SHA-256 of the text. EVP_Digest sets length to 32 bytes, so the result has 64
// characters, which is the length load_state requires of a stored digest.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char digits[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", digest[i]);
    out += digits;
  }
  return out;
}

Service::Service(Settings settings, Clock clock, Notice notice)
    : m_settings(std::move(settings)), m_clock(std::move(clock)), m_notice(std::move(notice)) {
  // Organizers are restored at construction, so tokens issued before a restart are accepted by
  // send() at once.
  load_state();
}

// The state file holds each verified organizer's address, name and the digest of its token,
// never a token: a stand-in restarted by the developer still knows the organizers.
void Service::load_state() {
  // With no state file configured, organizers live only in memory.
  if (m_settings.state_file.empty()) return;
  std::ifstream file(m_settings.state_file, std::ios::binary);
  // A missing or unopenable file is treated as a first start and is not reported.
  if (!file) return;
  // A corrupt file parses to a discarded value, which fails is_object below and produces the STATE
  // notice.
  const json state = json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (!state.is_object() || !state.contains("organizers") || !state["organizers"].is_array()) {
    m_notice("STATE unreadable, starting without organizers: " + m_settings.state_file.string());
    return;
  }
  for (const auto& entry : state["organizers"]) {
    // Bad entries are skipped one at a time and the rest still load. A digest must be exactly 64
    // characters long, the length of sha256_hex output.
    if (!entry.is_object()) continue;
    const auto digest = text(entry, "digest", 64);
    const auto email = text(entry, "email", 254);
    const auto name = text(entry, "name", 100);
    if (digest && email && name && digest->size() == 64) m_organizers[*digest] = Organizer{*email, *name};
  }
}

// Rewrites the whole organizer list; verify() calls it while holding m_mutex.
void Service::save_state() {
  if (m_settings.state_file.empty()) return;
  json organizers = json::array();
  for (const auto& [digest, organizer] : m_organizers)
    organizers.push_back({{"digest", digest}, {"email", organizer.email}, {"name", organizer.name}});
  std::error_code error;
  if (m_settings.state_file.has_parent_path())
    std::filesystem::create_directories(m_settings.state_file.parent_path(), error);
  // Written aside, then renamed over the old file: a crash never leaves half a file.
  const auto temporary = m_settings.state_file.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << json{{"organizers", organizers}}.dump(2) << "\n";
    // When writing fails, the function returns before the rename, so the previous state file is
    // left as it was.
    if (!file) return;
  }
  std::filesystem::rename(temporary, m_settings.state_file, error);
}

// Takes m_mutex, the same lock that send() holds when public_url() reads the port to build links.
void Service::set_port(int port) {
  std::lock_guard lock(m_mutex);
  m_settings.port = port;
}

std::string Service::public_url() const {
  // A configured public URL takes precedence. Otherwise links point at the loopback address on
  // m_settings.port, the value last given to set_port.
  if (!m_settings.public_url.empty()) return m_settings.public_url;
  return "http://127.0.0.1:" + std::to_string(m_settings.port);
}

// Sliding window per subject: timestamps at least one window old are dropped, then the request
// passes only if fewer than rate_limit remain. A refused request is not recorded, so it does not
// extend the wait. Subjects carry an action prefix, so code, verify and send limits of one address
// are counted apart.
bool Service::rate_limited(const std::string& subject, std::int64_t now) {
  auto& times = m_requests[subject];
  const std::int64_t window = static_cast<std::int64_t>(m_settings.rate_window_seconds) * 1000;
  while (!times.empty() && times.front() <= now - window) times.pop_front();
  if (times.size() >= static_cast<std::size_t>(m_settings.rate_limit)) return true;
  times.push_back(now);
  return false;
}

// Stores a rendered message as one .eml file in the mailbox directory. If the directory cannot be
// created, opening the file fails and the function returns false. The name starts with the clock
// zero-padded to 13 digits and a 4-digit sequence number, so names sort in writing order and two
// mails in the same millisecond still differ.
bool Service::write_mail(const std::string& recipient, const std::string& message) {
  std::error_code error;
  std::filesystem::create_directories(m_settings.mailbox, error);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%013lld-%04llu", static_cast<long long>(m_clock()),
                static_cast<unsigned long long>(++m_sequence));
  const auto path = m_settings.mailbox / (std::string(stamp) + "-" + safe_file_part(recipient) + ".eml");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << message;
  file.close();
  // After close, the stream state tells whether the open, the write and the flush all succeeded.
  return static_cast<bool>(file);
}

Answer Service::request_code(const std::string& raw) {
  const auto body = parse_object(raw);
  if (!body) return invalid();
  const auto name = text(*body, "name", max_organizer_name, true);
  const auto email = address(*body, "email");
  const auto device_id = text(*body, "deviceId", 200);
  if (!name || !email || !device_id) return invalid();

  // The body is checked before the lock is taken; all work on the shared maps runs under it.
  std::lock_guard lock(m_mutex);
  const std::int64_t now = m_clock();
  // The limit is checked before a code is drawn, so a refused request leaves any earlier pending
  // code in place.
  if (rate_limited("code " + *email, now)) return failure(429, "RATE_LIMITED");
  const std::string code = random_code();
  // Whole minutes, shown as at least 1: a code_ttl_seconds of 90 shows 1, and one of 30 also shows
  // 1.
  const std::int64_t minutes = m_settings.code_ttl_seconds / 60;
  MailMessage mail;
  mail.from_name = "Hottelune";
  mail.from_address = m_settings.from_address;
  mail.to_name = trim(*name);
  mail.to_address = *email;
  mail.subject = "Votre code de vérification Hottelune : " + code;
  mail.text = "Bonjour " + trim(*name) + ",\n\nVoici votre code de vérification : " + code + "\n\n" +
              "Il est valable " + std::to_string(minutes > 0 ? minutes : 1) + " minutes. " +
              "Saisissez-le dans Hottelune pour que les emails du tirage partent à votre nom.\n\n" +
              "Si vous n'avez rien demandé, ignorez simplement cet email.\n";
  mail.date_ms = now;
  mail.message_id = random_hex(12) + "@hottelune.localhost";
  // The code is recorded only after its e-mail was written, so a failed mail leaves no code that
  // could be verified. A new code replaces the address's pending one and resets its wrong attempts
  // to 0.
  if (!write_mail(*email, render_message(mail))) return failure(502, "MAIL_FAILED");
  m_codes[*email] = PendingCode{code, now + static_cast<std::int64_t>(m_settings.code_ttl_seconds) * 1000, 0};
  // A person running the application locally types this code: it is the stand-in's mailbox.
  m_notice("CODE " + *email + " " + code);
  return Answer{200, json{{"ok", true}}};
}

Answer Service::verify(const std::string& raw) {
  const auto body = parse_object(raw);
  if (!body) return invalid();
  const auto email = address(*body, "email");
  const auto name = text(*body, "name", max_organizer_name, true);
  const auto code = text(*body, "code", 100);
  const auto device_id = text(*body, "deviceId", 200);
  const auto device_name = text(*body, "deviceName", 200);
  if (!email || !name || !code || !device_id || !device_name) return invalid();

  std::lock_guard lock(m_mutex);
  const std::int64_t now = m_clock();
  // Every attempt, right or wrong, counts toward the limit before the code is looked at.
  if (rate_limited("verify " + *email, now)) return failure(429, "RATE_LIMITED");
  const auto pending = m_codes.find(*email);
  if (pending == m_codes.end()) return failure(410, "CODE_EXPIRED");
  if (now >= pending->second.expires_ms) {
    m_codes.erase(pending);
    return failure(410, "CODE_EXPIRED");
  }
  const auto& expected = pending->second.code;
  // The sizes are compared first. CRYPTO_memcmp then takes the same time wherever the bytes
  // differ.
  if (code->size() != expected.size() || CRYPTO_memcmp(code->data(), expected.data(), expected.size()) != 0) {
    // A code guessed at too often is withdrawn: the next attempt reads as expired.
    if (++pending->second.wrong_attempts >= m_settings.code_attempts) m_codes.erase(pending);
    return failure(400, "CODE_INVALID");
  }
  // A code serves only once, even when it is correct.
  m_codes.erase(pending);
  // Each verification issues a new token. Earlier tokens of the same organizer keep their own
  // entries in m_organizers.
  const std::string token = random_hex(32);
  // Only the token's digest is kept: the token itself exists in the answer alone.
  m_organizers[sha256_hex(token)] = Organizer{*email, trim(*name)};
  save_state();
  return Answer{200, json{{"name", trim(*name)}, {"email", *email}, {"token", token}}};
}

Answer Service::send(const std::string& raw, const std::string& authorization) {
  // Any header that does not start with exactly "Bearer " followed by at least one character
  // leaves token empty, and the request is answered ORGANIZER_UNKNOWN.
  static constexpr std::string_view scheme = "Bearer ";
  std::string token;
  if (authorization.size() > scheme.size() && authorization.compare(0, scheme.size(), scheme) == 0)
    token = authorization.substr(scheme.size());

  // The token and the rate limit are checked before the body is parsed, so even an invalid body
  // from a known organizer counts toward the send limit.
  std::unique_lock lock(m_mutex);
  const auto organizer_entry = token.empty() ? m_organizers.end() : m_organizers.find(sha256_hex(token));
  if (organizer_entry == m_organizers.end()) return failure(401, "ORGANIZER_UNKNOWN");
  const Organizer organizer = organizer_entry->second;
  const std::int64_t now = m_clock();
  if (rate_limited("send " + organizer.email, now)) return failure(429, "RATE_LIMITED");

  const auto body = parse_object(raw);
  if (!body) return invalid();
  const auto request = read_draw_request(*body, m_settings.batch_size);
  if (!request) return invalid();
  if (request->total > m_settings.max_participants)
    return failure(422, "GROUP_TOO_BIG", json{{"limit", m_settings.max_participants}});

  // read_draw_request guarantees at least one item, and exactly one when resend is set.
  const auto& first = request->items.front();
  // operator[] creates a zero counter the first time a (draw, giver) pair is seen.
  if (request->resend && m_resends[{request->draw_id, first.giver_email}] >= m_settings.resend_limit)
    return failure(429, "RESEND_LIMIT", json{{"limit", m_settings.resend_limit}});

  // A resumed sending may name a participant whose e-mail already went out (its answer was
  // lost): that one is reported sent without a second e-mail. Only a resend sends again.
  std::size_t to_send = 0;
  // Counts only the e-mails that will actually be written, so a resumed batch whose mails partly
  // went out does not use the daily allowance twice.
  for (const auto& item : request->items)
    if (request->resend || !m_delivered.contains({request->draw_id, item.giver_email})) ++to_send;
  // The structured binding refers into the stored entry, so the reset below and the ++count in the
  // loop update the organizer's saved counter.
  auto& [day, count] = m_daily[organizer.email];
  if (day != now / day_ms) {
    day = now / day_ms;
    count = 0;
  }
  // The whole batch is refused when it would pass the limit. For example, with a limit of 50 and a
  // count of 48, three e-mails to send are refused and none is written.
  if (count + static_cast<std::int64_t>(to_send) > m_settings.daily_limit)
    return failure(429, "DAILY_LIMIT", json{{"limit", m_settings.daily_limit}});

  // The name given for this draw takes precedence; when it is blank after trimming, the verified
  // organizer's name is used.
  const std::string sender = request->organizer_name.empty() ? organizer.name : request->organizer_name;
  json results = json::array();
  for (const auto& item : request->items) {
    const std::pair key{request->draw_id, item.giver_email};
    if (!request->resend && m_delivered.contains(key)) {
      results.push_back({{"email", item.giver_email}, {"ok", true}});
      continue;
    }
    // Each written e-mail gets its own receipt, so a resend creates a second link while the first
    // stays valid.
    const std::string receipt = random_hex(16);
    const std::string link = public_url() + "/confirmation/" + receipt;
    MailMessage mail;
    mail.from_name = sender + " via Hottelune";
    mail.from_address = m_settings.from_address;
    mail.reply_to_name = sender;
    mail.reply_to_address = organizer.email;
    mail.to_name = full_name(item.giver_first, item.giver_last);
    mail.to_address = item.giver_email;
    mail.subject = "🎅 Ton Père Noël secret — " + sender + " t'a tiré au sort !";
    mail.text = draw_text(*request, item, sender, link);
    mail.html = draw_html(*request, item, sender, link);
    mail.date_ms = now;
    mail.message_id = random_hex(12) + "@hottelune.localhost";
    // A failed write is reported for that participant only. It is neither marked delivered nor
    // counted, so sending the batch again retries it.
    if (!write_mail(item.giver_email, render_message(mail))) {
      results.push_back({{"email", item.giver_email}, {"ok", false}, {"error", "Le serveur n'a pas pu envoyer l'email."}});
      continue;
    }
    m_receipts[receipt] = Receipt{request->draw_id, item.giver_email, trim(item.giver_first), organizer.email, 0};
    m_delivered.insert(key);
    ++count;
    if (request->resend) ++m_resends[key];
    results.push_back({{"email", item.giver_email}, {"ok", true}});
  }
  // The answer is 200 even when some items failed; each result's ok member tells which.
  return Answer{200, json{{"results", std::move(results)}}};
}

// Gives the giver's trimmed first name for the confirmation page and nothing about the receiver.
std::optional<std::string> Service::receipt_holder(const std::string& receipt) {
  std::lock_guard lock(m_mutex);
  const auto found = m_receipts.find(receipt);
  if (found == m_receipts.end()) return std::nullopt;
  return found->second.giver_first_name;
}

bool Service::confirm_receipt(const std::string& receipt) {
  std::lock_guard lock(m_mutex);
  const auto found = m_receipts.find(receipt);
  if (found == m_receipts.end()) return false;
  // Only the first confirmation records a time and emits the RECEIPT notice; later ones return
  // true and change nothing.
  if (found->second.confirmed_ms == 0) {
    found->second.confirmed_ms = m_clock();
    m_notice("RECEIPT " + found->second.draw_id + " " + found->second.giver_email);
  }
  return true;
}

// Lists every receipt without its link key and without the drawn name.
nlohmann::json Service::receipts() {
  std::lock_guard lock(m_mutex);
  json out = json::array();
  for (const auto& [link, receipt] : m_receipts)
    out.push_back({{"drawId", receipt.draw_id},
                   {"email", receipt.giver_email},
                   {"organizer", receipt.organizer_email},
                   {"confirmed", receipt.confirmed_ms != 0}});
  return out;
}

}  // namespace hottelune::standin
