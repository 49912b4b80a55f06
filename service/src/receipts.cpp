// SPDX-License-Identifier: MIT
// The first confirmations of a draw's participants, as both stores give them.
#include "store.hpp"

#include <map>

namespace hottelune::service {

std::vector<receipt_row> first_receipts(
    const std::vector<std::tuple<std::string, std::string, std::int64_t>>& confirmed,
    const std::string& draw_id) {
    const std::string changes = draw_id + "/change/";
    // Ordered by address, so that an answer does not tell in which order people confirmed.
    std::map<std::string, std::int64_t> first;
    for (const auto& [participant, key, confirmed_ms] : confirmed) {
        if (key != draw_id && key.compare(0, changes.size(), changes) != 0) continue;
        const auto [found, added] = first.emplace(participant, confirmed_ms);
        if (!added && confirmed_ms < found->second) found->second = confirmed_ms;
    }
    std::vector<receipt_row> out;
    out.reserve(first.size());
    for (const auto& [participant, confirmed_ms] : first) out.push_back({participant, confirmed_ms});
    return out;
}

}  // namespace hottelune::service
