// SPDX-License-Identifier: MIT
#include "core/host_commands.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/device_identity.hpp"

namespace hottelune::core {
namespace {

using json = nlohmann::json;

/// The answer a request received, as the page would see it.
struct answer_seen {
    int count = 0;
    bool ok = false;
    std::string text;
};

/// The host commands over a fake window system that records what was asked of it.
class HostCommands : public ::testing::Test {
protected:
    void SetUp() override {
        host_settings settings;
        settings.application_id = "fr.ostrevo.hottelune";
        settings.app_origin = "hottelune://app";
        settings.external_bases = {"https://ostrevo.fr", "http://127.0.0.1:8787"};
        settings.update = {"http://127.0.0.1:9/{{target}}", "1.0.1", "linux", "x86_64", "deb", "ua"};
        host_platform platform;
        platform.computer_identifier = [this]() -> result<std::string> {
            if (m_computer) return *m_computer;
            return fail("No such file or directory");
        };
        platform.node_name = [] { return std::string("poste-\xC3\xA9t\xC3\xA9"); };
        platform.open_address = [this](const std::string& address) -> status {
            m_opened.push_back(address);
            return {};
        };
        platform.show_dialog = [this](const dialog_request& request, const reply& answer) {
            m_dialogs.push_back(request);
            m_pending_dialog.emplace(answer);
        };
        platform.in_background = [this](std::function<void()> work, std::function<void()> then) {
            m_background.emplace_back(std::move(work), std::move(then));
        };
        auto made = make_host_commands(settings, std::move(platform));
        ASSERT_TRUE(made) << made.error();
        m_dispatcher = made.value();
    }

    answer_seen send(std::string_view message, const char* document = "hottelune://app/",
                     const char* window = "main") {
        auto seen = std::make_shared<answer_seen>();
        m_dispatcher->dispatch(message, {document, window}, reply([seen](bool ok, const std::string& text) {
                                   ++seen->count;
                                   seen->ok = ok;
                                   seen->text = text;
                               }));
        // Whatever is still pending (a dialog, a background check) keeps its own copy of the reply.
        m_seen.push_back(seen);
        return *seen;
    }
    const answer_seen& last() const { return *m_seen.back(); }

    std::shared_ptr<bridge_dispatcher> m_dispatcher;
    std::optional<std::string> m_computer = "0123456789abcdef0123456789abcdef";
    std::vector<std::string> m_opened;
    std::vector<dialog_request> m_dialogs;
    std::optional<reply> m_pending_dialog;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> m_background;
    std::vector<std::shared_ptr<answer_seen>> m_seen;
};

TEST_F(HostCommands, DeviceInfoAnswersTheSameIdentityToTheOwnDocument) {
    const std::string expected =
        R"({"id":")" + device_identifier("fr.ostrevo.hottelune", "0123456789abcdef0123456789abcdef") +
        R"(","name":"poste-été","platform":")" + std::string(build_platform_name()) + R"("})";
    for (const char* document : {"hottelune://app/", "hottelune://app/groupe/1?x#y"}) {
        const auto seen = send(R"({"command":"device_info"})", document);
        EXPECT_EQ(seen.count, 1);
        EXPECT_TRUE(seen.ok) << seen.text;
        EXPECT_EQ(seen.text, expected);
    }
}

TEST_F(HostCommands, ForeignDocumentsGetNoAnswerFromAnyCommandNotEvenWhichExist) {
    const char* messages[] = {
        R"({"command":"device_info"})",
        R"({"command":"format_disk"})",
        R"({"command":"update_check"})",
    };
    for (const char* message : messages) {
        for (const auto& [document, window] :
             {std::pair{"http://127.0.0.1:8787/", "main"}, std::pair{"file:///tmp/liste.html", "main"},
              std::pair{"about:blank", "main"}, std::pair{"hottelune://APP/", "main"},
              std::pair{"hottelune://app/", "settings"}}) {
            const auto seen = send(message, document, window);
            EXPECT_EQ(seen.count, 1);
            EXPECT_FALSE(seen.ok) << message << " from " << document;
            EXPECT_NE(seen.text.find("is not allowed"), std::string::npos) << seen.text;
            EXPECT_EQ(seen.text.find("poste"), std::string::npos) << seen.text;
        }
    }
    EXPECT_TRUE(m_background.empty());
}

