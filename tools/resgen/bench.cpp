// SPDX-License-Identifier: MIT
// resource_bench: how large the packed interface is and how fast its entries expand, the work
// the host does for each request. Prints figures; passes or fails nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/resource_table.hpp"

namespace hottelune::generated {
// Matches the signature that table_source writes for the NAME given to resgen, so this program
// links against a generated table.
const core::resource_table& interface_resources();
}

int main() {
    using clock = std::chrono::steady_clock;
    const auto& table = hottelune::generated::interface_resources();
    std::size_t packed = 0, expanded = 0;
    double total_us = 0;
    std::printf("%-60s %10s %10s %10s\n", "entry", "bytes", "packed", "expand µs");
    for (const auto& entry : table.entries()) {
        // Keeps the fastest of 20 expansions, which filters out scheduler and cache noise; 1e300
        // guarantees the first round replaces it.
        double best = 1e300;
        for (int round = 0; round < 20; ++round) {
            const auto start = clock::now();
            auto bytes = hottelune::core::expand(entry);
            const double us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
            // Any entry that fails to expand stops the whole run with exit code 1, after naming
            // the entry and its error.
            if (!bytes) {
                std::printf("%s: %s\n", std::string(entry.path).c_str(), bytes.error().c_str());
                return 1;
            }
            best = std::min(best, us);
        }
        // The precision in %-60.60s cuts paths longer than 60 characters so the number columns
        // stay aligned.
        std::printf("%-60.60s %10zu %10zu %10.1f\n", std::string(entry.path).c_str(), entry.size,
                    entry.compressed_size, best);
        packed += entry.compressed_size;
        expanded += entry.size;
        total_us += best;
    }
    // Bytes per microsecond equals megabytes per second, so 2,000,000 bytes in 4,000 µs prints 500
    // MB/s; the percentage is packed over expanded, e.g. 300 of 1,000 bytes gives 30.0 %.
    std::printf("\n%zu entries, %zu bytes packed into %zu (%.1f %%), all expanded in %.1f ms (%.0f MB/s)\n",
                table.entries().size(), expanded, packed,
                100.0 * static_cast<double>(packed) / static_cast<double>(expanded), total_us / 1000.0,
                static_cast<double>(expanded) / total_us);
    return 0;
}
