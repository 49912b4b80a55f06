// SPDX-License-Identifier: MIT
#include "payload_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace hottelune::service {
namespace {

// What starts a sealed text, and its format's version. No rendered message starts so (they
// start with a header line, "Date: …"), and a first name stored before the key existed would
// have to be exactly this.
constexpr std::string_view sealed_prefix = "sealed:1:";

// Shown after each complaint about a malformed key, so that the message says what a valid one
// looks like without ever echoing the rejected text.
constexpr const char* key_help = "64 hexadecimal digits, such as the output of `openssl rand -hex 32`";

constexpr const char* missing_shared_key =
    "a PostgreSQL database needs the payload key that every instance of the service shares: give it "
    "with --payload-key-file, HOTTELUNE_PAYLOAD_KEY or the systemd credential \"payload-key\" (64 "
    "hexadecimal digits, such as the output of `openssl rand -hex 32`)";

// sodium_init returns 0 on the first call and 1 on later ones, so calling this before every use of
// libsodium is harmless; only a negative result is a failure.
void start_sodium() {
    if (sodium_init() < 0) throw store_error("libsodium cannot start");
}

// Strips spaces, tabs, CR and LF from both ends only: "  ab \n" gives first = 2 and last = 3, so
// substr(2, 2) is "ab". A text made only of blanks gives an empty string.
std::string trim_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The key written as hexadecimal digits; nothing when it is not exactly a key.
std::optional<std::string> key_of_text(const std::string& text) {
    // Blanks around the digits are dropped first, so a key file ending with a newline, or an
    // environment value with a stray space, still gives 32 bytes from its 64 digits.
    const std::string digits = trim_blanks(text);
    if (digits.size() != 2 * payload_key_size) return std::nullopt;
    std::string key(payload_key_size, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Passing nullptr as the ignore set means every character must be a hex digit. Requiring end
    // to reach the last digit and length to be exactly 32 rejects text that decodes only in part.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), digits.data(), digits.size(),
                       nullptr, &length, &end) != 0 ||
        length != payload_key_size || end != digits.data() + digits.size())
        return std::nullopt;
    return key;
}

// The file's text without the blanks around it: empty for a file left empty.
core::result<std::string> read_key_text(const std::filesystem::path& file) {
    // A file that cannot be opened is an error; an empty file is not, and comes back as an empty
    // string.
    std::ifstream in(file, std::ios::binary);
    if (!in) return core::fail("cannot read the payload key file " + file.string());
    // A key file is a line; anything much longer is not one, and is not read whole.
    std::string text(4096, '\0');
    // A file longer than 4096 bytes is cut there, and what was read is trimmed like any other
    // text.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string trimmed = trim_blanks(text);
    // The untrimmed buffer holds the key digits too, so it is wiped before it is freed; only the
    // trimmed copy leaves this function.
    sodium_memzero(text.data(), text.size());
    return trimmed;
}

// Reads, then parses, then wipes the hex text whatever the outcome, so the digits do not stay in
// freed memory. An empty or malformed file fails with a message that does not quote its content.
core::result<std::string> read_key_file(const std::filesystem::path& file) {
    auto text = read_key_text(file);
    if (!text) return core::fail(text.error());
    auto key = key_of_text(text.value());
    sodium_memzero(text.value().data(), text.value().size());
    if (!key)
        return core::fail("the payload key file " + file.string() + " does not hold a key: " + key_help);
    return std::move(*key);
}

