// SPDX-License-Identifier: MIT
#include "core/host_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <regex>
#include <set>

#include "core/device_identity.hpp"
#include "scratch_folder.hpp"

namespace hottelune::core {
namespace {

using json = nlohmann::json;

/// The answer a request received, as the page would see it.
struct answer_seen {
    // How many times the reply fired. Tests expect exactly 1 to show a single answer, and 0 while
    // it is still pending. ok and text keep the last call's values.
    int count = 0;
    bool ok = false;
    std::string text;
};

/// Serial workers that run nothing until the test says so, and timers that the test fires: the
/// main thread and the workers become steps the test takes in the order it chooses.
struct manual_workers {
    // work stands for what runs on the worker. then stands for the step back on the main thread,
    // which run_all calls right after work.
    struct job {
        std::function<void()> work;
        std::function<void()> then;
    };
    // Shared by the worker and manual_workers, so the test can still inspect the queue after the
    // worker is destroyed. ended is set only by the destructor.
    struct queue {
        at_exit rule;
        std::deque<job> pending;
        bool ended = false;
    };
    /// Ending a worker honours its rule: the queued jobs run, or are dropped unrun.
    class worker final : public serial_worker {
    public:
        explicit worker(std::shared_ptr<queue> jobs) : m_jobs(std::move(jobs)) {}
        // Under finish_queued only the work of each queued job runs, never its then. Under any
        // other rule the jobs are dropped without running. Either way nothing is left pending.
        ~worker() override {
            if (m_jobs->rule == at_exit::finish_queued) {
                for (auto& queued : m_jobs->pending) queued.work();
            }
            m_jobs->pending.clear();
            m_jobs->ended = true;
        }
        worker(const worker&) = delete;
        worker& operator=(const worker&) = delete;
        // Only queues the job. Nothing runs until the test calls run_all.
        void run(std::function<void()> work, std::function<void()> then) override {
            m_jobs->pending.push_back({std::move(work), std::move(then)});
        }

    private:
        std::shared_ptr<queue> m_jobs;
    };

    // One queue per worker made, in the order the workers were made.
    std::vector<std::shared_ptr<queue>> queues;
    // Limits set through after. They fire only when the test calls fire_timers.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

    // The lambdas capture this, so the manual_workers object has to outlive the platform and every
    // worker made from it.
    worker_platform platform() {
        worker_platform made;
        made.make_worker = [this](at_exit rule) -> std::unique_ptr<serial_worker> {
            // Each make_worker call creates a new queue that keeps the requested exit rule.
            queues.push_back(std::make_shared<queue>(queue{rule, {}, false}));
            return std::make_unique<worker>(queues.back());
        };
        made.after = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            timers.emplace_back(delay, std::move(fire));
        };
        return made;
    }
    /// Runs every job queued so far, each worker's in its order, and its return.
    void run_all() {
        // Queues are drained one after another in the order they were made. Each is emptied fully,
        // including jobs added to it while it drains, before the next is started.
        for (const auto& jobs : queues) {
            while (!jobs->pending.empty()) {
                // The job is taken off the queue before it runs, so anything it queues goes behind
                // it and pending() no longer counts it.
                job next = std::move(jobs->pending.front());
                jobs->pending.pop_front();
                next.work();
                next.then();
            }
        }
    }
    // Jobs queued but not yet run, summed over every worker.
    std::size_t pending() const {
        std::size_t count = 0;
        for (const auto& jobs : queues) count += jobs->pending.size();
        return count;
    }
    /// The time passes beyond every limit set so far.
    void fire_timers() {
        // The timers are moved out before any fires, so a timer set by a callback joins the next
        // round rather than this one. clear leaves the moved-from vector empty for certain.
        auto due = std::move(timers);
        timers.clear();
        for (auto& [delay, fire] : due) fire();
    }
};

/// A credential store in memory that records its calls; `during_call` runs inside each one.
class memory_store final : public credential_store {
public:
    // Answers the stored token, or nullopt when there is none. In-memory calls never fail.
    result<std::optional<std::string>> load() override {
        record("load");
        return m_token;
    }
    status store(std::string_view token) override {
        record("store");
        m_token = std::string(token);
        return {};
    }
    status clear() override {
        record("clear");
        m_token.reset();
        return {};
    }
    // Only counts the calls, so a test can check how often a call under way was asked to give up.
    void interrupt() override { ++interrupts; }

