// SPDX-License-Identifier: MIT
#include "platform/gtk/serial_worker.hpp"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gtk/owned.hpp"

namespace hottelune::gtk {

namespace {

/// How long ending a worker that drops its queue waits for the job under way, once asked to give
/// up, before it lets the thread end on its own with the process.
constexpr auto give_up_wait = std::chrono::seconds(2);

struct job {
    std::function<void()> work;
    std::function<void()> then;
};
using job_handle = std::shared_ptr<job>;

/// Attaches `callback` with `data` to `context`, to run once there. Never runs it on the calling
/// thread, as g_main_context_invoke would when nobody runs the context (once the loop has ended).
void post(GMainContext* context, GSourceFunc callback, gpointer data, GDestroyNotify destroy,
          std::optional<std::chrono::milliseconds> delay = std::nullopt) {
    g_autoptr(GSource) source =
        delay ? g_timeout_source_new(static_cast<guint>(delay->count())) : g_idle_source_new();
    g_source_set_callback(source, callback, data, destroy);
    g_source_attach(source, context);
}

gboolean finish_job(gpointer data) {
    (*static_cast<job_handle*>(data))->then();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<job_handle*>(data); }

/// What the worker and its thread share; the thread keeps it alive when it is let go on its own.
struct worker_state {
    std::mutex mutex;
    std::condition_variable wake;   ///< a job came, or the worker is ending
    std::condition_variable ended;  ///< the thread is done
    std::deque<job_handle> queue;
    bool stopping = false;
    bool done = false;
    core::at_exit rule;
    main_context_ref context;
};

void serve(const std::shared_ptr<worker_state>& state) {
    for (;;) {
        job_handle current;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            const bool drop = state->rule == core::at_exit::drop_queued;
            if (state->stopping && (drop || state->queue.empty())) break;
            current = std::move(state->queue.front());
            state->queue.pop_front();
        }
        try {
            current->work();
        } catch (const std::exception& error) {
            // The return to the main thread still comes; an exception must not end the process.
            std::cerr << "hottelune: work off the main thread failed: " << error.what() << std::endl;
        }
        // The handle moves to the main context, so that the job's closures (and the replies they
        // hold) are destroyed there, never here.
        post(state->context.get(), finish_job, new job_handle(std::move(current)), free_job);
    }
    const std::lock_guard lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
}

class glib_serial_worker final : public core::serial_worker {
public:
    glib_serial_worker(core::at_exit rule, main_context_ref context)
        : m_state(std::make_shared<worker_state>()) {
        m_state->rule = rule;
        m_state->context = std::move(context);
        m_thread = std::thread(serve, m_state);
    }

    ~glib_serial_worker() override {
        std::deque<job_handle> dropped;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->stopping = true;
            // Destroyed below, on this thread, after the lock is released.
            if (m_state->rule == core::at_exit::drop_queued) dropped.swap(m_state->queue);
            m_state->wake.notify_all();
            if (m_state->rule == core::at_exit::drop_queued &&
                !m_state->ended.wait_for(lock, give_up_wait, [&] { return m_state->done; })) {
                // A call that ignores being asked to give up must not hold up the exit.
                std::cerr << "hottelune: a worker did not stop in time; it ends with the process"
                          << std::endl;
                m_thread.detach();
                return;
            }
        }
        m_thread.join();
    }
    glib_serial_worker(const glib_serial_worker&) = delete;
    glib_serial_worker& operator=(const glib_serial_worker&) = delete;

    void run(std::function<void()> work, std::function<void()> then) override {
        auto added = std::make_shared<job>(job{std::move(work), std::move(then)});
        const std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(std::move(added));
        m_state->wake.notify_one();
    }

private:
    std::shared_ptr<worker_state> m_state;
    std::thread m_thread;
};

using timer_handle = std::function<void()>;

gboolean fire_timer(gpointer data) {
    (*static_cast<timer_handle*>(data))();
    return G_SOURCE_REMOVE;
}

void free_timer(gpointer data) { delete static_cast<timer_handle*>(data); }

}  // namespace

core::worker_platform main_context_workers() {
    const auto context = main_context_ref::adopt(g_main_context_ref_thread_default());
    core::worker_platform platform;
    platform.make_worker = [context](core::at_exit rule) -> std::unique_ptr<core::serial_worker> {
        return std::make_unique<glib_serial_worker>(rule, context);
    };
    platform.after = [context](std::chrono::milliseconds delay, std::function<void()> fire) {
        post(context.get(), fire_timer, new timer_handle(std::move(fire)), free_timer, delay);
    };
    return platform;
}

}  // namespace hottelune::gtk
