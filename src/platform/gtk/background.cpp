// SPDX-License-Identifier: MIT
#include "platform/gtk/background.hpp"

#include <gio/gio.h>

#include <exception>
#include <iostream>

namespace hottelune::gtk {

namespace {

struct background_job {
    std::function<void()> work;
    std::function<void()> then;
};

void run_job(GTask* task, gpointer, gpointer data, GCancellable*) {
    try {
        static_cast<background_job*>(data)->work();
    } catch (const std::exception& error) {
        // The answer on the main thread still comes; an exception must not end the process.
        std::cerr << "hottelune: background work failed: " << error.what() << std::endl;
    }
    g_task_return_boolean(task, TRUE);
}

void finish_job(GObject*, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<background_job*>(data);
    g_task_propagate_boolean(G_TASK(result), nullptr);
    job->then();
    delete job;
}

}  // namespace

void run_in_background(std::function<void()> work, std::function<void()> then) {
    // The job is freed by finish_job, which the task always calls, once, on this thread.
    auto* job = new background_job{std::move(work), std::move(then)};
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, finish_job, job);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, run_job);
}

}  // namespace hottelune::gtk
