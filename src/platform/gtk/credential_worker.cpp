// SPDX-License-Identifier: MIT
#include "platform/gtk/credential_worker.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "core/credential_commands.hpp"

namespace hottelune::gtk {

namespace {

/// One command, shared by the pool's thread, the answer sent back and the time limit's timer.
struct job {
    enum class phase { waiting, running, finished, abandoned };

    std::shared_ptr<core::credential_store> store;
    std::string command;
    nlohmann::json args;
    credential_worker::answer_handler on_answer;
    main_context_ref context;  ///< where the answer goes
    std::optional<core::result<nlohmann::ordered_json>> answer;

    std::mutex mutex;  ///< guards `state` between the pool's thread and the main thread
    phase state = phase::waiting;

    bool answered = false;  ///< main thread only

    void answer_once(core::result<nlohmann::ordered_json> outcome) {
        if (answered) return;
        answered = true;
        on_answer(std::move(outcome));
    }
};

using job_handle = std::shared_ptr<job>;

void free_handle(gpointer handle) { delete static_cast<job_handle*>(handle); }

/// Runs `callback` with a new handle on `work` on its main context, after `delay` (or at once).
void schedule(const job_handle& work, GSourceFunc callback, std::optional<std::chrono::milliseconds> delay) {
    g_autoptr(GSource) source =
        delay ? g_timeout_source_new(static_cast<guint>(delay->count())) : g_idle_source_new();
    g_source_set_callback(source, callback, new job_handle(work), free_handle);
    g_source_attach(source, work->context.get());
}

gboolean deliver(gpointer data) {
    const job_handle& done = *static_cast<job_handle*>(data);
    done->answer_once(std::move(*done->answer));
    return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer data) {
    const job_handle& late = *static_cast<job_handle*>(data);
    if (late->answered) return G_SOURCE_REMOVE;
    {
        const std::lock_guard lock(late->mutex);
        if (late->state == job::phase::waiting) {
            // Never started: it never will, so that a failed command has not happened.
            late->state = job::phase::abandoned;
        } else if (late->state == job::phase::running) {
            late->store->interrupt();
        }
    }
    late->answer_once(
        core::failure{late->command + " : trousseau de clés indisponible (pas de réponse à temps)"});
    return G_SOURCE_REMOVE;
}

void perform(gpointer data, gpointer /*pool_data*/) {
    const std::unique_ptr<job_handle> handle(static_cast<job_handle*>(data));
    job& work = **handle;
    {
        const std::lock_guard lock(work.mutex);
        if (work.state == job::phase::abandoned) return;
        work.state = job::phase::running;
    }
    work.answer = core::run_credential_command(*work.store, work.command, work.args);
    // The arguments may hold the token: do not keep them longer than the call.
    work.args = nullptr;
    {
        const std::lock_guard lock(work.mutex);
        work.state = job::phase::finished;
    }
    schedule(*handle, deliver, std::nullopt);
}

}  // namespace

credential_worker::credential_worker(std::shared_ptr<core::credential_store> store,
                                     std::chrono::milliseconds time_limit)
    : m_store(std::move(store)),
      m_time_limit(time_limit),
      m_context(main_context_ref::adopt(g_main_context_ref_thread_default())) {
    // One thread: the pool then takes its jobs strictly in the order they were pushed.
    m_pool = g_thread_pool_new_full(perform, nullptr, free_handle, 1, FALSE, nullptr);
}

credential_worker::~credential_worker() {
    // Does not wait for a call under way: a store that never answers must not hold up the exit.
    g_thread_pool_free(m_pool, TRUE, FALSE);
}

void credential_worker::run(std::string command, nlohmann::json args, answer_handler on_answer) {
    auto work = std::make_shared<job>();
    work->store = m_store;
    work->command = std::move(command);
    work->args = std::move(args);
    work->on_answer = std::move(on_answer);
    work->context = m_context;
    schedule(work, give_up, m_time_limit);
    g_thread_pool_push(m_pool, new job_handle(std::move(work)), nullptr);
}

void add_credential_commands(core::bridge_dispatcher& dispatcher, std::shared_ptr<credential_worker> worker) {
    for (const std::string_view name :
         {core::token_load_command, core::token_store_command, core::token_clear_command}) {
        dispatcher.add_command(
            std::string(name), true, [worker, name](const nlohmann::json& args, const core::reply& answer) {
                worker->run(std::string(name), args, [answer](core::result<nlohmann::ordered_json> outcome) {
                    if (outcome) {
                        answer.resolve(outcome.value());
                    } else {
                        answer.reject(outcome.error());
                    }
                });
            });
    }
}

}  // namespace hottelune::gtk