    std::vector<std::string> calls;
    // Runs inside each of the three calls, after the call is recorded and before the token
    // changes, so a test can act while a call is under way.
    std::function<void()> during_call;
    int interrupts = 0;

private:
    void record(const char* call) {
        calls.emplace_back(call);
        if (during_call) during_call();
    }
    std::optional<std::string> m_token;
};

/// The host commands over a fake window system that records what was asked of it.
class HostCommands : public ::testing::Test {
protected:
    // Every platform hook writes into a fixture member, so a test reads what the window system was
    // asked for from m_opened, m_dialogs, m_exports and m_menu. Saved copies go under the scratch
    // folder.
    void SetUp() override {
        host_settings settings;
        settings.application_id = "fr.ostrevo.hottelune";
        settings.app_origin = "hottelune://app";
        settings.external_bases = {"https://ostrevo.fr", "http://127.0.0.1:8787"};
        // The update address uses port 9 on loopback. The update test relies on no one listening
        // there, so the check fails.
        settings.update = {"http://127.0.0.1:9/{{target}}", "1.0.1", "linux", "x86_64", "deb", "ua"};
        settings.saved_copies_root = m_folder.path() + "/saved";
        host_platform platform;
        // m_computer is read on every call, so a test can change it between requests. An empty
        // value fails with the system's text for a missing file.
        platform.computer_identifier = [this]() -> result<std::string> {
            if (m_computer) return *m_computer;
            return fail("No such file or directory");
        };
        platform.node_name = [] { return std::string("poste-\xC3\xA9t\xC3\xA9"); };
        platform.open_address = [this](const std::string& address) -> status {
            m_opened.push_back(address);
            return {};
        };
        // Keeps the reply without answering it. The test answers later through m_pending_dialog,
        // or drops it.
        platform.show_dialog = [this](const dialog_request& request, const reply& answer) {
            m_dialogs.push_back(request);
            m_pending_dialog.emplace(answer);
        };
        // Records the suggested name and at once answers that nothing was saved.
        platform.save_file = [this](const export_request& request, const reply& answer) {
            m_exports.push_back(request.suggested_name);
            answer.resolve(export_not_saved());
        };
        // Never has a dropped file, so it always answers null.
        platform.take_dropped_file = [] { return result<nlohmann::ordered_json>(nullptr); };
        platform.processor_seconds = [] { return 1.5; };
        platform.show_menu_state = [this](const std::set<std::string, std::less<>>& available) {
            m_menu.assign(available.begin(), available.end());
        };
        // The same store object is held by the fixture, so tests can inspect its calls and
        // interrupts.
        platform.credentials = m_store;
        platform.workers = m_workers.platform();
        // A fatal failure here skips the test body, so no test runs with a null m_dispatcher.
        auto made = make_host_commands(settings, std::move(platform));
        ASSERT_TRUE(made) << made.error();
        m_dispatcher = made.value();
    }

    // The reply writes into a shared answer_seen, so the record stays valid even when a dialog or
    // worker keeps the reply and fires it later. The copy returned shows only what happened before
    // dispatch returned, so later answers have to be read through last() or seen_texts().
    answer_seen send(std::string_view message, const char* document = "hottelune://app/",
                     const char* window = "main") {
        auto seen = std::make_shared<answer_seen>();
        m_dispatcher->dispatch(message, {document, window}, reply([seen](bool ok, const std::string& text) {
                                   ++seen->count;
                                   seen->ok = ok;
                                   seen->text = text;
                               }));
        // Whatever is still pending (a dialog, a worker's job) keeps its own copy of the reply.
        m_seen.push_back(seen);
        return *seen;
    }
    // The record of the most recent send, which includes answers that arrived after it returned.
    const answer_seen& last() const { return *m_seen.back(); }
    /// What the page saw for each request sent so far, in order: the JSON answer or the refusal.
    std::vector<std::string> seen_texts() const {
        std::vector<std::string> texts;
        for (const auto& seen : m_seen) texts.push_back(seen->count == 0 ? "(none)" : seen->text);
        return texts;
    }

