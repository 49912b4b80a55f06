// SPDX-License-Identifier: MIT
#include "core/update_check.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "core/json_depth.hpp"
#include "core/semver.hpp"

namespace hottelune::core {

namespace {

using json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted in a release body. It is measured on the raw
// text before parsing.
constexpr std::size_t max_release_nesting = 64;
/// A release is a few kilobytes; a server that keeps sending is cut off rather than let fill memory.
constexpr std::size_t max_release_bytes = 4 * 1024 * 1024;

// The search resumes after the inserted value, so a value that itself contains the pattern is not
// replaced again and the loop always ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

/// Replaces "{{name}}" and its percent-encoded form, in either letter case of the hex digits.
void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
    // Replaces three spellings: the plain braces, the encoded braces with upper-case hex, and the
    // encoded braces with lower-case hex. A mixed-case form such as %7B%7b is left untouched.
    const std::string plain = "{{" + std::string(name) + "}}";
    replace_all(text, plain, value);
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(text, "%7b%7b" + std::string(name) + "%7d%7d", value);
}

// Exact, case-sensitive match against the allowed names.
bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (std::string_view candidate : allowed) {
        if (value == candidate) return true;
    }
    return false;
}

// A missing or null member gives nothing and leaves well_formed as it was. Any other non-string,
// such as "notes":3, clears well_formed so the caller refuses the whole release.
std::optional<std::string> optional_text(const json& release, const char* name, bool& well_formed) {
    const auto member = release.find(name);
    if (member == release.end() || member->is_null()) return std::nullopt;
    if (!member->is_string()) {
        well_formed = false;
        return std::nullopt;
    }
    return member->get<std::string>();
}

/// The package address and signature of an object holding them, if it does.
bool read_package(const json& holder, found_update& update) {
    // Both members must exist and be strings; on false, update is left unchanged.
    const auto url = holder.find("url");
    const auto signature = holder.find("signature");
    if (url == holder.end() || signature == holder.end() || !url->is_string() || !signature->is_string())
        return false;
    update.package_url = url->get<std::string>();
    update.package_signature = signature->get<std::string>();
    return true;
}

void initialise_curl_once() {
    // curl_global_init is not safe to race with other threads; the first check does it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// This is the libcurl write callback; each call delivers size times count bytes. The limit is
// checked against the running total, so the body never grows past 4 MiB. Returning a count other
// than the one delivered makes libcurl end the transfer with CURLE_WRITE_ERROR.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* into) {
    auto* body = static_cast<std::string*>(into);
    if (body->size() + size * count > max_release_bytes) return 0;  // makes libcurl stop with an error
    body->append(data, size * count);
    return size * count;
}

// Deleters that let unique_ptr release the easy handle and the header list on every return path.
struct easy_deleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct list_deleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

}  // namespace

// Chosen at compile time from the platform macros; an unlisted system gives an empty name, which
// update_address refuses.
std::string_view build_target_name() noexcept {
#if defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#else
    return "";
#endif
}

std::string_view build_arch_name() noexcept {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
    return "";
#endif
}

// The endpoint is the download address followed by update_endpoint_path, whose placeholders are
// filled later by update_address. The user agent is "hottelune-updater/" followed by the version,
// e.g. hottelune-updater/2.3.4-rc.1.
update_settings update_settings_for(std::string_view download_url, std::string_view version,
                                    std::string_view bundle_type) {
    update_settings settings;
    settings.endpoint = std::string(download_url) + std::string(update_endpoint_path);
    settings.current_version = std::string(version);
    settings.target = std::string(build_target_name());
    settings.arch = std::string(build_arch_name());
    settings.bundle_type = std::string(bundle_type);
    settings.user_agent = "hottelune-updater/" + std::string(version);
    return settings;
}

// Names are checked before any substitution. For example, the endpoint
// .../{{target}}/{{arch}}/{{current_version}} with linux, x86_64 and 1.0.1 becomes
// .../linux/x86_64/1.0.1. A placeholder absent from the endpoint, as bundle_type is in the default
// one, simply changes nothing.
result<std::string> update_address(const update_settings& settings) {
    if (!one_of(settings.target, {"darwin", "linux", "windows"})) {
        return fail("unsupported operating system for updates: " + settings.target);
    }
    if (!one_of(settings.arch, {"aarch64", "x86", "x86_64", "arm"})) {
        return fail("unsupported architecture for updates: " + settings.arch);
    }
    std::string address = settings.endpoint;
    replace_placeholder(address, "target", settings.target);
    replace_placeholder(address, "arch", settings.arch);
    replace_placeholder(address, "current_version", settings.current_version);
    replace_placeholder(address, "bundle_type", settings.bundle_type);
    return address;
}

