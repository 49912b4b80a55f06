// SPDX-License-Identifier: MIT
// The credential store of the Linux host: the freedesktop Secret Service (GNOME Keyring, KeePassXC,
// KWallet...) reached through libsecret.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.hpp"

namespace hottelune::gtk {

/// Keeps the organizer's token as one item of the default collection, under a schema named after
/// the application identifier. The calls are synchronous D-Bus exchanges: run them on a worker.
class secret_store final : public core::credential_store {
public:
    explicit secret_store(std::string app_id);

    core::result<std::optional<std::string>> load() override;
    core::status store(std::string_view token) override;
    core::status clear() override;
    /// Cancels the D-Bus exchange under way, from any thread.
    void interrupt() override;

private:
    /// The cancellable of the call under way, while there is one.
    class call_guard;

    std::string m_app_id;
    std::mutex m_mutex;
    GCancellable* m_current = nullptr;
};

}  // namespace hottelune::gtk