TEST_F(HostCommands, DeviceInfoFailsWithTheSystemsTextAndTriesAgainNextTime) {
    m_computer.reset();
    auto seen = send(R"({"command":"device_info","args":{}})");
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.text, "No such file or directory");
    m_computer = "back";
    EXPECT_TRUE(send(R"({"command":"device_info"})").ok);
}

TEST_F(HostCommands, RefusesMalformedOversizedAndUnknownRequests) {
    const std::pair<std::string, const char*> cases[] = {
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"({"args":{}})", "no command name"},
        {R"({"command":7})", "no command name"},
        {R"({"command":"device_info","args":[1]})", "arguments are not an object"},
        {R"({"command":"format_disk"})", "command format_disk does not exist"},
        {R"({"command":"device_info","args":{"pad":")" +
             std::string(bridge_dispatcher::max_message_bytes, 'x') + R"("}})",
         "larger than"},
    };
    for (const auto& [message, expected] : cases) {
        const auto seen = send(message);
        EXPECT_EQ(seen.count, 1) << message.substr(0, 60);
        EXPECT_FALSE(seen.ok) << message.substr(0, 60);
        EXPECT_NE(seen.text.find(expected), std::string::npos) << seen.text;
    }
}

TEST_F(HostCommands, RefusesDeepNestingButNotBracketsInTexts) {
    // Small enough for the size cap, deep enough to overflow the stack if a handler copied it.
    const std::size_t depth = 100000;
    const std::string deep = R"({"command":"device_info","args":{"deep":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}}";
    ASSERT_LE(deep.size(), bridge_dispatcher::max_message_bytes);
    auto seen = send(deep);
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(seen.ok);
    EXPECT_NE(seen.text.find("nested deeper than"), std::string::npos) << seen.text;

    const std::string brackets =
        R"({"command":"device_info","args":{"text":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{"}})";
    seen = send(brackets);
    EXPECT_TRUE(seen.ok) << seen.text;
    const std::string just_deep_enough =
        R"({"command":"device_info","args":{"a":)" + std::string(30, '[') + std::string(30, ']') + "}}";
    EXPECT_TRUE(send(just_deep_enough).ok);
}

TEST_F(HostCommands, ServiceCommandsNeedTheOwnOriginAndTheMainWindow) {
    const char* commands[] = {
        R"({"command":"open_external","args":{"url":"https://ostrevo.fr/"}})",
        R"({"command":"message_dialog","args":{"message":"?"}})",
        R"({"command":"update_check"})",
    };
    for (const char* message : commands) {
        for (const auto& [document, window] :
             {std::pair{"http://127.0.0.1:8787/", "main"}, std::pair{"about:blank", "main"},
              std::pair{"hottelune://APP/", "main"}, std::pair{"hottelune://app/", "settings"}}) {
            const auto seen = send(message, document, window);
            EXPECT_FALSE(seen.ok) << message << " from " << document;
            EXPECT_NE(seen.text.find("not allowed"), std::string::npos) << seen.text;
        }
    }
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(m_dialogs.empty());
    EXPECT_TRUE(m_background.empty());
}