// The key kept beside a SQLite database, made at the first start. It is written whole under
// another name and then linked into place, so that two processes starting at once on the same
// file end up with one key, and none reads a half-written one.
core::result<std::string> local_key(const std::filesystem::path& file) {
    // The existence check alone can race with another starting process; the link below settles
    // which key is kept.
    if (std::filesystem::exists(file)) return read_key_file(file);
    std::string key(payload_key_size, '\0');
    randombytes_buf(key.data(), key.size());
    // 65 bytes: sodium_bin2hex writes 64 digits and a terminating NUL, and the NUL is then
    // overwritten with a newline so that the file holds one line.
    std::string text(2 * payload_key_size + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
    text.back() = '\n';
    // The temporary file is created beside the target, so link() works within one filesystem;
    // mkstemp replaces the six X's with a unique suffix.
    std::string temporary = file.string() + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return core::fail("cannot make the payload key file " + file.string() + ": " + std::strerror(errno));
    // The mode is set to 0600 before any key byte is written, and fsync makes the content durable
    // before the name points at it. Any step failing makes written false, and the chain stops at
    // that step.
    const bool written = fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 &&
                         write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(descriptor) == 0;
    close(descriptor);
    sodium_memzero(text.data(), text.size());
    // link() fails with EEXIST instead of replacing a file that is already there, which is what
    // lets only one process's key win. errno is saved before unlink can change it.
    const bool linked = written && link(temporary.c_str(), file.c_str()) == 0;
    const int link_error = errno;
    // The temporary name is removed in every case; after a successful link the key stays reachable
    // under the final name.
    unlink(temporary.c_str());
    if (linked) return key;
    // Another process made it first: its key is the one.
    if (written && link_error == EEXIST) return read_key_file(file);
    return core::fail("cannot make the payload key file " + file.string() + ": " + std::strerror(link_error));
}

// Binds each sealed text to its row's Message-ID and its column name: for row "<a@b>" and column
// "payload", a holder text or another row's payload fails authentication.
std::string associated_data(std::string_view row, std::string_view column) {
    return "hottelune mail <" + std::string(row) + "> " + std::string(column);
}

// Wraps another data_store and forwards every call unchanged, except those that read or write mail
// rows, whose holder and payload are sealed on the way in and opened on the way out.
class sealed_mail_store final : public data_store {
public:
    sealed_mail_store(std::unique_ptr<data_store> store, std::string key, notice_sink report)
        : m_store(std::move(store)), m_key(std::move(key)), m_report(std::move(report)) {
        start_sodium();
    }
    // Wipes the key bytes held by this wrapper when it is destroyed.
    ~sealed_mail_store() override { sodium_memzero(m_key.data(), m_key.size()); }

    void transaction(const std::function<void()>& steps) override { m_store->transaction(steps); }
    void put_organizer(const std::string& token_digest, const organizer_row& organizer,
                       std::int64_t now) override {
        m_store->put_organizer(token_digest, organizer, now);
    }
    std::optional<organizer_row> organizer(const std::string& token_digest) override {
        return m_store->organizer(token_digest);
    }
    void organizer_seen(const std::string& token_digest, std::int64_t now) override {
        m_store->organizer_seen(token_digest, now);
    }
    void put_code(const std::string& email, const code_row& code) override { m_store->put_code(email, code); }
    std::optional<code_row> code(const std::string& email) override { return m_store->code(email); }
    std::optional<code_row> count_code_attempt(const std::string& email, std::int64_t now,
                                               int limit) override {
        return m_store->count_code_attempt(email, now, limit);
    }
    void remove_code(const std::string& email) override { m_store->remove_code(email); }
    bool admit_request(const std::string& subject, std::int64_t now, std::int64_t window_ms,
                       int limit) override {
        return m_store->admit_request(subject, now, window_ms, limit);
    }

    // Each text is sealed with its row's Message-ID, unique to the row and fixed when it is
    // recorded, so that a text copied into another row does not open there; the row is written
    // once, as in the store without a key.
    std::int64_t add_mail(const mail_row& mail) override {
        mail_row sealed = mail;
        // Only holder and payload are sealed; every other column, Message-ID included, stays
        // readable, so the inner store can still query and index it.
        sealed.holder = seal_text(m_key, mail.message_id, "holder", mail.holder);
        sealed.payload = seal_text(m_key, mail.message_id, "payload", mail.payload);
        return m_store->add_mail(sealed);
    }
    std::vector<mail_row> mails(const std::string& organizer, const std::string& draw_id,
                                const std::string& participant) override {
        return opened(m_store->mails(organizer, draw_id, participant));
    }
    std::int64_t mails_since(const std::string& mailbox, std::int64_t from_ms) override {
        return m_store->mails_since(mailbox, from_ms);
    }
    void mark_sent(std::int64_t id, std::int64_t now) override { m_store->mark_sent(id, now); }
    void remove_mail(std::int64_t id) override { m_store->remove_mail(id); }
    bool claim_mail(std::int64_t id, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        return m_store->claim_mail(id, holder, now, until);
    }
    void release_mail(std::int64_t id, std::int64_t available_ms, bool attempted) override {
        m_store->release_mail(id, available_ms, attempted);
    }
    // An e-mail whose message does not open stays claimed until the claim runs out, then another
    // instance (one with the right key) may take it; this one reports it once per claim.
    std::vector<mail_row> take_over_mails(const std::string& holder, std::int64_t now, std::int64_t until,
                                          int limit) override {
        std::vector<mail_row> taken = opened(m_store->take_over_mails(holder, now, until, limit));
        // A row whose payload opened to an empty text, because it failed to open or was stored
        // empty, is left out. Its claim stays with this holder until it expires.
        std::erase_if(taken, [](const mail_row& row) { return row.payload.empty(); });
        return taken;
    }
    void release_all_claims() override { m_store->release_all_claims(); }
    queue_state queue() override { return m_store->queue(); }
    std::optional<mail_row> mail_by_receipt(const std::string& receipt) override {
        auto row = m_store->mail_by_receipt(receipt);
        // Opens the single row in place; an unreadable one is still returned, with empty texts,
        // after being reported.
        if (row) open_row(*row);
        return row;
    }
    void confirm_receipt(const std::string& receipt, std::int64_t now) override {
        m_store->confirm_receipt(receipt, now);
    }
    std::vector<mail_row> sent_mails() override { return opened(m_store->sent_mails()); }
    std::vector<receipt_row> confirmed_receipts(const std::string& organizer,
                                                const std::string& draw_id) override {
        return m_store->confirmed_receipts(organizer, draw_id);
    }
    bool take_lease(const std::string& name, const std::string& holder, std::int64_t now,
                    std::int64_t until) override {
        return m_store->take_lease(name, holder, now, until);
    }
    removed_rows remove_old(const retention_cutoffs& cutoffs) override {
        return m_store->remove_old(cutoffs);
    }
    int schema_version() override { return m_store->schema_version(); }
    bool shared() const override { return m_store->shared(); }

private:
    // Takes the rows by value, opens each one in place and hands them back.
    std::vector<mail_row> opened(std::vector<mail_row> rows) {
        for (auto& row : rows) open_row(row);
        return rows;
    }

    // Reported once for the row, never with its texts.
    void open_row(mail_row& row) {
        // Both columns are tried even when the first fails, so a single report covers the row; a
        // column that does not open is set to the empty string.
        bool unreadable = false;
        for (const auto& [column, text] :
             {std::pair{"holder", &row.holder}, std::pair{"payload", &row.payload}}) {
            auto opened_text = open_text(m_key, row.message_id, column, *text);
            unreadable = unreadable || !opened_text;
            *text = opened_text ? std::move(*opened_text) : std::string();
        }
        if (unreadable)
            m_report("MAIL_UNREADABLE " + std::to_string(row.id) +
                     ": its texts do not open with this service's payload key (another key, or altered)");
    }

    std::unique_ptr<data_store> m_store;
    std::string m_key;
    notice_sink m_report;
};

}  // namespace