    testing::scratch_folder m_folder;
    manual_workers m_workers;
    std::shared_ptr<memory_store> m_store = std::make_shared<memory_store>();
    std::shared_ptr<command_table> m_dispatcher;
    // A valid computer identifier by default. Tests reset it to make the lookup fail.
    std::optional<std::string> m_computer = "0123456789abcdef0123456789abcdef";
    std::vector<std::string> m_opened;
    std::vector<dialog_request> m_dialogs;
    // Holds the reply of the last dialog shown. Resetting it destroys that copy of the reply.
    std::optional<reply> m_pending_dialog;
    std::vector<std::string> m_exports;
    std::vector<std::string> m_menu;
    std::vector<std::shared_ptr<answer_seen>> m_seen;
};

// The path, query and fragment after the application's own origin do not change the answer. The id
// is device_identifier of the application id and the computer id, and the node name is passed
// through as it is.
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

// Another scheme, the host "APP" in other letter case, or the application's own origin in a window
// other than main is refused with "is not allowed". This happens even for a command name that does
// not exist, so the refusal does not reveal which commands exist. The node name never appears and
// no job is queued.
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
    EXPECT_EQ(m_workers.pending(), 0U);
}

// The failure is not kept: the next request asks computer_identifier again and succeeds.
TEST_F(HostCommands, DeviceInfoFailsWithTheSystemsTextAndTriesAgainNextTime) {
    m_computer.reset();
    auto seen = send(R"({"command":"device_info","args":{}})");
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.text, "No such file or directory");
    m_computer = "back";
    EXPECT_TRUE(send(R"({"command":"device_info"})").ok);
}

// Each bad message gets exactly one refusal containing the expected text. The last message pads
// the arguments with max_message_bytes characters, so its total size is over the limit.
TEST_F(HostCommands, RefusesMalformedOversizedAndUnknownRequests) {
    const std::pair<std::string, const char*> cases[] = {
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"({"args":{}})", "no command name"},
        {R"({"command":7})", "no command name"},
        {R"({"command":"device_info","args":[1]})", "arguments are not an object"},
        {R"({"command":"format_disk"})", "command format_disk does not exist"},
        {R"({"command":"device_info","args":{"pad":")" + std::string(command_table::max_message_bytes, 'x') +
             R"("}})",
         "larger than"},
    };
    for (const auto& [message, expected] : cases) {
        const auto seen = send(message);
        EXPECT_EQ(seen.count, 1) << message.substr(0, 60);
        EXPECT_FALSE(seen.ok) << message.substr(0, 60);
        EXPECT_NE(seen.text.find(expected), std::string::npos) << seen.text;
    }
}

// The deep message is about 200 KB, under the size cap (the ASSERT checks it), yet it is refused
// for depth. Brackets inside a JSON string do not count as nesting. Thirty arrays inside args are
// accepted, so the depth limit is at least that deep.
TEST_F(HostCommands, RefusesDeepNestingButNotBracketsInTexts) {
    // Small enough for the size cap, deep enough to overflow the stack if a handler copied it.
    const std::size_t depth = 100000;
    const std::string deep = R"({"command":"device_info","args":{"deep":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}}";
    ASSERT_LE(deep.size(), command_table::max_message_bytes);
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

// The arguments would satisfy open_external and message_dialog, so a refusal is not caused by bad
// arguments. For every registered command and every wrong caller, the refusal names the command
// and nothing happens: no address opened, no dialog, no export, no job, no timer.
TEST_F(HostCommands, EveryCommandNeedsTheOwnOriginAndTheMainWindowAndRunsNothingOtherwise) {
    for (const std::string& name : m_dispatcher->names()) {
        for (const auto& [document, window] :
             {std::pair{"http://127.0.0.1:8787/", "main"}, std::pair{"about:blank", "main"},
              std::pair{"hottelune://APP/", "main"}, std::pair{"hottelune://app/", "settings"}}) {
            const auto seen =
                send(R"({"command":")" + name + R"(","args":{"url":"https://ostrevo.fr/","message":"?"}})",
                     document, window);
            EXPECT_FALSE(seen.ok) << name << " from " << document;
            EXPECT_NE(seen.text.find("command " + name + " is not allowed"), std::string::npos) << seen.text;
        }
    }
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(m_dialogs.empty());
    EXPECT_TRUE(m_exports.empty());
    EXPECT_EQ(m_workers.pending(), 0U);
    EXPECT_TRUE(m_workers.timers.empty());
}

// Only the https address under an allowed base is opened, and the answer is JSON null. Plain http
// on the same host, another host, a non-string url, a missing url and an extra argument are all
// refused. The address list confirms only the first request reached the system.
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
    // The answer waits for the dialog, so nothing has fired yet when send returns.
    EXPECT_EQ(seen.count, 0);
    ASSERT_EQ(m_dialogs.size(), 1U);
    EXPECT_EQ(m_dialogs[0].message, "Supprimer ?");
    EXPECT_EQ(m_dialogs[0].title, "Hottelune");
    EXPECT_EQ(m_dialogs[0].kind, "warning");
    EXPECT_EQ(m_dialogs[0].buttons, (std::vector<std::string>{"Supprimer", "Annuler"}));
    EXPECT_FALSE(m_dialogs[0].destructive);
    m_pending_dialog->resolve("Annuler");
    // A reply takes only its first answer, so the page receives a single JSON string.
    m_pending_dialog->resolve("Supprimer");  // a second answer is ignored
    EXPECT_EQ(last().count, 1);
    EXPECT_EQ(last().text, R"("Annuler")");
}

