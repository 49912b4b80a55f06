// SPDX-License-Identifier: MIT
// The credential store and its bridge commands when nothing provides a Secret Service: a session
// bus on which org.freedesktop.secrets has no owner and cannot be activated, or no session bus.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/credential_commands.hpp"
#include "platform/gtk/secret_store.hpp"
#include "private_session.hpp"

namespace hottelune::gtk {
namespace {

using nlohmann::json;
using testing::private_session;

// One private session serves every test of the suite; it is built in SetUpTestSuite so that it
// exists before the store first reaches the session bus, and that bus has no owner for
// org.freedesktop.secrets.
class SecretStoreWithoutService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session = std::make_unique<private_session>(private_session::secrets::none);
    }
    static void TearDownTestSuite() {
        // Drops libsecret's shared default service connection before the private bus it points at
        // is torn down, so a later suite in the same process does not reuse it.
        secret_service_disconnect();
        session.reset();
    }

    static inline std::unique_ptr<private_session> session;
    // Each test gets a new store under the same application identifier, while the bus is shared by
    // the whole suite.
    secret_store store{"org.example.tests.hottelune"};
};

// Load, store and clear must each fail, name the missing service and never repeat the token, not
// even the store that was handed it.
TEST_F(SecretStoreWithoutService, EveryOperationFailsAndSaysWhy) {
    const std::string token = "s3cr3t-t0ken";
    auto loaded = store.load();
    auto stored = store.store(token);
    auto cleared = store.clear();
    ASSERT_FALSE(loaded);
    ASSERT_FALSE(stored);
    ASSERT_FALSE(cleared);
    // Pointers to the three error texts let one set of checks cover all three operations.
    for (const auto* message : {&loaded.error(), &stored.error(), &cleared.error()}) {
        EXPECT_NE(message->find("trousseau de clés indisponible"), std::string::npos) << *message;
        EXPECT_NE(message->find("org.freedesktop.secrets"), std::string::npos) << *message;
        EXPECT_EQ(message->find(token), std::string::npos) << *message;
    }
}

// The bridge commands must pass the store's failure on with the command's own name in front.
TEST_F(SecretStoreWithoutService, CommandsAreRejectedWithTheirNameAndNoToken) {
    const std::string token = "s3cr3t-t0ken";
    const struct {
        const char* command;
        json args;
    } commands[] = {
        {"token_load", json::object()},
        {"token_store", {{"token", token}}},
        {"token_clear", json::object()},
    };
    for (const auto& call : commands) {
        SCOPED_TRACE(call.command);
        const std::string name = call.command;
        // Picks the command function by name: token_load and token_clear take no arguments,
        // token_store takes the JSON args holding the token.
        auto answer = name == "token_load"    ? core::load_token(store)
                      : name == "token_store" ? core::store_token(store, call.args)
                                              : core::clear_token(store);
        ASSERT_FALSE(answer);
        const auto& message = answer.error();
        // rfind with a start of 0 is a prefix test, so the text must begin with, for example,
        // "token_store : trousseau de clés indisponible".
        EXPECT_EQ(message.rfind(std::string(call.command) + " : trousseau de clés indisponible", 0), 0u)
            << message;
        EXPECT_EQ(message.find(token), std::string::npos) << message;
    }
}

// Started outside a desktop session: the session bus's address leads nowhere.
class SecretStoreWithoutBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session = std::make_unique<private_session>(private_session::secrets::no_bus);
    }
    // This suite only drops the session on teardown.
    static void TearDownTestSuite() { session.reset(); }

    static inline std::unique_ptr<private_session> session;
    secret_store store{"org.example.tests.hottelune"};
};

TEST_F(SecretStoreWithoutBus, EveryOperationFailsWithoutTheToken) {
    const std::string token = "s3cr3t-t0ken";
    auto loaded = store.load();
    auto stored = store.store(token);
    auto cleared = store.clear();
    ASSERT_FALSE(loaded);
    ASSERT_FALSE(stored);
    ASSERT_FALSE(cleared);
    for (const auto* message : {&loaded.error(), &stored.error(), &cleared.error()}) {
        // Without a bus the text must begin with the unavailability message; unlike the suite
        // above, it is not required to name org.freedesktop.secrets.
        EXPECT_EQ(message->rfind("trousseau de clés indisponible", 0), 0u) << *message;
        EXPECT_EQ(message->find(token), std::string::npos) << *message;
    }
}

}  // namespace
}  // namespace hottelune::gtk