TEST_F(HostCommands, OpenExternalHandsOnlyAllowedAddressesToTheSystem) {
    auto seen = send(
        R"({"command":"open_external","args":{"url":"https://ostrevo.fr/telechargement/hottelune?platform=mac"}})");
    EXPECT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(seen.text, "null");
    for (const char* refused :
         {R"({"url":"http://ostrevo.fr/"})", R"({"url":"https://evil.example/"})", R"({"url":5})", R"({})",
          R"({"url":"https://ostrevo.fr/","with":"firefox"})"}) {
        seen = send(std::string(R"({"command":"open_external","args":)") + refused + "}");
        EXPECT_FALSE(seen.ok) << refused;
    }
    EXPECT_EQ(m_opened, std::vector<std::string>{"https://ostrevo.fr/telechargement/hottelune?platform=mac"});
}

TEST_F(HostCommands, MessageDialogAnswersTheChosenLabelLater) {
    auto seen = send(
        R"({"command":"message_dialog","args":{"message":"Supprimer ?","title":"Hottelune","kind":"warning","buttons":["Supprimer","Annuler"]}})");
    EXPECT_EQ(seen.count, 0);
    ASSERT_EQ(m_dialogs.size(), 1U);
    EXPECT_EQ(m_dialogs[0].message, "Supprimer ?");
    EXPECT_EQ(m_dialogs[0].title, "Hottelune");
    EXPECT_EQ(m_dialogs[0].kind, "warning");
    EXPECT_EQ(m_dialogs[0].buttons, (std::vector<std::string>{"Supprimer", "Annuler"}));
    EXPECT_FALSE(m_dialogs[0].destructive);
    m_pending_dialog->resolve("Annuler");
    m_pending_dialog->resolve("Supprimer");  // a second answer is ignored
    EXPECT_EQ(last().count, 1);
    EXPECT_EQ(last().text, R"("Annuler")");
}

TEST_F(HostCommands, MessageDialogMarksADestructiveConfirmation) {
    send(
        R"({"command":"message_dialog","args":{"message":"Supprimer ?","buttons":["Supprimer","Annuler"],"destructive":true}})");
    ASSERT_EQ(m_dialogs.size(), 1U);
    EXPECT_TRUE(m_dialogs[0].destructive);
}

TEST(DialogRules, EnterKeepsWhatADestructiveConfirmationWouldDestroy) {
    const dialog_request plain{"Envoyer ?", "Hottelune", "info", {"Envoyer", "Annuler"}, false};
    const dialog_request destructive{"Supprimer ?", "Hottelune", "warning", {"Supprimer", "Annuler"}, true};
    const dialog_request notice{"Fait.", "Hottelune", "info", {"OK"}, false};
    EXPECT_EQ(dialog_default_button(plain), 0U);
    EXPECT_EQ(dialog_default_button(destructive), 1U);
    EXPECT_EQ(dialog_default_button(notice), 0U);
}

TEST(DialogRules, ADismissedDialogAnswersTheCancelLabel) {
    const dialog_request confirm{"Supprimer ?", "Hottelune", "warning", {"Supprimer", "Annuler"}, true};
    const dialog_request notice{"Fait.", "Hottelune", "info", {"OK"}, false};
    const struct {
        const dialog_request* request;
        std::optional<std::size_t> pressed;
        std::string answer;
    } cases[] = {
        {&confirm, 0, "Supprimer"}, {&confirm, 1, "Annuler"}, {&confirm, std::nullopt, "Annuler"},
        {&confirm, 2, "Annuler"},   {&notice, 0, "OK"},       {&notice, std::nullopt, "OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dialog_answer(*c.request, c.pressed), c.answer)
            << c.request->message << " pressed " << (c.pressed ? std::to_string(*c.pressed) : "none");
    }
}

TEST_F(HostCommands, MessageDialogRefusesMalformedArguments) {
    for (const char* args :
         {R"({})", R"({"message":1})", R"({"message":"m","kind":"question"})",
          R"({"message":"m","buttons":[]})", R"({"message":"m","buttons":["a","b","c"]})",
          R"({"message":"m","buttons":["",""]})", R"({"message":"m","buttons":["Oui","Oui"]})",
          R"({"message":"m","buttons":"OK"})",
          R"({"message":"m","buttons":["Oui","Non"],"destructive":"yes"})",
          R"({"message":"m","buttons":["OK"],"destructive":true})"}) {
        const auto seen = send(std::string(R"({"command":"message_dialog","args":)") + args + "}");
        EXPECT_FALSE(seen.ok) << args;
        EXPECT_EQ(seen.count, 1) << args;
    }
    EXPECT_TRUE(m_dialogs.empty());
}

TEST_F(HostCommands, ARequestDroppedUnansweredIsRejected) {
    send(R"({"command":"message_dialog","args":{"message":"m"}})");
    EXPECT_EQ(last().count, 0);
    m_pending_dialog.reset();  // the dialog went away without a response
    EXPECT_EQ(last().count, 1);
    EXPECT_FALSE(last().ok);
}

TEST_F(HostCommands, UpdateCheckRunsInTheBackgroundAndAnswersAfterwards) {
    send(R"({"command":"update_check"})");
    ASSERT_EQ(m_background.size(), 1U);
    EXPECT_EQ(last().count, 0);
    m_background[0].first();  // nobody listens on port 9: the check fails
    EXPECT_EQ(last().count, 0);
    m_background[0].second();  // back on the main thread
    EXPECT_EQ(last().count, 1);
    EXPECT_FALSE(last().ok);
    EXPECT_NE(last().text.find("could not be reached"), std::string::npos) << last().text;
}

}  // namespace
}  // namespace hottelune::core
