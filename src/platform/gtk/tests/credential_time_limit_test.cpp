// SPDX-License-Identifier: MIT
// The credential commands' time limit: a store that does not answer (a keyring prompt nobody
// answers) fails its command in time, and the commands queued after it still answer. First over
// stores that answer late, then with libsecret against a Secret Service that never replies.
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credential_table.hpp"
#include "platform/gtk/owned.hpp"
#include "platform/gtk/secret_store.hpp"
#include "private_session.hpp"

namespace hottelune::gtk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

/// A store whose first load hangs until it is interrupted, or, if told to ignore interruptions,
/// until the test releases it. Every other call answers at once. Records the calls it ran.
class late_store final : public core::credential_store {
public:
    explicit late_store(bool honours_interrupt) : m_honours_interrupt(honours_interrupt) {}

    core::result<std::optional<std::string>> load() override {
        record("load");
        std::unique_lock lock(m_mutex);
        if (m_hung) return std::optional<std::string>{m_token};
        m_hung = true;
        m_wake.wait(lock, [this] { return m_released || (m_honours_interrupt && m_interrupted); });
        return core::fail("interrompu");
    }
    core::status store(std::string_view token) override {
        record("store");
        const std::lock_guard lock(m_mutex);
        m_token = std::string(token);
        return {};
    }
    core::status clear() override {
        record("clear");
        const std::lock_guard lock(m_mutex);
        m_token.clear();
        return {};
    }
    void interrupt() override {
        const std::lock_guard lock(m_mutex);
        m_interrupted = true;
        m_wake.notify_all();
    }

    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }
    std::vector<std::string> calls() {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void record(const char* call) {
        const std::lock_guard lock(m_mutex);
        m_calls.emplace_back(call);
    }

    const bool m_honours_interrupt;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_hung = false;
    bool m_interrupted = false;
    bool m_released = false;
    std::string m_token;
    std::vector<std::string> m_calls;
};

struct answers {
    std::vector<std::string> texts;
    std::chrono::steady_clock::time_point last;
};

/// Sends `first` at once and `later` after `delay` through the table, runs the main loop until all
/// are answered (or 20 s have passed), and answers what came back in the order it came.
answers run_all(core::command_table& table, const std::vector<std::pair<const char*, json>>& first,
                const std::vector<std::pair<const char*, json>>& later = {},
                std::chrono::milliseconds delay = {}) {
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    answers seen;
    const std::size_t expected = first.size() + later.size();
    auto queue = [&](const std::vector<std::pair<const char*, json>>& commands) {
        for (const auto& [command, args] : commands) {
            table.dispatch(testing::request(command, args), testing::own_document,
                           core::reply([&, command](bool, const std::string& text) {
                               seen.texts.push_back(std::string(command) + " " + text);
                               seen.last = std::chrono::steady_clock::now();
                               if (seen.texts.size() == expected) g_main_loop_quit(loop);
                           }));
        }
    };
    queue(first);
    std::function<void()> queue_later = [&] { queue(later); };
    g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        &queue_later);
    testing::run_at_most(loop, 20s);
    return seen;
}

constexpr auto limit = 1000ms;
const std::string late = " : trousseau de clés indisponible (pas de réponse à temps)";

TEST(CredentialTimeLimit, AStuckCallFailsInTimeAndTheCallsBehindItStillRun) {
    auto store = std::make_shared<late_store>(true);
    const auto table = testing::credential_table(store, limit);
    const auto began = std::chrono::steady_clock::now();
    // Asked while the first call hangs, with time left once it is cut short.
    const auto seen = run_all(*table, {{"token_load", json::object()}},
                              {{"token_store", {{"token", "b"}}}, {"token_load", json::object()}}, limit / 2);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"token_load token_load" + late, "token_store null",
                                                    R"(token_load {"token":"b"})"}));
    // Answered once the limit has passed, not after the 20 s of the watchdog.
    EXPECT_LT(seen.last - began, 10s);
    EXPECT_EQ(store->calls(), (std::vector<std::string>{"load", "store", "load"}));
}

TEST(CredentialTimeLimit, CallsBehindAStoreThatIgnoresInterruptionAnswerAndNeverRunLater) {
    auto store = std::make_shared<late_store>(false);
    {
        const auto table = testing::credential_table(store, limit);
        const auto seen = run_all(*table, {{"token_load", json::object()},
                                           {"token_store", {{"token", "b"}}},
                                           {"token_clear", json::object()}});
        EXPECT_EQ(seen.texts,
                  (std::vector<std::string>{"token_load token_load" + late, "token_store token_store" + late,
                                            "token_clear token_clear" + late}));
        store->release();
        // A store that failed by time must not happen afterwards: give the worker a moment to try.
        g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
        g_timeout_add(
            500,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
        g_main_loop_run(loop);
    }
    EXPECT_EQ(store->calls(), (std::vector<std::string>{"load"}));
}

/// A Secret Service that takes every call and never answers one, as a keyring whose unlock
/// prompt nobody answers: it owns the service's name on the private bus.
class silent_secret_service {
public:
    explicit silent_secret_service(const std::string& address) {
        g_autoptr(GError) error = nullptr;
        m_connection = object_ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!m_connection) throw std::runtime_error(error->message);
        m_filter = g_dbus_connection_add_filter(m_connection.get(), swallow, this, nullptr);
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (owned == nullptr) throw std::runtime_error(error->message);
    }
    ~silent_secret_service() {
        g_dbus_connection_remove_filter(m_connection.get(), m_filter);
        g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
    }
    silent_secret_service(const silent_secret_service&) = delete;
    silent_secret_service& operator=(const silent_secret_service&) = delete;

    std::size_t calls_taken() const { return m_calls.load(); }

private:
    // Runs on GDBus's own thread for every message: method calls are dropped unanswered.
    static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        ++static_cast<silent_secret_service*>(data)->m_calls;
        g_object_unref(message);
        return nullptr;
    }

    object_ref<GDBusConnection> m_connection;
    guint m_filter = 0;
    std::atomic<std::size_t> m_calls = 0;
};

TEST(CredentialTimeLimit, AKeyringThatNeverAnswersFailsEveryCommandInTimeWithoutTheToken) {
    testing::private_session session(testing::private_session::secrets::none);
    silent_secret_service service(session.address());
    {
        const auto table =
            testing::credential_table(std::make_shared<secret_store>("org.example.tests.hottelune"), limit);
        const auto began = std::chrono::steady_clock::now();
        const auto seen = run_all(*table, {{"token_store", {{"token", "s3cr3t"}}},
                                           {"token_load", json::object()},
                                           {"token_clear", json::object()}});
        ASSERT_EQ(seen.texts.size(), 3u);
        EXPECT_LT(seen.last - began, 10s);
        EXPECT_EQ(seen.texts[0], "token_store token_store" + late);
        for (const auto& text : seen.texts) {
            EXPECT_NE(text.find("trousseau de clés indisponible"), std::string::npos) << text;
            EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        }
    }
    // The calls did reach the service, which kept them.
    EXPECT_GT(service.calls_taken(), 0u);
    secret_service_disconnect();
}

}  // namespace
}  // namespace hottelune::gtk
