// SPDX-License-Identifier: MIT
// Runs the credential commands away from the window's thread: a Secret Service call is a D-Bus
// exchange that may wait for a daemon to start, or for the user to unlock a keyring.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/bridge.hpp"
#include "core/credential_store.hpp"
#include "core/result.hpp"
#include "platform/gtk/owned.hpp"

namespace hottelune::gtk {

class credential_worker {
public:
    using answer_handler = std::function<void(core::result<nlohmann::ordered_json>)>;

    /// Long enough for a keyring daemon to start, short enough that a sign-in is not left
    /// waiting on a prompt nobody answers.
    static constexpr std::chrono::milliseconds default_time_limit{5000};

    /// Answers are delivered on the main context of the thread that creates the worker.
    explicit credential_worker(std::shared_ptr<core::credential_store> store,
                               std::chrono::milliseconds time_limit = default_time_limit);
    /// Drops the commands not yet started; one under way finishes on its own and is not answered.
    ~credential_worker();
    credential_worker(const credential_worker&) = delete;
    credential_worker& operator=(const credential_worker&) = delete;

    /// Queues a credential command. Commands run one at a time in the order they were queued, so
    /// that a store followed by a clear can never leave the token behind. Each is answered within
    /// the time limit, counted from this call: one not finished by then fails, the call under way
    /// is interrupted, and one still waiting never runs, so that what failed has not happened.
    void run(std::string command, nlohmann::json args, answer_handler on_answer);

private:
    std::shared_ptr<core::credential_store> m_store;
    std::chrono::milliseconds m_time_limit;
    main_context_ref m_context;
    GThreadPool* m_pool;
};

/// Adds `token_load`, `token_store` and `token_clear` to the dispatcher as guarded commands, so
/// that they pass the same permission check as the other service commands.
void add_credential_commands(core::bridge_dispatcher& dispatcher, std::shared_ptr<credential_worker> worker);

}  // namespace hottelune::gtk