core::status load_payload_key(service_settings& settings,
                              const std::function<const char*(const char*)>& environment) {
    start_sodium();
    // Decided once: whether the database is PostgreSQL only matters when no key is found at all.
    const bool postgres = is_postgres_url(settings.database.string());
    std::filesystem::path file = settings.payload_key_file;
    // Order of precedence: a configured key file, then a non-empty HOTTELUNE_PAYLOAD_KEY, then the
    // credential file. The environment is never read when a file was configured.
    if (file.empty()) {
        const char* given = environment("HOTTELUNE_PAYLOAD_KEY");
        // An empty environment value counts as unset and falls through to the credential
        // directory.
        if (given && *given) {
            auto key = key_of_text(given);
            if (!key)
                return core::fail(std::string("HOTTELUNE_PAYLOAD_KEY does not hold a key: ") + key_help);
            settings.payload_key = std::move(*key);
            return {};
        }
        // systemd's LoadCredential= puts the file there, readable by the service alone.
        const char* directory = environment("CREDENTIALS_DIRECTORY");
        if (directory && *directory &&
            std::filesystem::exists(std::filesystem::path(directory) / "payload-key"))
            file = std::filesystem::path(directory) / "payload-key";
    }
    // A file left empty, as the package installs it, gives none.
    if (!file.empty()) {
        const auto text = read_key_text(file);
        if (!text) return core::fail(text.error());
        // An empty file means no key: SQLite then returns success with payload_key still empty,
        // which lets payload_key_for make or read the local key file later.
        if (text.value().empty()) file.clear();
    }
    if (file.empty()) {
        if (!postgres) return {};
        return core::fail(missing_shared_key);
    }
    auto key = read_key_file(file);
    if (!key) return core::fail(key.error());
    settings.payload_key = std::move(key).value();
    return {};
}

