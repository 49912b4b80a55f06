// SPDX-License-Identifier: MIT
#include "http_server.hpp"

#include "clients.hpp"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace hottelune::service {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string text(beast::string_view view) { return std::string(view.data(), view.size()); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

bool is_parse_error(const beast::error_code& ec) {
    return ec.category() == make_error_code(http::error::bad_method).category();
}

}  // namespace

std::string http_request::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

struct http_server::internals {
    internals(http_limits l, http_handler h, http_refusal r)
        : limits(std::move(l)), handler(std::move(h)), refusal(std::move(r)) {}

    http_limits limits;
    http_handler handler;
    http_refusal refusal;
    std::atomic<std::size_t> open{0};
    std::mutex clients_mutex;
    std::map<std::string, std::size_t> open_per_client;  // only clients with a connection open

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> workers;

    // Declared after what the sessions use: the pending handlers that hold sessions are
    // destroyed with it.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer retry{io};

    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void work() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void accept();
    bool uncapped(const std::string& peer) const { return limits.uncapped_peers.contains(peer); }
};

namespace {

class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket socket, http_server::internals& server, std::string peer, std::string client)
        : m_stream(std::move(socket)),
          m_server(server),
          m_peer(std::move(peer)),
          m_client(std::move(client)) {}
    ~http_session() {
        --m_server.open;
        if (m_client.empty()) return;
        std::lock_guard lock(m_server.clients_mutex);
        const auto found = m_server.open_per_client.find(m_client);
        if (found != m_server.open_per_client.end() && --found->second == 0)
            m_server.open_per_client.erase(found);
    }

    void read_header() {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.max_header_bytes));
        // Counted on the decoded body: a chunked body is held to the same limit as any other.
        m_parser->body_limit(m_server.limits.max_body_bytes);
        m_request = http_request{};
        m_request.peer = m_peer;
        m_stream.expires_after(m_server.limits.header_timeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

private:
    void on_header(beast::error_code ec) {
        {
            // What was read of the header, also when it was refused.
            const auto& head = m_parser->get();
            m_request.method = text(head.method_string());
            const std::string target = text(head.target());
            m_request.path = target.substr(0, target.find('?'));
            m_request.query =
                target.find('?') == std::string::npos ? std::string() : target.substr(target.find('?') + 1);
            for (const auto& field : head) {
                auto& value = m_request.headers[lower(text(field.name_string()))];
                value += value.empty() ? text(field.value()) : ", " + text(field.value());
            }
        }
        // A Content-Length over the limit is refused as soon as the header is read.
        if (ec == http::error::body_limit) return refuse(413);
        if (ec == http::error::header_limit) return refuse(431);
        if (is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400);
        // A timeout has already closed the socket; a client that went away needs nothing more.
        if (ec) return close();

        // Nothing here decompresses: a compressed body would pass the size limit and expand
        // beyond it later, so it is refused before it is read.
        const std::string encoding = lower(trimmed(m_request.header("content-encoding")));
        if (!encoding.empty() && encoding != "identity") return refuse(415);
        const std::string transfer = lower(trimmed(m_request.header("transfer-encoding")));
        if (!transfer.empty() && transfer != "chunked") return refuse(415);

        if (lower(trimmed(m_request.header("expect"))) == "100-continue" && !m_parser->is_done()) {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            m_stream.expires_after(m_server.limits.body_timeout);
            http::async_write(m_stream, *go_on,
                              [self = shared_from_this(), go_on](beast::error_code error, std::size_t) {
                                  if (error) return self->close();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        m_stream.expires_after(m_server.limits.body_timeout);
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        if (ec == http::error::body_limit) return refuse(413);
        if (is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400);
        if (ec) return close();
        m_request.body = std::move(m_parser->get().body());
        const bool keep_alive = m_parser->get().keep_alive();
        // The handler may take long (a batch of e-mails); no timer runs meanwhile.
        m_stream.expires_never();
        m_server.submit([self = shared_from_this(), keep_alive] {
            http_response response;
            try {
                response = self->m_server.handler(self->m_request);
            } catch (...) {
                response = http_response{500, "text/plain; charset=utf-8", "Internal Server Error", {}};
            }
            net::post(self->m_stream.get_executor(),
                      [self, keep_alive, response = std::move(response)]() mutable {
                          self->write(std::move(response), keep_alive);
                      });
        });
    }

    void refuse(int status) {
        http_response response;
        try {
            response = m_server.refusal(m_request, status);
        } catch (...) {
            response = http_response{status, {}, {}, {}};
        }
        write(std::move(response), false);
    }

    void write(http_response response, bool keep_alive) {
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), 11);
        if (!response.content_type.empty()) message->set(http::field::content_type, response.content_type);
        for (const auto& [name, value] : response.headers) message->insert(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(keep_alive);
        message->prepare_payload();
        m_stream.expires_after(m_server.limits.body_timeout);
        http::async_write(
            m_stream, *message,
            [self = shared_from_this(), message, keep_alive](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                if (!keep_alive) return self->linger();
                self->read_header();
            });
    }

    void close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    // Closing while the client still sends (a refused body) would reset the connection and
    // could destroy the answer before the client reads it: stop sending, then read and drop
    // what still comes, for two seconds at most.
    void linger() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain() {
        m_stream.async_read_some(net::buffer(m_scratch),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) return self->close();
                                     self->drain();
                                 });
    }

    beast::tcp_stream m_stream;
    http_server::internals& m_server;
    std::string m_peer;
    std::string m_client;  // empty: not counted per client
    // Bounded so that a client cannot make it grow: the header fits well within it and the
    // body is kept by the parser, not here.
    beast::flat_buffer m_buffer{64 * 1024};
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::array<char, 4096> m_scratch{};
    http_request m_request;
};

}  // namespace

