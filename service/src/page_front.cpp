// SPDX-License-Identifier: MIT
#include "page_front.hpp"

#include "core/resource_table.hpp"

#include <nlohmann/json.hpp>

#include <regex>
#include <stdexcept>

namespace hottelune::generated {
// The page build's resource table, used by the one-argument constructor.
const core::resource_table& page_resources();
}

namespace hottelune::service {
namespace {

constexpr std::string_view page_prefix = "/p/";
constexpr std::string_view assets_prefix = "/p/assets/";
// The exact opening tag searched for in index.html; the constructor splits the file around this
// element's content.
constexpr std::string_view state_open = "<script type=\"application/json\" id=\"page-state\">";

// The page runs its own script and nothing else, talks to its own service only, and cannot be
// framed; what it writes stays in the page.
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Throws runtime_error when the file is absent or cannot be expanded; the constructor calls it for
// index.html, so such a build fails at construction.
std::string expanded(const core::resource_table& table, std::string_view path) {
    const core::resource_entry* entry = table.find(path);
    if (!entry) throw std::runtime_error("the page build has no " + std::string(path));
    auto bytes = core::expand(*entry);
    if (!bytes) throw std::runtime_error("the page build's " + std::string(path) + ": " + bytes.error());
    return std::move(bytes.value());
}

http_response plain(int status, std::string text) {
    http_response response{status, "text/plain; charset=utf-8", std::move(text), {}};
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

/** Whether an Accept-Encoding value accepts Brotli (present and without q=0). */
bool accepts_brotli(const std::string& accept_encoding) {
    // Matches each list item that is br or *, with an optional q weight, ending at a comma or the
    // end: "gzip, br;q=0" gives weight "0" and false, "br" gives true, and "*;q=0.5" gives true.
    static const std::regex coding(R"((?:^|,)\s*(br|\*)\s*(?:;\s*q\s*=\s*([0-9.]+))?\s*(?=,|$))",
                                   std::regex::icase);
    for (auto it = std::sregex_iterator(accept_encoding.begin(), accept_encoding.end(), coding);
         it != std::sregex_iterator(); ++it) {
        const std::string weight = (*it)[2].str();
        // A coding without a weight counts as q=1.
        if (weight.empty()) return true;
        try {
            // stod throws on a weight such as ".", which the catch turns into no acceptance.
            if (std::stod(weight) > 0) return true;
        } catch (const std::exception&) {
            // A weight that is no number accepts nothing.
        }
    }
    return false;
}

// Chosen by suffix only; any other name is served as a byte stream.
std::string content_type_of(std::string_view file) {
    if (file.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (file.ends_with(".css")) return "text/css; charset=utf-8";
    if (file.ends_with(".svg")) return "image/svg+xml";
    if (file.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace

page_front::page_front(page_lookup lookup) : page_front(std::move(lookup), generated::page_resources()) {}

// Keeps index.html up to and including the state tag, and from its closing </script> on; each page
// response puts state_json between the two.
page_front::page_front(page_lookup lookup, const core::resource_table& table)
    : m_lookup(std::move(lookup)), m_table(table) {
    const std::string html = expanded(m_table, "index.html");
    const auto open = html.find(state_open);
    // When the opening tag is missing, close is npos as well, so one check covers both cases.
    const auto close = open == std::string::npos ? open : html.find("</script>", open);
    if (close == std::string::npos)
        throw std::runtime_error("the page build's index.html has no state element");
    m_before_state = html.substr(0, open + state_open.size());
    m_after_state = html.substr(close);
}

bool page_front::owns(std::string_view path) { return path.starts_with(page_prefix); }

// Gives {"state":"unknown"} when no page is found; card is added only when it is non-empty.
std::string page_front::state_json(const std::optional<page_view>& page) {
    nlohmann::json state = {{"state", page ? page->state : "unknown"}};
    if (page && !page->card.empty()) state["card"] = page->card;
    // error_handler_t::replace swaps invalid UTF-8 for the replacement character instead of
    // throwing.
    const std::string text = state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Inside a <script> element the HTML parser ends the content at "</script" and changes mode at
    // "<!--": neither may appear. In JSON, < > & can only be inside strings, where \u escapes
    // keep their meaning.
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<':
                safe += "\\u003c";
                break;
            case '>':
                safe += "\\u003e";
                break;
            case '&':
                safe += "\\u0026";
                break;
            default:
                safe += c;
        }
    }
    return safe;
}

http_response page_front::serve(const http_request& request) const {
    // Only GET is served; anything else gets 405 with an Allow header.
    if (request.method != "GET") {
        http_response refused = plain(405, "Méthode refusée.\n");
        refused.headers.emplace_back("Allow", "GET");
        return refused;
    }
    const std::string_view path = request.path;
    if (path.starts_with(assets_prefix)) return serve_asset(request, path.substr(assets_prefix.size()));
    // The id follows "/p/", with one trailing slash dropped: "/p/abc/" gives "abc", and "/p/"
    // gives an empty id.
    std::string_view id = path.substr(page_prefix.size());
    if (id.ends_with('/')) id.remove_suffix(1);
    return serve_page(std::string(id));
}

http_response page_front::serve_page(const std::string& page_id) const {
    // Ids of 1 to 64 letters, digits, '_' or '-'; any other id skips the lookup and gets the 404
    // page.
    static const std::regex id_shape("[A-Za-z0-9_-]{1,64}");
    std::optional<page_view> page;
    if (std::regex_match(page_id, id_shape)) {
        try {
            // A lookup that throws is answered 503 with Retry-After 60, not 404, so the giver is
            // asked to retry instead of being told the page is unknown.
            page = m_lookup(page_id);
        } catch (const std::exception&) {
            http_response busy =
                plain(503, "Le service est momentanément indisponible. Réessaie dans quelques minutes.\n");
            busy.headers.emplace_back("Cache-Control", "no-store");
            busy.headers.emplace_back("Retry-After", "60");
            return busy;
        }
    }
    // An unknown page still gets the full page shell, with state "unknown" and status 404.
    http_response response{
        page ? 200 : 404, "text/html; charset=utf-8", m_before_state + state_json(page) + m_after_state, {}};
    response.headers = {{"Content-Security-Policy", content_security_policy},
                        {"Referrer-Policy", "no-referrer"},
                        {"Cache-Control", "no-store"},
                        {"X-Robots-Tag", "noindex"},
                        {"X-Content-Type-Options", "nosniff"}};
    return response;
}

http_response page_front::serve_asset(const http_request& request, std::string_view file) const {
    // Only the build's own files, by their exact names: no folder, no index fallback.
    const core::resource_entry* entry = file.empty() || file.find('/') != std::string_view::npos
                                            ? nullptr
                                            : m_table.find("assets/" + std::string(file));
    if (!entry) return plain(404, "Fichier introuvable.\n");
    http_response response{200, content_type_of(file), {}, {}};
    // When the client accepts Brotli, the stored compressed bytes are sent unchanged; otherwise
    // they are expanded on each request.
    if (accepts_brotli(request.header("accept-encoding"))) {
        response.body.assign(reinterpret_cast<const char*>(entry->compressed), entry->compressed_size);
        response.headers.emplace_back("Content-Encoding", "br");
    } else {
        auto bytes = core::expand(*entry);
        // Bytes that cannot be expanded give 500, not 404.
        if (!bytes) return plain(500, "Fichier illisible.\n");
        response.body = std::move(bytes.value());
    }
    // The names carry a hash of the content: a new build has new names.
    response.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    // The body depends on Accept-Encoding, so caches must keep the two forms apart.
    response.headers.emplace_back("Vary", "Accept-Encoding");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

}  // namespace hottelune::service
