// SPDX-License-Identifier: MIT
// A small HTTP/1.1 front that a slow or hostile client cannot wear down: the time to send the
// header and the body is bounded, the body is bounded whatever its framing, encoded bodies are
// refused, and connections are counted, in all and per client. Requests are handled on a pool of workers, so
// a long answer (a batch of e-mails) never holds up the reading of other requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hottelune::service {

struct http_request {
    std::string method;
    std::string path;                            // without the query
    std::string query;                           // what follows the '?', or empty
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string peer;  // the address of the connection's other end

    /** The value of a header, or empty; name in lower case. */
    std::string header(const std::string& name) const;
};

struct http_response {
    int status = 200;
    std::string content_type;  // empty: no body type
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct http_limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64 * 1024;
    std::chrono::milliseconds header_timeout{10'000};  // from the first byte of a request to its last header
    std::chrono::milliseconds body_timeout{30'000};    // for the whole body, then again for the answer
    std::size_t max_connections = 256;                 // beyond: closed at once
    std::size_t max_client_connections = 32;           // per client (see client_of); beyond: closed
    std::set<std::string> uncapped_peers;              // proxies, whose connections carry many clients
    int workers = 8;
};

/** Answers a whole request; runs on a worker thread. */
using http_handler = std::function<http_response(const http_request&)>;
/**
 * Answers a request refused before its handler ran: 400 (malformed), 413 (body over the limit),
 * 415 (encoded body), 431 (header too large). The request carries what was read of it.
 */
using http_refusal = std::function<http_response(const http_request&, int status)>;

class http_server {
public:
    http_server(http_limits limits, http_handler handler, http_refusal refusal);
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    /** Binds the address (IPv4 or IPv6 literal) and port (0: any free port); gives the port, or -1. */
    int bind(const std::string& address, int port);
    /** Serves until stop(); call after bind(). False when it could not serve. */
    bool run();
    /** Stops serving; callable from any thread, also before run(). */
    void stop();
    /** Connections open right now (for tests). */
    std::size_t connections() const;

    struct internals;

private:
    std::unique_ptr<internals> m_impl;
};

}  // namespace hottelune::service
