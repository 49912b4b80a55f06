// SPDX-License-Identifier: MIT
#include "sql_files.hpp"

#include <map>
#include <stdexcept>

#include "core/resource_table.hpp"

namespace hottelune::generated {
// The packed SQL resources, whose entries expanded() reads once and keeps for the life of the
// program.
const core::resource_table& service_sql();
}

namespace hottelune::service {
namespace {

// Only entries ending in this suffix count as queries; it is stripped from every key.
constexpr std::string_view suffix = ".sql";

std::string_view dialect_name(sql_dialect dialect) {
    return dialect == sql_dialect::sqlite ? "sqlite" : "postgres";
}

// Every file expanded once, keyed by its path without ".sql" ("queue/claim.sqlite").
const std::map<std::string, std::string, std::less<>>& expanded() {
    // A function-local static is built on the first call, with thread-safe initialization; if the
    // lambda throws, the next call tries again.
    static const auto files = [] {
        std::map<std::string, std::string, std::less<>> out;
        for (const auto& entry : generated::service_sql().entries()) {
            // Other entries packed beside the queries are skipped rather than treated as SQL.
            if (!entry.path.ends_with(suffix)) continue;
            auto text = core::expand(entry);
            if (!text) throw std::logic_error("damaged SQL file " + std::string(entry.path));
            // "queue/claim.sqlite.sql" becomes the key "queue/claim.sqlite"; emplace keeps the
            // first entry if two paths reduce to the same key.
            out.emplace(entry.path.substr(0, entry.path.size() - suffix.size()), std::move(text.value()));
        }
        return out;
    }();
    return files;
}

std::string own_form(sql_dialect dialect, std::string_view name) {
    return std::string(name) + "." + std::string(dialect_name(dialect));
}

// For SQLite the tail looked for is ".postgres", and for PostgreSQL ".sqlite", so only the other
// dialect's own forms are excluded.
bool is_other_dialect(std::string_view key, sql_dialect dialect) {
    const auto other = dialect == sql_dialect::sqlite ? sql_dialect::postgres : sql_dialect::sqlite;
    const std::string tail = "." + std::string(dialect_name(other));
    return key.ends_with(tail);
}

}  // namespace

const std::string& sql_text(sql_dialect dialect, std::string_view name) {
    const auto& files = expanded();
    // For sqlite and "queue/claim", "queue/claim.sqlite" is tried first, then "queue/claim".
    if (auto own = files.find(own_form(dialect, name)); own != files.end()) return own->second;
    if (auto shared = files.find(name); shared != files.end()) return shared->second;
    throw std::logic_error("no SQL file " + std::string(name) + " for " + std::string(dialect_name(dialect)));
}

std::vector<sql_file> sql_files_in(sql_dialect dialect, std::string_view folder) {
    // The trailing slash keeps "migrations" from matching a sibling such as "migrations_old/...".
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
    const std::string own_tail = "." + std::string(dialect_name(dialect));
    std::map<std::string, const std::string*> chosen;
    for (const auto& [key, text] : expanded()) {
        if (!key.starts_with(prefix) || is_other_dialect(key, dialect)) continue;
        if (key.ends_with(own_tail)) {
            // An own form always wins: operator[] overwrites a shared form stored under the same
            // name.
            chosen[key.substr(0, key.size() - own_tail.size())] = &text;
        } else {
            // try_emplace keeps an own form already chosen when the shared form comes later.
            chosen.try_emplace(key, &text);
        }
    }
    std::vector<sql_file> out;
    // The map is already sorted, so the vector comes out in name order; the text pointers point
    // into the static map and stay valid.
    for (auto& [name, text] : chosen) out.push_back({name, text});
    return out;
}

}  // namespace hottelune::service
