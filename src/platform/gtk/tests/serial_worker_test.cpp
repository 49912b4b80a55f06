// SPDX-License-Identifier: MIT
// The backend's serial worker: jobs run one at a time in the order given, off the main thread,
// and come back on it; ending the worker writes out what it must keep and drops the rest.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/serial_worker.hpp"

namespace hottelune::gtk {
namespace {

using namespace std::chrono_literals;

/// Runs the main context until `done` holds, or 10 s have passed.
template <typename Done>
void iterate_until(Done done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
}

/// Records the thread it is destroyed on: a job's closures must go on the main thread.
struct destroyed_on {
    std::shared_ptr<std::vector<std::thread::id>> threads;
    ~destroyed_on() {
        if (threads) threads->push_back(std::this_thread::get_id());
    }
};

struct ran {
    std::mutex mutex;
    std::vector<int> work;
    std::vector<std::thread::id> work_threads;
    std::vector<int> then;
};

TEST(SerialWorker, RunsJobsInOrderOffTheMainThreadAndFinishesTheQueuedOnesBeforeItEnds) {
    const auto main_thread = std::this_thread::get_id();
    auto seen = std::make_shared<ran>();
    {
        auto worker = main_context_workers().make_worker(core::at_exit::finish_queued);
        for (int i = 0; i < 40; ++i) {
            worker->run(
                [seen, i] {
                    // Slow enough that most jobs are still queued when the worker is ended.
                    std::this_thread::sleep_for(2ms);
                    const std::lock_guard lock(seen->mutex);
                    seen->work.push_back(i);
                    seen->work_threads.push_back(std::this_thread::get_id());
                },
                [seen, i, main_thread] {
                    EXPECT_EQ(std::this_thread::get_id(), main_thread);
                    seen->then.push_back(i);
                });
        }
    }
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[static_cast<std::size_t>(i)] = i;
    // Every job ran before the worker's end returned.
    EXPECT_EQ(seen->work, expected);
    for (const auto& thread : seen->work_threads) EXPECT_NE(thread, main_thread);
    iterate_until([&] { return seen->then.size() == 40; });
    EXPECT_EQ(seen->then, expected);
}

TEST(SerialWorker, EndingDropsTheJobsNotStartedOnTheMainThreadAndWaitsForTheOneUnderWay) {
    const auto main_thread = std::this_thread::get_id();
    auto seen = std::make_shared<ran>();
    auto destroyed = std::make_shared<std::vector<std::thread::id>>();
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    {
        auto worker = main_context_workers().make_worker(core::at_exit::drop_queued);
        worker->run(
            [&] {
                started = true;
                std::this_thread::sleep_for(300ms);
                finished = true;
            },
            [] {});
        for (int i = 0; i < 5; ++i) {
            auto marker = std::make_shared<destroyed_on>();
            marker->threads = destroyed;
            worker->run([seen, i, marker] { seen->work.push_back(i); }, [marker] {});
        }
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(seen->work.empty());
    ASSERT_EQ(destroyed->size(), 5U);
    for (const auto& thread : *destroyed) EXPECT_EQ(thread, main_thread);
}

TEST(SerialWorker, AJobThatIgnoresTheEndDoesNotHoldItUpForLong) {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::atomic<bool> started = false;
    const auto began = std::chrono::steady_clock::now();
    {
        auto worker = main_context_workers().make_worker(core::at_exit::drop_queued);
        worker->run(
            [&] {
                started = true;
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return released; });
            },
            [] {});
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // Let the thread left behind end before the test's state goes.
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    wake.notify_all();
    std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace hottelune::gtk
