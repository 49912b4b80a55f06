// SPDX-License-Identifier: MIT
// The credential store and its bridge commands against a real Secret Service: gnome-keyring-daemon
// on a private session bus, unlocked with a throwaway password.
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

constexpr const char* app_id = "org.example.tests.hottelune";

class SecretStoreWithKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = std::make_unique<private_session>(private_session::secrets::unlocked_keyring); }
    static void TearDownTestSuite() {
        secret_service_disconnect();
        session.reset();
    }
    void SetUp() override {
        auto cleared = store.clear();
        ASSERT_TRUE(cleared) << cleared.error();
    }

    // Every item of the keyring stored under the application's schema, whatever its attributes.
    static int items_under(const char* schema_name) {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>(schema_name));
        GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
        const int count = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attributes);
        return count;
    }

    static inline std::unique_ptr<private_session> session;
    secret_store store{app_id};
};

TEST_F(SecretStoreWithKeyring, NothingStoredLoadsNoTokenAndClearsQuietly) {
    auto loaded = store.load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded.value().has_value());
    EXPECT_TRUE(store.clear());
}

TEST_F(SecretStoreWithKeyring, TokensComeBackExactly) {
    const std::string tokens[] = {
        "a1b2c3d4e5f6",
        "jéton « spécial » 🎄 avec espaces",
        R"(quote " backslash \ slash /)",
        std::string(4096, 'x') + "end",
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.substr(0, 40));
        ASSERT_TRUE(store.store(token));
        auto loaded = store.load();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded.value(), token);
    }
}

TEST_F(SecretStoreWithKeyring, StoringAgainReplacesTheOneItem) {
    ASSERT_TRUE(store.store("first"));
    ASSERT_TRUE(store.store("second"));
    EXPECT_EQ(store.load().value(), "second");
    EXPECT_EQ(items_under(app_id), 1);

    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.load().value().has_value());
    EXPECT_EQ(items_under(app_id), 0);
}

TEST_F(SecretStoreWithKeyring, ItemsOfAnotherApplicationIdentifierAreApart) {
    secret_store other{"org.example.other.hottelune"};
    ASSERT_TRUE(store.store("ours"));
    ASSERT_TRUE(other.clear());

    EXPECT_FALSE(other.load().value().has_value());
    EXPECT_EQ(store.load().value(), "ours");
    ASSERT_TRUE(other.store("theirs"));
    EXPECT_EQ(store.load().value(), "ours");
    ASSERT_TRUE(other.clear());
}

TEST_F(SecretStoreWithKeyring, CommandsStoreLoadAndClearTheToken) {
    using core::run_credential_command;
    auto stored = run_credential_command(store, "token_store", {{"token", "tok-42 é"}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored.value().is_null());

    auto loaded = run_credential_command(store, "token_load", json::object());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), json({{"token", "tok-42 é"}}));

    auto cleared = run_credential_command(store, "token_clear", json::object());
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared.value().is_null());
    EXPECT_EQ(run_credential_command(store, "token_load", nullptr).value(), json({{"token", nullptr}}));
}

TEST_F(SecretStoreWithKeyring, RefusedCommandsLeaveTheStoredTokenAlone) {
    ASSERT_TRUE(store.store("kept"));
    const struct {
        const char* command;
        json args;
    } refused[] = {
        {"token_store", json::object()},
        {"token_store", nullptr},
        {"token_store", {{"token", 42}}},
        {"token_store", {{"token", ""}}},
        {"token_store", {{"token", std::string("half\0secret", 11)}}},
        {"token_store", json::array({"kept-too"})},
        {"token_list", json::object()},
        {"device_info", json::object()},
    };
    for (const auto& attempt : refused) {
        SCOPED_TRACE(std::string(attempt.command) + " " + attempt.args.dump());
        auto answer = core::run_credential_command(store, attempt.command, attempt.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().rfind(std::string(attempt.command) + " : ", 0), 0u);
        EXPECT_EQ(answer.error().find("secret"), std::string::npos);
    }
    EXPECT_EQ(store.load().value(), "kept");
}

}  // namespace
}  // namespace hottelune::gtk
