// SPDX-License-Identifier: MIT
#include "delivery.hpp"

#include "mail.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace hottelune::service {
namespace {

// Keeps ASCII letters, digits and ". - _ @", turns every other byte into '_' (each byte of a
// multibyte character gives one), then cuts to 80 bytes, so the result holds no slash: "a b/c"
// gives "a_b_c".
std::string safe_file_part(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_' || c == '@';
        out.push_back(keep ? c : '_');
    }
    return out.substr(0, 80);
}

class mailbox_delivery final : public mail_delivery {
public:
    explicit mailbox_delivery(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    core::status deliver(const outgoing_mail& mail) override {
        std::error_code error;
        // The error is not checked: when the folder cannot be made, the open below fails and
        // reports the reason.
        std::filesystem::create_directories(m_folder, error);
        // The name follows from the message alone: writing it again after a crash replaces a
        // partial file instead of adding a second message.
        const std::string local = mail.message_id.substr(0, mail.message_id.find('@'));
        std::string name = safe_file_part(local);
        for (char& c : name)
            if (c == '.') c = '-';
        const auto path = m_folder / (name + "-" + safe_file_part(mail.recipient) + ".eml");
        // O_TRUNC makes a second write of the same message replace the file; O_CLOEXEC keeps the
        // descriptor out of any child process.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return core::fail("cannot write " + path.string() + ": " + std::strerror(errno));
        std::size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // write interrupted by a signal is tried again.
        while (written < mail.message.size()) {
            const ssize_t step = ::write(fd, mail.message.data() + written, mail.message.size() - written);
            if (step < 0) {
                if (errno == EINTR) continue;
                // The reason is taken before close, which may change errno.
                const std::string reason = std::strerror(errno);
                ::close(fd);
                return core::fail("cannot write " + path.string() + ": " + reason);
            }
            written += static_cast<std::size_t>(step);
        }
        // A failing close counts as a failing delivery.
        if (::close(fd) != 0) return core::fail("cannot write " + path.string());
        return {};
    }

    bool local() const override { return true; }

private:
    std::filesystem::path m_folder;
};

// Strips the brackets of a literal such as "[::1]"; any host text beginning "127." counts as
// loopback.
bool is_loopback_host(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

struct message_reader {
    const std::string* text;
    std::size_t position = 0;
};

// libcurl's read callback: copies at most size*count bytes of what is left and moves the position
// on; once all is sent it returns 0, which ends the upload.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* reader = static_cast<message_reader*>(user);
    const std::size_t length = std::min(size * count, reader->text->size() - reader->position);
    std::memcpy(buffer, reader->text->data() + reader->position, length);
    reader->position += length;
    return length;
}

class smtp_delivery final : public mail_delivery {
public:
    smtp_delivery(smtp_settings settings, bool require_tls)
        : m_settings(std::move(settings)), m_require_tls(require_tls) {}
    ~smtp_delivery() override {
        for (CURL* handle : m_idle) curl_easy_cleanup(handle);
    }

    core::status deliver(const outgoing_mail& mail) override {
        // A handle from the pool may still hold an open connection to the relay; a null one means
        // libcurl could not make a new handle.
        CURL* handle = take();
        if (!handle) return core::fail("cannot start a mail transfer");
        message_reader reader{&mail.message};
        // The list is owned here and freed right after the transfer.
        curl_slist* recipients =
            curl_slist_append(nullptr, ("<" + written_address(mail.recipient) + ">").c_str());
        // The buffer lives on this stack frame, so it is unset after the transfer, before the
        // handle goes back to the pool.
        char error[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(handle, CURLOPT_URL, m_settings.url.c_str());
        curl_easy_setopt(handle, CURLOPT_USE_SSL,
                         static_cast<long>(m_require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        if (!m_settings.username.empty()) {
            curl_easy_setopt(handle, CURLOPT_USERNAME, m_settings.username.c_str());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, m_settings.password.c_str());
        }
        // libcurl copies string options, so the temporary string may end with this statement.
        curl_easy_setopt(handle, CURLOPT_MAIL_FROM, ("<" + mail.sender + ">").c_str());
        curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_message);
        curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_settings.timeout.count()));
        // Keeps libcurl from using signals for its timeouts, which matters when transfers run on
        // several threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
        const CURLcode result = curl_easy_perform(handle);
        curl_slist_free_all(recipients);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        // A handle whose transfer failed is destroyed rather than pooled.
        if (result != CURLE_OK) {
            // A connection in an unknown state is not reused.
            curl_easy_cleanup(handle);
            return core::fail(std::string("SMTP: ") + (error[0] ? error : curl_easy_strerror(result)));
        }
        give_back(handle);
        return {};
    }

    bool local() const override { return false; }

private:
    // Each handle keeps its connection to the relay open between messages.
    CURL* take() {
        {
            // The pool is only read and changed under m_mutex; the new handle is made outside the
            // lock.
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                CURL* handle = m_idle.back();
                m_idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* handle) {
        std::lock_guard lock(m_mutex);
        // At most m_settings.connections handles are kept: with 4, a fifth handle given back while
        // four wait is destroyed with its connection.
        if (m_idle.size() < static_cast<std::size_t>(m_settings.connections)) {
            m_idle.push_back(handle);
            return;
        }
        curl_easy_cleanup(handle);
    }

    smtp_settings m_settings;
    bool m_require_tls;
    std::mutex m_mutex;
    std::vector<CURL*> m_idle;
};

}  // namespace

std::unique_ptr<mail_delivery> make_mailbox_delivery(const std::filesystem::path& folder) {
    return std::make_unique<mailbox_delivery>(folder);
}

core::result<std::unique_ptr<mail_delivery>> make_smtp_delivery(const smtp_settings& settings) {
    // A function-local static runs curl_global_init once, also when several threads call this; its
    // failure is remembered for every later call.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return core::fail("libcurl could not start");
    CURLU* url = curl_url();
    if (curl_url_set(url, CURLUPART_URL, settings.url.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(url);
        return core::fail("not a URL: " + settings.url);
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url, CURLUPART_HOST, &host, 0);
    const std::string scheme_text = scheme ? scheme : "";
    const std::string host_text = host ? host : "";
    char* user = nullptr;
    // Credentials are refused only when the URL has a non-empty user part.
    const bool has_user = curl_url_get(url, CURLUPART_USER, &user, 0) == CURLUE_OK && user && *user;
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_url_cleanup(url);
    if (has_user)
        return core::fail("the SMTP URL must not hold credentials: give them in a file or the environment");
    if (scheme_text != "smtp" && scheme_text != "smtps")
        return core::fail("the SMTP URL must begin with smtp:// or smtps://");
    if (host_text.empty()) return core::fail("the SMTP URL names no host");
    const bool require_tls = scheme_text == "smtp" && !is_loopback_host(host_text);
    return std::unique_ptr<mail_delivery>(std::make_unique<smtp_delivery>(settings, require_tls));
}

// Line one is the user name, line two the password; a missing line leaves its string empty and a
// trailing '\r' of a CRLF file is dropped; nullopt only when the file cannot be opened.
std::optional<std::pair<std::string, std::string>> read_credentials(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string username;
    std::string password;
    std::getline(in, username);
    std::getline(in, password);
    for (auto* text : {&username, &password})
        if (!text->empty() && text->back() == '\r') text->pop_back();
    return std::pair{username, password};
}

}  // namespace hottelune::service
