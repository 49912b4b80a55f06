// SPDX-License-Identifier: MIT
// A throwaway D-Bus session bus for tests of the credential store, optionally with a real
// gnome-keyring-daemon on it, so that tests never touch the user's own keyring.
#pragma once

#include <chrono>
#include <string>

#include <gio/gio.h>

namespace hottelune::gtk::testing {

/// Runs `loop` until something quits it, or for `limit` at most, so that a test waiting for an
/// answer that never comes fails on its expectations instead of hanging.
void run_at_most(GMainLoop* loop, std::chrono::seconds limit);

class private_session {
public:
    /// What answers on the session: no bus at all (its address leads nowhere), a bus on which
    /// nothing provides a Secret Service, or a bus with an unlocked gnome-keyring-daemon.
    enum class secrets { no_bus, none, unlocked_keyring };

    /// Starts a bus that activates no service (unless there is to be no bus), then (when asked) a
    /// keyring daemon unlocked with a throwaway password, and points this process's session bus at
    /// it. Call it before anything
    /// in the process connects to the session bus; throws std::runtime_error when a piece fails.
    explicit private_session(secrets provider);
    ~private_session();
    private_session(const private_session&) = delete;
    private_session& operator=(const private_session&) = delete;

    const std::string& address() const { return m_address; }

private:
    void start_bus();
    void start_keyring();
    void wait_for_name(const char* name);

    std::string m_dir;
    std::string m_address;
    GSubprocess* m_bus = nullptr;
    GSubprocess* m_keyring = nullptr;
    GDBusConnection* m_session = nullptr;
};

}  // namespace hottelune::gtk::testing