std::filesystem::path local_payload_key_file(const std::filesystem::path& database) {
    return std::filesystem::path(database.string() + ".payload-key");
}

// An empty payload_key in the settings means none was given, not a key.
core::result<std::string> payload_key_for(const service_settings& settings) {
    start_sodium();
    if (!settings.payload_key.empty()) {
        // A key set directly in the settings, not parsed from hex, is checked here: 32 raw bytes,
        // or a failure that states the size.
        if (settings.payload_key.size() != payload_key_size)
            return core::fail("the payload key must be " + std::to_string(payload_key_size) + " bytes");
        return settings.payload_key;
    }
    const std::string database = settings.database.string();
    if (is_postgres_url(database)) return core::fail(missing_shared_key);
    // An empty database name is the in-memory store: it gets a fresh random key, never written
    // anywhere.
    if (database.empty()) {
        // Everything is forgotten at exit: the key with it.
        std::string key(payload_key_size, '\0');
        randombytes_buf(key.data(), key.size());
        return key;
    }
    // For a SQLite file at /var/db/x, the key lives at /var/db/x.payload-key and is created at the
    // first start.
    return local_key(local_payload_key_file(settings.database));
}

std::string seal_text(const std::string& key, std::string_view row, std::string_view column,
                      const std::string& text) {
    // Empty in, empty out, with no prefix added, so open_text later returns it unchanged as a
    // clear text.
    if (text.empty()) return text;
    const std::string associated = associated_data(row, column);
    // Layout: the 24-byte random nonce, then the ciphertext, then the 16-byte tag, so a 100-byte
    // text takes 140 bytes.
    std::vector<unsigned char> sealed(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + text.size() +
                                      crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
        reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr, nonce,
        reinterpret_cast<const unsigned char*>(key.data()));
    // Base64: a PostgreSQL text column takes no arbitrary bytes.
    std::string out(sealed_prefix);
    // The length includes the terminating NUL: 140 bytes give 47 groups, that is 188 characters,
    // plus one. Trimming at strlen removes the NUL, and the prefix makes 197 characters in all.
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return out + encoded;
}

std::optional<std::string> open_text(const std::string& key, std::string_view row, std::string_view column,
                                     const std::string& stored) {
    // Any text not starting with the prefix, the empty string included, is taken as stored in
    // clear and returned as it is.
    if (stored.compare(0, sealed_prefix.size(), sealed_prefix) != 0) return stored;
    const std::string_view encoded = std::string_view(stored).substr(sealed_prefix.size());
    // Base64 decodes to at most three quarters of its length, so a buffer of encoded.size() bytes
    // is always large enough.
    std::vector<unsigned char> sealed(encoded.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // The whole suffix must decode, and the result must hold at least a 24-byte nonce and a
    // 16-byte tag (40 bytes); anything else cannot be a sealed text.
    if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size() ||
        length < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return std::nullopt;
    const std::string associated = associated_data(row, column);
    std::string text(
        length - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES - crypto_aead_xchacha20poly1305_ietf_ABYTES,
        '\0');
    unsigned long long text_length = 0;
    // The nonce is the first 24 bytes, and the rest is the ciphertext with its tag. Authentication
    // fails for another key, another row or column, or any changed byte, and then nothing is
    // returned.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(text.data()), &text_length, nullptr,
            sealed.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            length - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), sealed.data(),
            reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return std::nullopt;
    // Shrinks the buffer to the length that decryption reports.
    text.resize(static_cast<std::size_t>(text_length));
    return text;
}

std::unique_ptr<data_store> sealed_store(std::unique_ptr<data_store> store, std::string key,
                                         notice_sink report) {
    // The wrapper takes ownership of the store and of the key string it is given.
    return std::make_unique<sealed_mail_store>(std::move(store), std::move(key), std::move(report));
}

std::unique_ptr<data_store> open_sealed_store(const service_settings& settings, notice_sink report) {
    // Refused before the database is touched: an instance of a shared database without the key.
    if (settings.payload_key.empty() && is_postgres_url(settings.database.string())) {
        auto refused = payload_key_for(settings);
        throw store_error(refused.error());
    }
    auto store = open_store(settings.database.string(),
                            database_login{settings.database_username, settings.database_password},
                            settings.database_connections);
    // After the store, which makes the database's folder when it is new.
    auto key = payload_key_for(settings);
    if (!key) throw store_error(key.error());
    return sealed_store(std::move(store), std::move(key).value(), std::move(report));
}

}  // namespace hottelune::service
