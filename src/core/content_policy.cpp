// SPDX-License-Identifier: MIT
#include "core/content_policy.hpp"

#include <openssl/evp.h>

namespace hottelune::core {

std::string base64_digest(const sha256_digest& digest) {
    // 32 bytes give 44 Base64 characters; EVP_EncodeBlock adds a terminating NUL.
    unsigned char text[45];
    const int length = EVP_EncodeBlock(text, digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::string content_policy(std::string_view service_url, std::span<const sha256_digest> script_digests) {
    std::string script_src = "script-src 'self'";
    for (const sha256_digest& digest : script_digests) {
        script_src += " 'sha256-" + base64_digest(digest) + "'";
    }
    // The host bridge needs no connect-src source here: it rides on WebKit's script message
    // handlers (window.webkit.messageHandlers), which are not network fetches and which the
    // policy does not govern. Only the page's own origin and the service are reachable.
    std::string connect_src = "connect-src 'self'";
    if (!service_url.empty()) {
        connect_src += ' ';
        connect_src += service_url;
    }
    return "default-src 'self'; " + script_src +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; " + connect_src +
           "; object-src 'none'; base-uri 'self'; form-action 'self'; frame-src 'none'";
}

}  // namespace hottelune::core
