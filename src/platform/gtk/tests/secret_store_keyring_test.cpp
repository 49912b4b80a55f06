// SPDX-License-Identifier: MIT
// The credential store and its bridge commands against a real Secret Service: gnome-keyring-daemon
// on a private session bus, unlocked with a throwaway password.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_config.hpp"
#include "core/bridge.hpp"
#include "core/credential_commands.hpp"
#include "core/permissions.hpp"
#include "credential_table.hpp"
#include "platform/gtk/secret_store.hpp"
#include "private_session.hpp"

namespace hottelune::gtk {
namespace {

using nlohmann::json;
using testing::private_session;
using namespace std::chrono_literals;

// The identifier under which the fixture's store and the command tables keep the token;
// items_under counts the keyring's items under this name.
constexpr const char* app_id = "org.example.tests.hottelune";

class SecretStoreWithKeyring : public ::testing::Test {
protected:
    // The keyring daemon is started once for the whole suite and shared by every test.
    static void SetUpTestSuite() {
        session = std::make_unique<private_session>(private_session::secrets::unlocked_keyring);
    }
    static void TearDownTestSuite() {
        secret_service_disconnect();
        session.reset();
    }
    // Every test starts with no token stored under app_id; clear succeeds whether or not an item
    // exists, so a clean keyring does not fail here.
    void SetUp() override {
        auto cleared = store.clear();
        ASSERT_TRUE(cleared) << cleared.error();
    }

    // Every item of the keyring stored under the application's schema, whatever its attributes.
    static int items_under(const char* schema_name) {
        // The table frees neither keys nor values, so it can borrow the literal and the caller's
        // name for the life of the search.
        g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>(schema_name));
        // SECRET_SEARCH_ALL returns every match rather than the first, so a duplicate item left by
        // a second store would count as 2; on error the list is null and g_list_length gives 0.
        g_autolist(SecretItem) items =
            secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
        return static_cast<int>(g_list_length(items));
    }

    static inline std::unique_ptr<private_session> session;
    secret_store store{app_id};
};

// An empty keyring is not an error: load succeeds with an empty optional.
TEST_F(SecretStoreWithKeyring, NothingStoredLoadsNoTokenAndClearsQuietly) {
    auto loaded = store.load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded.value().has_value());
    EXPECT_TRUE(store.clear());
}

TEST_F(SecretStoreWithKeyring, TokensComeBackExactly) {
    // Plain ASCII, non-ASCII UTF-8 with an emoji, quote and backslash characters, and a 4099-byte
    // token must each come back byte for byte.
    const std::string tokens[] = {
        "a1b2c3d4e5f6",
        "jéton « spécial » 🎄 avec espaces",
        R"(quote " backslash \ slash /)",
        std::string(4096, 'x') + "end",
    };
    for (const auto& token : tokens) {
        // Only the first 40 bytes go into the trace, so the long token does not flood a failure
        // report.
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
    // After two stores only one item exists under the schema: the second store replaced the first
    // instead of adding a second item.
    EXPECT_EQ(items_under(app_id), 1);

    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.load().value().has_value());
    EXPECT_EQ(items_under(app_id), 0);
}

// SetUp clears only app_id, so the other store is cleared first and again at the end to leave its
// slot empty for later tests.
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

// Through the commands, store and clear answer JSON null, and load answers an object whose token
// is the stored string, or null when nothing is stored.
TEST_F(SecretStoreWithKeyring, CommandsStoreLoadAndClearTheToken) {
    auto stored = core::store_token(store, {{"token", "tok-42 é"}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored.value().is_null());

    auto loaded = core::load_token(store);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value(), json({{"token", "tok-42 é"}}));

    auto cleared = core::clear_token(store);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared.value().is_null());
    EXPECT_EQ(core::load_token(store).value(), json({{"token", nullptr}}));
}

// Each refused argument set (no token, null args, a number, an empty string, an 11-byte string
// with an embedded NUL, an array) must be rejected with the command's prefix and without touching
// the stored token.
TEST_F(SecretStoreWithKeyring, RefusedStoresLeaveTheStoredTokenAlone) {
    ASSERT_TRUE(store.store("kept"));
    const json refused[] = {
        json::object(),
        nullptr,
        {{"token", 42}},
        {{"token", ""}},
        {{"token", std::string("half\0secret", 11)}},
        json::array({"kept-too"}),
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.dump());
        auto answer = core::store_token(store, args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().rfind("token_store : ", 0), 0u);
        // "secret" is the part after the NUL in one refused value, so no refusal text may repeat
        // any of it.
        EXPECT_EQ(answer.error().find("secret"), std::string::npos);
    }
    EXPECT_EQ(store.load().value(), "kept");
}