// The destructive flag is passed on to the dialog request unchanged.
TEST_F(HostCommands, MessageDialogMarksADestructiveConfirmation) {
    send(
        R"({"command":"message_dialog","args":{"message":"Supprimer ?","buttons":["Supprimer","Annuler"],"destructive":true}})");
    ASSERT_EQ(m_dialogs.size(), 1U);
    EXPECT_TRUE(m_dialogs[0].destructive);
}

// Enter selects button 0, except in a destructive confirmation, where it selects the second button
// so that Enter never confirms the destructive choice.
TEST(DialogRules, EnterKeepsWhatADestructiveConfirmationWouldDestroy) {
    const dialog_request plain{"Envoyer ?", "Hottelune", "info", {"Envoyer", "Annuler"}, false};
    const dialog_request destructive{"Supprimer ?", "Hottelune", "warning", {"Supprimer", "Annuler"}, true};
    const dialog_request notice{"Fait.", "Hottelune", "info", {"OK"}, false};
    EXPECT_EQ(dialog_default_button(plain), 0U);
    EXPECT_EQ(dialog_default_button(destructive), 1U);
    EXPECT_EQ(dialog_default_button(notice), 0U);
}

// An index inside the button list gives that label. No press, or an index past the end such as 2
// for two buttons, gives the cancel label, which in these cases is the last button: "Annuler", or
// "OK" for a one-button notice.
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

// Refused: a missing or non-string message, an unknown kind, zero or three buttons, empty or
// duplicate labels, buttons that are not a list, a destructive flag that is not a boolean, and
// destructive with only one button. Each is answered once, at once, and no dialog is shown.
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

// When the last copy of an unanswered reply is destroyed, the request is rejected, so the page is
// never left waiting.
TEST_F(HostCommands, ARequestDroppedUnansweredIsRejected) {
    send(R"({"command":"message_dialog","args":{"message":"m"}})");
    EXPECT_EQ(last().count, 0);
    m_pending_dialog.reset();  // the dialog went away without a response
    EXPECT_EQ(last().count, 1);
    EXPECT_FALSE(last().ok);
}

// update_check only queues a job. The answer, here a failure, arrives once run_all runs the job
// and its return step.
TEST_F(HostCommands, UpdateCheckRunsOnAWorkerAndAnswersAfterwards) {
    send(R"({"command":"update_check"})");
    ASSERT_EQ(m_workers.pending(), 1U);
    EXPECT_EQ(last().count, 0);
    m_workers.run_all();  // nobody listens on port 9: the check fails
    EXPECT_EQ(last().count, 1);
    EXPECT_FALSE(last().ok);
    EXPECT_NE(last().text.find("could not be reached"), std::string::npos) << last().text;
}

