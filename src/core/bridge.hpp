// SPDX-License-Identifier: MIT
// The host side of the page's bridge: one JSON message in, exactly one answer out, through one
// table of commands. Each command is declared there once: its name, whether it is guarded, its
// handler, and where it runs (the main thread, or a serial worker with an optional time limit).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/permissions.hpp"
#include "core/result.hpp"

namespace hottelune::core {

/// The message handler the bridge script posts its requests to
/// (`window.webkit.messageHandlers.hottelune`), whatever the backend.
inline constexpr const char* bridge_handler_name = "hottelune";

/// The answer to one bridge request. Copies share one answer: the first resolve or reject
/// wins, later ones are ignored, and when the last copy goes away unanswered the request is
/// rejected, so that no promise of the page is ever left hanging.
class reply {
public:
    /// Receives the answer: `ok` with the JSON text of the value, or not `ok` with an error text.
    using sink = std::function<void(bool ok, const std::string& text)>;

    explicit reply(sink answer);

    void resolve(const nlohmann::ordered_json& value) const;
    void reject(const std::string& message) const;
    [[nodiscard]] bool answered() const noexcept;

private:
    struct state;
    std::shared_ptr<state> m_state;
};

/// Where a request comes from, as the platform layer sees it when the message arrives.
struct request_origin {
    std::string document_uri;
    std::string window_label;
};

/// What becomes of the jobs still queued on a serial worker when it ends.
enum class at_exit {
    finish_queued,  ///< every job queued runs first: they carry the user's data
    drop_queued,    ///< the jobs not started never run; the one under way is asked to give up
};

/// The platform's one way off the main thread: a thread of its own that runs jobs one at a time,
/// in the order given, and hands each one's end back to the main thread. Ending it (its
/// destructor, on the main thread) follows its `at_exit` rule and leaves no thread running,
/// except one stuck in a call that ignores being asked to give up.
class serial_worker {
public:
    virtual ~serial_worker() = default;
    /// Runs `work` on the worker after every job given before it, then `then` on the main thread.
    /// Both are destroyed on the main thread.
    virtual void run(std::function<void()> work, std::function<void()> then) = 0;
};

/// What the table needs from the platform to run commands off the main thread.
struct worker_platform {
    /// Makes a serial worker that ends by `rule`.
    std::function<std::unique_ptr<serial_worker>(at_exit rule)> make_worker;
    /// Calls `fire` on the main thread once `delay` has passed.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)> after;
};

/// One serial worker of the table, shared by the commands that must run in order on it.
struct worker_queue {
    at_exit exit_rule = at_exit::drop_queued;
    /// Counted from the request: a command not answered by then fails with "<command> : <late_reason>";
    /// one still waiting then never runs, and the one under way is interrupted.
    std::optional<std::chrono::milliseconds> time_limit;
    std::string late_reason;
    /// Asks the call under way to give up soon; may be empty.
    std::function<void()> interrupt;
};

/// Runs one command on the main thread: its `args` object, and the reply to answer now or later.
using command_handler = std::function<void(const nlohmann::json& args, const reply& answer)>;
/// Runs one command on a worker: the answer, or a refusal text for the page.
using worker_handler = std::function<result<nlohmann::ordered_json>(const nlohmann::json& args)>;

/// Whether a command needs an entry in the permission list, besides the caller check that every
/// command passes.
enum class guard { caller_only, permission_list };

/// One line of the table.
struct command_entry {
    std::string name;
    guard guarded = guard::permission_list;
    command_handler on_main;   ///< set for a command that runs on the main thread
    worker_handler on_worker;  ///< set for a command that runs on `queue`
    std::size_t queue = 0;     ///< an index into the table's queues, for `on_worker`
};

/// A command answered on the main thread.
command_entry main_thread_command(std::string name, guard guarded, command_handler handler);
/// A command run on the table's queue `queue`, answered on the main thread.
command_entry worker_command(std::string name, guard guarded, std::size_t queue, worker_handler handler);

class command_table {
public:
    /// Messages above this size are refused unread. The interface's largest requests carry the
    /// whole list of groups to the durable copy, or a file to export: a few hundred kilobytes for
    /// a user with many groups, so this leaves ample room.
    static constexpr std::size_t max_message_bytes = 8 * 1024 * 1024;
    /// Deeper requests are refused too: copying or printing a JSON value recurses once per level,
    /// so a small message nested thousands deep would overflow the stack. The interface's
    /// requests are three levels deep.
    static constexpr std::size_t max_nesting = 32;

    /// Fails when two entries share a name or an entry has no handler or an unknown queue.
    /// Guarded commands join `permissions`; the workers are made on first use.
    static result<std::shared_ptr<command_table>> create(permission_check permissions,
                                                         worker_platform workers,
                                                         std::vector<worker_queue> queues,
                                                         std::vector<command_entry> entries);
    /// Ends the workers as `finish` does.
    ~command_table();
    command_table(const command_table&) = delete;
    command_table& operator=(const command_table&) = delete;

    /// Reads `message`, the JSON text {"command": "...", "args": {...}}, checks it and runs the
    /// command. Every path ends in exactly one answer on `answer`.
    void dispatch(std::string_view message, const request_origin& origin, const reply& answer);

    /// The names of the table, in order.
    [[nodiscard]] std::vector<std::string> names() const;

    /// Ends every worker by its rule: queued copies are written, queued credential calls dropped
    /// and the one under way interrupted. Requests that come later are refused. Main thread only.
    void finish();

private:
    struct queue_state {
        worker_queue spec;
        std::unique_ptr<serial_worker> worker;
    };

    command_table(permission_check permissions, worker_platform workers);
    void run_on_worker(const command_entry& entry, const nlohmann::json& args, const reply& answer);

    permission_check m_permissions;
    worker_platform m_workers;
    std::vector<queue_state> m_queues;
    std::map<std::string, command_entry, std::less<>> m_commands;
    std::vector<std::string> m_names;
    bool m_finished = false;
};

}  // namespace hottelune::core