// Replies come back through callbacks, so the test checks that each runs on the thread that
// dispatched and that replies keep the order of the requests.
TEST_F(SecretStoreWithKeyring, TheTableAnswersOnTheMainThreadInTheOrderAsked) {
    const auto table = testing::credential_table(std::make_shared<secret_store>(app_id));
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::string> answers;
    // A clear asked right after a store must never overtake it.
    const std::pair<const char*, json> asked[] = {
        {"token_store", {{"token", "a"}}}, {"token_clear", json::object()},
        {"token_store", {{"token", "b"}}}, {"token_load", json::object()},
        {"token_store", {{"token", ""}}},  {"token_clear", json::object()},
        {"token_load", json::object()},
    };
    // All seven requests are dispatched before the loop runs; the seventh answer quits the loop,
    // and run_at_most stops the wait after 20 s.
    for (const auto& [command, args] : asked) {
        table->dispatch(testing::request(command, args), testing::own_document,
                        core::reply([&](bool ok, const std::string& text) {
                            EXPECT_EQ(std::this_thread::get_id(), main_thread);
                            answers.push_back(ok ? text : "refused");
                            if (answers.size() == 7) g_main_loop_quit(loop);
                        }));
    }
    testing::run_at_most(loop, 20s);

    // Traced: store a, clear and store b each give null, load gives b, the empty token is refused,
    // clear gives null, and the last load finds nothing.
    EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "null", R"({"token":"b"})", "refused",
                                                 "null", R"({"token":null})"}));
}

struct bridge_answer {
    bool ok = false;
    std::string text;
};

// Sends one message through the dispatcher and runs the main loop until it is answered.
bridge_answer dispatch_and_wait(core::command_table& dispatcher, const std::string& message,
                                const core::request_origin& origin) {
    // Each exchange gets its own loop, so a quit meant for one cannot end another's wait.
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    std::optional<bridge_answer> answer;
    dispatcher.dispatch(message, origin, core::reply([&](bool ok, const std::string& text) {
                            answer = bridge_answer{ok, text};
                            g_main_loop_quit(loop);
                        }));
    // A reply given during dispatch itself has already called quit, and a quit made before the
    // loop runs would not stop a later run, so the loop runs only when no answer has come.
    if (!answer) testing::run_at_most(loop, 20s);
    // A reply that never came within 20 s reads as a refusal with the text "no answer".
    return answer.value_or(bridge_answer{false, "no answer"});
}

TEST_F(SecretStoreWithKeyring, BridgeRunsTheCommandsOnlyForTheHostsOwnDocumentsInTheMainWindow) {
    const auto table = testing::credential_table(std::make_shared<secret_store>(app_id));
    core::command_table& dispatcher = *table;

    const struct {
        const char* message;
        core::request_origin origin;
        bool ok;
        const char* answer;  // the JSON answer, or the start of the rejection
    } exchanges[] = {
        {R"({"command":"token_store","args":{"token":"bridged"}})",
         {"hottelune://app/groupe/1", "main"},
         true,
         "null"},
        {R"({"command":"token_load"})", {"hottelune://app/", "main"}, true, R"({"token":"bridged"})"},
        {R"({"command":"token_load"})",
         {"https://elsewhere.example/", "main"},
         false,
         "command token_load is not allowed"},
        {R"({"command":"token_clear","args":{}})",
         {"https://elsewhere.example/", "main"},
         false,
         "command token_clear is not allowed"},
        {R"({"command":"token_store","args":{"token":"x"}})",
         {"hottelune://app/", "other"},
         false,
         "command token_store is not allowed"},
        {R"({"command":"token_store","args":{"token":"x"}})",
         {"hottelune://APP/", "main"},
         false,
         "command token_store is not allowed"},
        {R"({"command":"token_load","args":{}})",
         {"hottelune://app/organisateur", "main"},
         true,
         R"({"token":"bridged"})"},
        {R"({"command":"token_clear"})", {"hottelune://app/", "main"}, true, "null"},
        {R"({"command":"token_load"})", {"hottelune://app/", "main"}, true, R"({"token":null})"},
    };
    for (const auto& exchange : exchanges) {
        SCOPED_TRACE(std::string(exchange.message) + " from " + exchange.origin.document_uri + " in " +
                     exchange.origin.window_label);
        const bridge_answer answer = dispatch_and_wait(dispatcher, exchange.message, exchange.origin);
        EXPECT_EQ(answer.ok, exchange.ok) << answer.text;
        if (exchange.ok) {
            EXPECT_EQ(answer.text, exchange.answer);
        } else {
            // For refusals only the start of the text is fixed; what follows it is not checked.
            EXPECT_EQ(answer.text.rfind(exchange.answer, 0), 0u) << answer.text;
        }
    }
}

}  // namespace
}  // namespace hottelune::gtk
