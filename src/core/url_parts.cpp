// SPDX-License-Identifier: MIT
#include "core/url_parts.hpp"

#include <curl/curl.h>

#include <memory>

namespace hottelune::core {

namespace {

// Lets unique_ptr release the libcurl URL handle with curl_url_cleanup on every return from
// parse_url, including the early failures.
struct url_deleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

/// Reads one part; empty when the address has no such part.
std::string part(CURLU* handle, CURLUPart which, unsigned int flags, bool* present = nullptr) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(handle, which, &text, flags);
    // Presence comes from the return code alone, so a part that exists but reads back empty still
    // counts as present.
    if (present != nullptr) *present = code == CURLUE_OK;
    if (code != CURLUE_OK || text == nullptr) return {};
    std::string copy(text);
    // The text is allocated by libcurl, so it is freed with curl_free once copied.
    curl_free(text);
    return copy;
}

}  // namespace

result<url_parts> parse_url(std::string_view address, bool any_scheme) {
    std::unique_ptr<CURLU, url_deleter> handle(curl_url());
    if (!handle) return fail("out of memory");
    // libcurl takes a C string: an embedded NUL would silently cut the address short.
    if (address.find('\0') != std::string_view::npos) return fail("malformed address");
    const std::string text(address);
    const CURLUcode code =
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0U);
    if (code != CURLUE_OK) return fail(std::string("malformed address: ") + curl_url_strerror(code));

    url_parts parts;
    parts.scheme = part(handle.get(), CURLUPART_SCHEME, 0);
    parts.host = part(handle.get(), CURLUPART_HOST, 0);
    parts.port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    bool user = false;
    bool password = false;
    bool options = false;
    part(handle.get(), CURLUPART_USER, 0, &user);
    part(handle.get(), CURLUPART_PASSWORD, 0, &password);
    part(handle.get(), CURLUPART_OPTIONS, 0, &options);
    // Any of user, password or login options marks the address as carrying user info; their text
    // is discarded.
    parts.has_user_info = user || password || options;
    // Read back from the parser, so this is its rendering of the address, not the input text.
    parts.normalized = part(handle.get(), CURLUPART_URL, 0);
    return parts;
}

}  // namespace hottelune::core