void http_server::internals::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, for instance: wait a little instead of spinning.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code error) {
                if (!error) accept();
            });
            return;
        }
        beast::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        const std::string peer = ignored ? std::string() : normal_address(remote.address().to_string());
        // One client cannot take every connection: each holds at most its share, so that slow
        // or idle connections of one address leave room for the others.
        std::string client = uncapped(peer) ? std::string() : client_of(peer);
        bool admitted = open.load() < limits.max_connections;
        if (admitted && !client.empty()) {
            std::lock_guard lock(clients_mutex);
            auto& held = open_per_client[client];
            admitted = held < limits.max_client_connections;
            if (admitted)
                ++held;
            else if (held == 0)
                open_per_client.erase(client);
        }
        if (!admitted) {
            static constexpr std::string_view busy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            socket.non_blocking(true, ignored);
            socket.send(net::buffer(busy.data(), busy.size()), 0, ignored);
            socket.close(ignored);
        } else {
            ++open;
            // Each answer goes out in one write: holding it back to merge it with more (Nagle)
            // would only meet the client's delayed acknowledgement.
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<http_session>(std::move(socket), *this, peer, std::move(client))->read_header();
        }
        accept();
    });
}

http_server::http_server(http_limits limits, http_handler handler, http_refusal refusal)
    : m_impl(std::make_unique<internals>(std::move(limits), std::move(handler), std::move(refusal))) {
    const int count = std::max(1, m_impl->limits.workers);
    for (int i = 0; i < count; ++i) m_impl->workers.emplace_back([impl = m_impl.get()] { impl->work(); });
}

http_server::~http_server() {
    stop();
    for (auto& worker : m_impl->workers) worker.join();
    m_impl->jobs.clear();
}

int http_server::bind(const std::string& address, int port) {
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec || port < 0 || port > 65535) return -1;
    const tcp::endpoint endpoint{ip, static_cast<unsigned short>(port)};
    auto& acceptor = m_impl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return -1;
    // SO_REUSEADDR alone lets a restart reuse the port while still refusing a second listener
    // (SO_REUSEPORT would let two services share it and split the requests between them).
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close(ec);
        return -1;
    }
    return acceptor.local_endpoint().port();
}

bool http_server::run() {
    if (!m_impl->acceptor.is_open()) return false;
    m_impl->accept();
    m_impl->io.run();
    return true;
}

void http_server::stop() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    net::post(m_impl->io, [impl = m_impl.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    m_impl->io.stop();
}

std::size_t http_server::connections() const { return m_impl->open.load(); }

}  // namespace hottelune::service
