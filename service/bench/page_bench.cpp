// SPDX-License-Identifier: MIT
// page_bench: what a participant's phone downloads for the page (its script and style sheet,
// compressed as the service sends them) and how many pages per second the service answers under
// load, beside a floor measured in the same run: the same HTTP server answering a fixed body of
// the same size. Prints figures; passes or fails nothing.
//
//   page_bench [REQUESTS_PER_CLIENT] [CLIENTS]     (defaults: 4000 and 8)
#include "http_server.hpp"
#include "page_front.hpp"

#include "core/resource_table.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hottelune::generated {
const core::resource_table& page_resources();
}

namespace {

using namespace hottelune::service;
using clock_type = std::chrono::steady_clock;

std::string random_text(std::mt19937& random, std::size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out(length, 'A');
    for (char& c : out) c = alphabet[random() % 64];
    return out;
}

/** Requests per second from `clients` keep-alive clients, each asking `requests` paths in turn. */
double requests_per_second(int port, const std::vector<std::string>& paths, int clients, int requests,
                           std::atomic<int>& failed) {
    std::vector<std::thread> workers;
    const auto start = clock_type::now();
    for (int c = 0; c < clients; ++c)
        workers.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            for (int i = 0; i < requests; ++i) {
                const auto answer =
                    client.Get(paths[static_cast<std::size_t>(c * requests + i) % paths.size()]);
                if (!answer || (answer->status != 200)) ++failed;
            }
        });
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return clients * requests / seconds;
}

struct running {
    http_server server;
    int port = 0;
    std::thread thread;

    running(http_limits limits, http_handler handler)
        : server(limits, std::move(handler), [](const http_request&, int status) {
              return http_response{status, "text/plain", "", {}};
          }) {
        port = server.bind("127.0.0.1", 0);
        thread = std::thread([this] { server.run(); });
    }
    ~running() {
        server.stop();
        thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4000;
    const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;

    // What a phone downloads: the page's HTML (sent uncompressed, it is written for each page) and
    // its script and style sheet as stored, Brotli-compressed.
    std::size_t script_style = 0, script_style_packed = 0;
    std::printf("%-40s %10s %10s\n", "file", "bytes", "brotli");
    for (const auto& entry : hottelune::generated::page_resources().entries()) {
        std::printf("%-40.40s %10zu %10zu\n", std::string(entry.path).c_str(), entry.size,
                    entry.compressed_size);
        if (entry.path.ends_with(".js") || entry.path.ends_with(".css")) {
            script_style += entry.size;
            script_style_packed += entry.compressed_size;
        }
    }
    std::printf("script + style: %zu bytes, %zu compressed (%.0f %% of the 30,000 allowed)\n\n", script_style,
                script_style_packed, 100.0 * static_cast<double>(script_style_packed) / 30'000.0);

    // A thousand pages with cards of a realistic size (a card seals about 1.3 kB of JSON).
    std::mt19937 random(7);
    std::unordered_map<std::string, page_view> pages;
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = random_text(random, 22);
        pages[id] = page_view{"active", random_text(random, 1800)};
        paths.push_back("/p/" + id);
    }
    const page_front front([&pages](const std::string& id) -> std::optional<page_view> {
        const auto found = pages.find(id);
        if (found == pages.end()) return std::nullopt;
        return found->second;
    });
    http_request sample{"GET", paths.front(), {}, {}, "127.0.0.1"};
    const http_response page = front.serve(sample);
    const http_response fixed{200, page.content_type, page.body, page.headers};

    http_limits limits;
    limits.workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    limits.max_client_connections = static_cast<std::size_t>(clients) + 4;
    running pages_server(limits, [&front](const http_request& request) { return front.serve(request); });
    running floor_server(limits, [&fixed](const http_request&) { return fixed; });

    std::printf("%d clients x %d requests, a page of %zu bytes, %u cores\n", clients, requests,
                page.body.size(), std::thread::hardware_concurrency());
    std::atomic<int> failed{0};
    double best_page = 0, best_floor = 0;
    for (int round = 0; round < 3; ++round) {
        best_floor =
            std::max(best_floor, requests_per_second(floor_server.port, paths, clients, requests, failed));
        best_page =
            std::max(best_page, requests_per_second(pages_server.port, paths, clients, requests, failed));
    }
    std::printf("floor (a fixed body of the same size): %8.0f responses/s\n", best_floor);
    std::printf("participant pages:                     %8.0f pages/s\n", best_page);
    std::printf("ratio:                                 %8.2f of the floor (best of 3 rounds; %d failed)\n",
                best_page / best_floor, failed.load());
    return 0;
}
