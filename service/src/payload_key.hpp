// SPDX-License-Identifier: MIT
// The service's own key for what it keeps about each e-mail's people: the rendered message
// (which names the receiver) until the relay has it, and the giver's first name shown on the
// confirmation page. Both are stored sealed with it (XChaCha20-Poly1305, bound to their row's
// Message-ID and column), so that the database alone, its files or a file-level backup of them,
// names nobody.
#pragma once

#include "core/result.hpp"
#include "service.hpp"
#include "store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hottelune::service {

/** Bytes of a payload key; it is written as twice as many hexadecimal digits. */
constexpr std::size_t payload_key_size = 32;

/**
 * Fills in settings.payload_key from the --payload-key-file file, else HOTTELUNE_PAYLOAD_KEY,
 * else the systemd credential "payload-key": 64 hexadecimal digits, blanks around them ignored.
 * None given is refused for a PostgreSQL database, whose instances must all have the same key.
 * Fails with the text of what went wrong, which never holds the key.
 */
core::status load_payload_key(service_settings& settings,
                              const std::function<const char*(const char*)>& environment);

/** Where the key made for a SQLite database file is kept: beside it. */
std::filesystem::path local_payload_key_file(const std::filesystem::path& database);

/**
 * The settings' key: the one given; without one, for a SQLite file the key kept beside it
 * (made at the first start, mode 0600), for a database in memory a new one. Fails for a
 * PostgreSQL database without one and for a key file that cannot be read or made.
 */
core::result<std::string> payload_key_for(const service_settings& settings);

/**
 * The text sealed with the key, for this column of the e-mail row whose Message-ID is row; an
 * empty text stays empty.
 */
std::string seal_text(const std::string& key, std::string_view row, std::string_view column,
                      const std::string& text);

/**
 * The text that seal_text sealed with the key for this row and column. A text stored in clear
 * (by a version before the key) is given as it is. Nothing when it does not open: another key,
 * another row or column, or altered.
 */
std::optional<std::string> open_text(const std::string& key, std::string_view row, std::string_view column,
                                     const std::string& stored);

/**
 * The store, with the holder and payload of every e-mail sealed with the key on the way in and
 * opened on the way out. A text that does not open is reported (never the text) and read as
 * empty; an e-mail whose message does not open is not taken over, so that nothing garbled is sent.
 */
std::unique_ptr<data_store> sealed_store(std::unique_ptr<data_store> store, std::string key,
                                         notice_sink report);

/**
 * The store that the settings name, sealed with their key (payload_key_for). Throws store_error
 * when it cannot be opened, or without a usable key.
 */
std::unique_ptr<data_store> open_sealed_store(const service_settings& settings, notice_sink report);

}  // namespace hottelune::service
