// SPDX-License-Identifier: MIT
#include "core/bridge.hpp"

#include <exception>
#include <mutex>
#include <set>

#include "core/json_depth.hpp"

namespace hottelune::core {

// Shared by every copy of a reply; `done` is what makes the first resolve or reject win and turns
// every later one into a no-op.
struct reply::state {
    sink answer;
    bool done = false;

    // Runs when the last copy of the reply is destroyed, so a request whose handler dropped every
    // copy still gets one rejection; an empty sink is skipped.
    ~state() {
        if (!done && answer) answer(false, "the host dropped the request without an answer");
    }
};

reply::reply(sink answer) : m_state(std::make_shared<state>()) { m_state->answer = std::move(answer); }

// `done` is set before the sink is called, so a resolve or reject made from inside the sink itself
// is ignored instead of answering twice; the dump gives compact text (-1) and keeps non-ASCII
// characters as UTF-8 (false).
void reply::resolve(const nlohmann::ordered_json& value) const {
    if (m_state->done) return;
    m_state->done = true;
    // Invalid UTF-8 inside the value becomes U+FFFD instead of an exception mid-answer.
    m_state->answer(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void reply::reject(const std::string& message) const {
    if (m_state->done) return;
    m_state->done = true;
    m_state->answer(false, message);
}

bool reply::answered() const noexcept { return m_state->done; }

// Sets only `on_main` and leaves `on_worker` empty, which is how `create` tells the two kinds of
// command apart.
command_entry main_thread_command(std::string name, guard guarded, command_handler handler) {
    command_entry entry;
    entry.name = std::move(name);
    entry.guarded = guarded;
    entry.on_main = std::move(handler);
    return entry;
}

// Sets only `on_worker`; `queue` is an index that `create` checks against the table's queues.
command_entry worker_command(std::string name, guard guarded, std::size_t queue, worker_handler handler) {
    command_entry entry;
    entry.name = std::move(name);
    entry.guarded = guarded;
    entry.on_worker = std::move(handler);
    entry.queue = queue;
    return entry;
}

namespace {

/// One command sent to a worker, shared by the worker's job, its return to the main thread and
/// the time limit's timer.
struct worker_job {
    // A job moves waiting → running → finished on the worker, or waiting → abandoned when the time
    // limit fires first; only the abandoned state stops the worker from starting the handler.
    enum class phase { waiting, running, finished, abandoned };

    std::mutex mutex;  ///< guards `state` between the worker and the main thread
    phase state = phase::waiting;
    nlohmann::json args;
    // Written by the worker; stays empty when the job was abandoned, which is how the main-thread
    // step knows not to answer.
    std::optional<result<nlohmann::ordered_json>> outcome;
};

}  // namespace

command_table::command_table(permission_check permissions, worker_platform workers)
    : m_permissions(std::move(permissions)), m_workers(std::move(workers)) {}

result<std::shared_ptr<command_table>> command_table::create(permission_check permissions,
                                                             worker_platform workers,
                                                             std::vector<worker_queue> queues,
                                                             std::vector<command_entry> entries) {
    // The constructor is private, so `new` is used here; std::make_shared could not reach it.
    std::shared_ptr<command_table> table(new command_table(std::move(permissions), std::move(workers)));
    // Workers start null and are made by `run_on_worker` on the first command for that queue.
    for (worker_queue& queue : queues) table->m_queues.push_back({std::move(queue), nullptr});
    for (command_entry& entry : entries) {
        const bool on_main = static_cast<bool>(entry.on_main);
        // Fails both when neither handler is set and when both are.
        if (on_main == static_cast<bool>(entry.on_worker)) {
            return fail("command " + entry.name + " needs exactly one handler");
        }
        if (!on_main && entry.queue >= table->m_queues.size()) {
            return fail("command " + entry.name + " names no queue of the table");
        }
        // Checked before the grant, so a duplicate name fails and the partly built table is
        // discarded along with its permissions.
        if (table->m_commands.count(entry.name) > 0)
            return fail("command " + entry.name + " is declared twice");
        if (entry.guarded == guard::permission_list) table->m_permissions.grant(entry.name);
        // `m_commands` is sorted by name, so this vector is what keeps the declaration order that
        // `names` returns.
        table->m_names.push_back(entry.name);
        // The key is copied out before `entry` is moved into the map, so the name is never read
        // from a moved-from entry.
        std::string name = entry.name;
        table->m_commands.emplace(std::move(name), std::move(entry));
    }
    return table;
}

command_table::~command_table() { finish(); }

std::vector<std::string> command_table::names() const { return m_names; }

void command_table::finish() {
    // A second call, such as the destructor's after an explicit finish, does nothing.
    if (m_finished) return;
    m_finished = true;
    for (queue_state& queue : m_queues) {
        if (!queue.worker) continue;
        // Only a drop_queued queue has its running call interrupted; a finish_queued queue lets
        // its work end. Resetting the worker runs its destructor, which applies the exit rule.
        if (queue.spec.exit_rule == at_exit::drop_queued && queue.spec.interrupt) queue.spec.interrupt();
        queue.worker.reset();
    }
}

void command_table::dispatch(std::string_view message, const request_origin& origin, const reply& answer) {
    // Checks go from cheapest to dearest: size, then nesting depth on the raw text, and only then
    // a parse, so an oversized or deeply nested message is never built into a JSON value.
    if (message.size() > max_message_bytes) {
        answer.reject("request refused: larger than " + std::to_string(max_message_bytes) + " bytes");
        return;
    }
    if (json_nesting_depth(message) > max_nesting) {
        answer.reject("request refused: nested deeper than " + std::to_string(max_nesting) + " levels");
        return;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    const nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        answer.reject("request refused: not a JSON object");
        return;
    }
    const auto name = request.find("command");
    if (name == request.end() || !name->is_string()) {
        answer.reject("request refused: no command name");
        return;
    }
    const auto args = request.find("args");
    // `args` may be absent, null or an object; absent and null both become an empty object below.
    if (args != request.end() && !args->is_object() && !args->is_null()) {
        answer.reject("request refused: the arguments are not an object");
        return;
    }
    const std::string& command_name = name->get_ref<const std::string&>();
    // Every command, the host's own included, answers only the application's own document: a
    // foreign page shown in the view learns nothing, not even which commands exist.
    if (const status caller =
            m_permissions.allow_caller(command_name, origin.document_uri, origin.window_label);
        !caller) {
        answer.reject(caller.error());
        return;
    }
    const auto found = m_commands.find(command_name);
    if (found == m_commands.end()) {
        answer.reject("command " + command_name + " does not exist");
        return;
    }
    const command_entry& entry = found->second;
    // caller_only commands skip this second check and rely on the caller check above alone.
    if (entry.guarded == guard::permission_list) {
        if (const status allowed =
                m_permissions.allow(command_name, origin.document_uri, origin.window_label);
            !allowed) {
            answer.reject(allowed.error());
            return;
        }
    }
    // A static empty object gives the reference below something to bind to, without a temporary
    // that would die at the end of the statement.
    static const nlohmann::json no_arguments = nlohmann::json::object();
    const nlohmann::json& arguments = args == request.end() || args->is_null() ? no_arguments : *args;
    // If a handler answers and then throws, the rejection here is ignored because the reply
    // already counts as answered.
    try {
        if (entry.on_main) {
            entry.on_main(arguments, answer);
        } else {
            run_on_worker(entry, arguments, answer);
        }
    } catch (const std::exception& error) {
        // A handler bug must not take the whole host down with it; the page learns of it.
        answer.reject("command " + command_name + " failed: " + error.what());
    }
}

void command_table::run_on_worker(const command_entry& entry, const nlohmann::json& args,
                                  const reply& answer) {
    // After `finish` no worker is made again, so late requests are refused here.
    if (m_finished) {
        answer.reject("command " + entry.name + " refused: the application is closing");
        return;
    }
    queue_state& queue = m_queues[entry.queue];
    if (!queue.worker) queue.worker = m_workers.make_worker(queue.spec.exit_rule);

    // Each of the three lambdas below holds its own shared pointer to the job, so it lives until
    // the last of them is destroyed.
    auto job = std::make_shared<worker_job>();
    job->args = args;
    if (queue.spec.time_limit) {
        // Example: with a 5000 ms limit and the job still queued behind one taking 6000 ms, the
        // timer fires at 5000 ms, marks the job abandoned and rejects with "<name> :
        // <late_reason>"; the worker later skips it and the main-thread step finds no outcome.
        m_workers.after(*queue.spec.time_limit,
                        [job, answer, late = entry.name + " : " + queue.spec.late_reason,
                         interrupt = queue.spec.interrupt] {
                            // A command that answered in time is neither interrupted nor rejected.
                            if (answer.answered()) return;
                            {
                                const std::lock_guard lock(job->mutex);
                                if (job->state == worker_job::phase::waiting) {
                                    // Never started: it never will, so that what failed has not
                                    // happened.
                                    job->state = worker_job::phase::abandoned;
                                } else if (job->state == worker_job::phase::running && interrupt) {
                                    interrupt();
                                }
                            }
                            // The rejection is sent after the lock is released.
                            answer.reject(late);
                        });
    }
    queue.worker->run(
        [job, handler = entry.on_worker, name = entry.name] {
            {
                // Checking and setting the state under the lock means the timer either abandons
                // the job before it starts or, once it runs, interrupts it, never both.
                const std::lock_guard lock(job->mutex);
                if (job->state == worker_job::phase::abandoned) return;
                job->state = worker_job::phase::running;
            }
            try {
                // The handler runs without the lock held, so the timer can take it and call
                // interrupt meanwhile.
                job->outcome = handler(job->args);
            } catch (const std::exception& error) {
                // A throwing handler becomes an ordinary failure, answered through the main-thread
                // step.
                job->outcome = fail(name + " : " + error.what());
            }
            // The arguments may hold a token: do not keep them longer than the call.
            job->args = nullptr;
            const std::lock_guard lock(job->mutex);
            job->state = worker_job::phase::finished;
        },
        [job, answer] {
            // Nothing when the job was abandoned: the time limit has answered already.
            if (!job->outcome) return;
            // When the timer has already rejected but the job finished anyway, this resolve or
            // reject is ignored by the reply.
            if (*job->outcome) {
                answer.resolve(job->outcome->value());
            } else {
                answer.reject(job->outcome->error());
            }
        });
}

}  // namespace hottelune::core