result<std::optional<found_update>> read_update_answer(long status, std::string_view body,
                                                       const update_settings& settings) {
    // A 204 means no update, and its body is never read. Any other 2xx, such as 203, is read like
    // a 200.
    if (status == 204) return std::optional<found_update>{};
    if (status < 200 || status > 299) return fail("update server answered status " + std::to_string(status));

    // The body travels on to the page inside the record: copying and printing it recurse once
    // per level, so a release nested absurdly deep is refused rather than crash the host.
    if (json_nesting_depth(body) > max_release_nesting) return fail("the release is nested too deeply");
    // Parsing with exceptions disabled turns invalid JSON into a discarded value instead of
    // throwing.
    json release = json::parse(body, nullptr, false);
    if (release.is_discarded() || !release.is_object())
        return fail("update server answered something other than a release");
    const auto version_member = release.find("version");
    if (version_member == release.end() || !version_member->is_string())
        return fail("the release has no version");
    const std::string version_text = version_member->get<std::string>();
    const auto offered = parse_semantic_version(version_text);
    if (!offered) return fail("the release version is not a semantic version: " + version_text);
    const auto running = parse_semantic_version(settings.current_version);
    if (!running) return fail("the running version is not a semantic version: " + settings.current_version);

    // The shape checks come before the version comparison, so a malformed release fails even when
    // it is older. A release that is not newer then returns no update before any package is looked
    // for.
    bool well_formed = true;
    found_update update;
    update.current_version = settings.current_version;
    update.version = version_text;
    update.body = optional_text(release, "notes", well_formed);
    update.date = optional_text(release, "pub_date", well_formed);
    const auto platforms = release.find("platforms");
    if (platforms != release.end() && !platforms->is_object()) well_formed = false;
    if (!well_formed) return fail("the release is malformed");

    // compare_versions gives a std::strong_ordering, so <= 0 covers both equal and older; this
    // means an older release never triggers a downgrade.
    if (compare_versions(*offered, *running) <= 0) return std::optional<found_update>{};

    // The most specific entry first: target-arch-bundle, then target-arch.
    if (platforms != release.end()) {
        const std::string key = settings.target + "-" + settings.arch;
        bool found = false;
        // The lookup tries, for example, linux-x86_64-deb and then linux-x86_64. A specific entry
        // that is present but malformed fails at once rather than falling back to the general one.
        for (const std::string& candidate : {key + "-" + settings.bundle_type, key}) {
            const auto entry = platforms->find(candidate);
            if (entry == platforms->end()) continue;
            if (!entry->is_object() || !read_package(*entry, update))
                return fail("the release entry " + candidate + " is malformed");
            found = true;
            break;
        }
        if (!found) return fail("the release has no package for " + key);
    } else if (!read_package(release, update)) {
        return fail("the release has no package");
    }
    // The whole parsed release is kept so that keep can hand it on as rawJson.
    update.raw = std::move(release);
    return std::optional<found_update>{std::move(update)};
}

result<std::optional<found_update>> check_for_update(const update_settings& settings) {
    // The checks run in order: the address, then the transfer, then reading the answer; an
    // unsupported platform fails before any network use.
    auto address = update_address(settings);
    if (!address) return fail(address.error());

    initialise_curl_once();
    std::unique_ptr<CURL, easy_deleter> easy(curl_easy_init());
    if (!easy) return fail("the update check could not start");
    std::unique_ptr<curl_slist, list_deleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    if (!headers) return fail("the update check could not start");

    std::string body;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.value().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str());
    // Restricts the transfer, including redirects, to http and https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // runs on a worker thread
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());

    const CURLcode code = curl_easy_perform(handle);
    // A write error can only come from append_body's size limit, so it is reported as an oversized
    // answer.
    if (code == CURLE_WRITE_ERROR)
        return fail("the update server's answer is larger than " + std::to_string(max_release_bytes) +
                    " bytes");
    if (code != CURLE_OK) {
        // libcurl's own error text is preferred when it filled the buffer; otherwise the generic
        // text for the code is used.
        const std::string detail = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
        return fail("the update server could not be reached: " + detail);
    }
    long status = 0;
    // Only a completed transfer reaches here, so the status read is the one the server actually
    // answered.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return read_update_answer(status, body, settings);
}

// Takes the next handle, starting at 1, and builds the record the page receives. date and body
// appear only when present. The update is then stored under the same handle so that find can
// return it later.
nlohmann::ordered_json update_registry::keep(found_update update) {
    const long rid = m_next++;
    json record;
    record["rid"] = rid;
    record["currentVersion"] = update.current_version;
    record["version"] = update.version;
    if (update.date) record["date"] = *update.date;
    if (update.body) record["body"] = *update.body;
    record["rawJson"] = update.raw;
    m_updates.emplace(rid, std::move(update));
    return record;
}

// Gives nullptr for a handle that keep never issued.
const found_update* update_registry::find(long rid) const {
    const auto it = m_updates.find(rid);
    return it == m_updates.end() ? nullptr : &it->second;
}

}  // namespace hottelune::core