/// The command names of the interface's one module of commands: the keys of its
/// `HostCommandArguments` type.
std::vector<std::string> interface_command_names() {
    // HOTTELUNE_INTERFACE_COMMANDS is a file path given to the build. The block runs from the
    // type's opening line to the first "\n};" after it.
    const std::string source = testing::read_file(HOTTELUNE_INTERFACE_COMMANDS);
    const auto begin = source.find("export type HostCommandArguments = {");
    const auto end = source.find("\n};", begin);
    std::vector<std::string> names;
    // If either marker is missing the list is empty, and the test then fails with the file's path.
    if (begin == std::string::npos || end == std::string::npos) return names;
    // Matches only members indented by exactly two spaces, so fields nested deeper in the type are
    // not taken as command names.
    const std::regex member(R"(\n  ([a-z_]+): )");
    const std::string block = source.substr(begin, end - begin);
    for (auto it = std::sregex_iterator(block.begin(), block.end(), member); it != std::sregex_iterator();
         ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// Sorting puts equal names next to each other, so adjacent_find finds any name registered twice.
// The equality check then requires exactly the interface's set of names.
TEST_F(HostCommands, TheTableNamesEachCommandOfTheInterfaceOnce) {
    auto names = m_dispatcher->names();
    auto expected = interface_command_names();
    ASSERT_FALSE(expected.empty()) << "no command found in " << HOTTELUNE_INTERFACE_COMMANDS;
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, expected);
}

// create refuses a name used twice (even once as main-thread and once as worker), a worker entry
// whose queue index is 1 when only queue 0 exists, and an entry with neither handler. The exact
// message is checked for each.
TEST(CommandTable, RefusesATableThatDeclaresANameTwiceOrAHandlerNowhere) {
    auto permissions = permission_check::create("hottelune://app", "main", {});
    ASSERT_TRUE(permissions);
    const auto answer_null = [](const nlohmann::json&, const reply& answer) { answer.resolve(nullptr); };
    const auto worker_null = [](const nlohmann::json&) { return result<nlohmann::ordered_json>(nullptr); };
    const struct {
        std::vector<command_entry> entries;
        const char* refusal;
    } cases[] = {
        {{main_thread_command("token_load", guard::permission_list, answer_null),
          worker_command("token_load", guard::permission_list, 0, worker_null)},
         "command token_load is declared twice"},
        {{worker_command("saved_copy_read", guard::permission_list, 1, worker_null)},
         "command saved_copy_read names no queue of the table"},
        {{command_entry{"device_info", guard::caller_only, nullptr, nullptr, 0}},
         "command device_info needs exactly one handler"},
    };
    for (const auto& c : cases) {
        // One default queue is given, so index 0 is the only valid queue.
        auto made = command_table::create(permissions.value(), manual_workers{}.platform(), {worker_queue{}},
                                          c.entries);
        ASSERT_FALSE(made) << c.refusal;
        EXPECT_EQ(made.error(), c.refusal);
    }
}

// None of the five requests is answered before the worker runs. All go to one queue and run in the
// order sent. The empty token is refused before the store is called, so the store records four
// calls.
TEST_F(HostCommands, CredentialCommandsRunInTheOrderAskedOnOneWorker) {
    send(R"({"command":"token_store","args":{"token":"a"}})");
    send(R"({"command":"token_clear"})");
    send(R"({"command":"token_store","args":{"token":"b"}})");
    send(R"({"command":"token_load"})");
    send(R"({"command":"token_store","args":{"token":""}})");
    EXPECT_EQ(seen_texts(), std::vector<std::string>(5, "(none)"));
    ASSERT_EQ(m_workers.queues.size(), 1U);
    m_workers.run_all();
    EXPECT_EQ(seen_texts(), (std::vector<std::string>{"null", "null", "null", R"({"token":"b"})",
                                                      "token_store : jeton vide"}));
    EXPECT_EQ(m_store->calls, (std::vector<std::string>{"store", "clear", "store", "load"}));
}

TEST_F(HostCommands, ACredentialCommandPastItsTimeLimitAnswersTheKeyringsFailureAndNeverRunsLater) {
    // Appended to the command name in each late answer.
    const std::string late = " : trousseau de clés indisponible (pas de réponse à temps)";
    // Not started when the limit passes: it fails, and never runs.
    send(R"({"command":"token_store","args":{"token":"never"}})");
    // Each credential request sets one timer of default_credential_time_limit. Firing it before
    // the job runs answers the failure, and the job is dropped: the store's calls later show only
    // "load".
    ASSERT_EQ(m_workers.timers.size(), 1U);
    EXPECT_EQ(m_workers.timers[0].first, default_credential_time_limit);
    m_workers.fire_timers();
    EXPECT_EQ(last().text, "token_store" + late);
    // Under way when the limit passes: the call is asked to give up; what it answers afterwards is
    // not heard.
    m_store->during_call = [this] { m_workers.fire_timers(); };
    send(R"({"command":"token_load"})");
    m_workers.run_all();
    EXPECT_EQ(seen_texts(), (std::vector<std::string>{"token_store" + late, "token_load" + late}));
    EXPECT_EQ(m_store->calls, std::vector<std::string>{"load"});
    EXPECT_EQ(m_store->interrupts, 1);
    // Answered in time: the limit that passes later changes nothing.
    m_store->during_call = nullptr;
    send(R"({"command":"token_clear"})");
    m_workers.run_all();
    m_workers.fire_timers();
    EXPECT_EQ(last().count, 1);
    EXPECT_EQ(last().text, "null");
    EXPECT_EQ(m_store->interrupts, 1);
}

// The read answers an object keyed by the saved key, holding the revision and the text. On finish,
// every worker ends, the queued saved-copy write is carried out, the queued token_store is dropped
// without calling the store, and the store is interrupted once.
TEST_F(HostCommands, SavedCopiesGoThroughTheirWorkerAndFinishingWritesTheQueuedOnesButDropsTheKeyrings) {
    send(R"({"command":"saved_copy_write","args":{"key":"hottelune.groups","revision":1,"text":"[1]"}})");
    send(R"({"command":"saved_copy_read"})");
    m_workers.run_all();
    ASSERT_TRUE(last().ok) << last().text;
    EXPECT_NE(last().text.find(R"("hottelune.groups":{"revision":1,)"), std::string::npos) << last().text;
    EXPECT_NE(last().text.find(R"("text":"[1]")"), std::string::npos) << last().text;

    // Asked for, not yet run, when the application closes.
    send(R"({"command":"saved_copy_write","args":{"key":"hottelune.groups","revision":2,"text":"[2]"}})");
    send(R"({"command":"token_store","args":{"token":"late"}})");
    m_dispatcher->finish();
    for (const auto& jobs : m_workers.queues) EXPECT_TRUE(jobs->ended);
    // The key hottelune.groups is saved as saved/groups.json under the folder.
    EXPECT_NE(testing::read_file(m_folder.path() + "/saved/groups.json").find("[2]"), std::string::npos);
    EXPECT_TRUE(m_store->calls.empty());
    EXPECT_EQ(m_store->interrupts, 1);
    // Later requests for a worker are refused at once.
    const auto refused = send(R"({"command":"saved_copy_read"})");
    EXPECT_EQ(refused.count, 1);
    EXPECT_EQ(refused.text, "command saved_copy_read refused: the application is closing");
}

// These commands answer inside send, so the returned copy already holds the text, and no job is
// queued. menu_state passes the names to the window system and refuses an unknown one. export_file
// checks the name before save_file is called, so only the valid name is recorded.
TEST_F(HostCommands, TheMainThreadCommandsOfTheWindowSystemAnswerThroughIt) {
    EXPECT_EQ(send(R"({"command":"processor_time"})").text, R"({"seconds":1.5})");
    EXPECT_EQ(send(R"({"command":"dropped_file"})").text, "null");
    EXPECT_EQ(send(R"({"command":"menu_state","args":{"available":["new_group"]}})").text, "null");
    EXPECT_EQ(m_menu, std::vector<std::string>{"new_group"});
    EXPECT_FALSE(send(R"({"command":"menu_state","args":{"available":["format_disk"]}})").ok);
    EXPECT_EQ(send(R"({"command":"export_file","args":{"name":"groupe.json","text":"{}"}})").text,
              R"({"saved":false})");
    EXPECT_EQ(send(R"({"command":"export_file","args":{"name":"../groupe.json","text":"{}"}})").text,
              "export_file : nom de fichier invalide");
    EXPECT_EQ(m_exports, std::vector<std::string>{"groupe.json"});
    EXPECT_EQ(m_workers.pending(), 0U);
}

}  // namespace
}  // namespace hottelune::core
