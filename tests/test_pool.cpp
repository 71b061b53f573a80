// SPDX-License-Identifier: Apache-2.0
// The threads of one call: every task run, the first failure in task order
// carried to the caller, the warnings told in task order, no thread left.
#include "error.h"
#include "hard_limits.h"
#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The threads of this process, from /proc: the test's own and GoogleTest's.
size_t thread_count()
{
    size_t n = 0;
    std::error_code e;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", e);
         it != std::filesystem::directory_iterator(); ++it)
        n++;
    return n;
}

} // namespace

TEST(ConcurrentPool, RunsEveryTaskOnceWhateverTheThreads)
{
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(1000);
        run_tasks(runs.size(), threads, [&](size_t i) { runs[i]++; });
        for (const std::atomic<int> &r : runs)
            EXPECT_EQ(r.load(), 1);
    }
}

TEST(ConcurrentPool, TheFirstFailureInTaskOrderReachesTheCaller)
{
    // Later tasks fail sooner than earlier ones, so that the order the
    // failures happen in is not the order of the tasks.
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        try {
            run_tasks(64, threads, [](size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(64 - i) * 20);
                if (i == 5 || i == 9 || i == 40)
                    fail(error_kind::damaged, "task %zu failed", i);
            });
            ADD_FAILURE() << "no failure";
        } catch (const error &e) {
            EXPECT_EQ(e.message, "task 5 failed");
            EXPECT_EQ(e.kind, error_kind::damaged);
        }
        try {
            run_tasks(16, threads, [](size_t i) {
                if (i == 3)
                    throw std::bad_alloc();
            });
            ADD_FAILURE() << "no failure";
        } catch (const std::bad_alloc &) {
        }
    }
}

TEST(ConcurrentPool, WarningsAreToldInTaskOrder)
{
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        clear_warnings();
        warn("before");
        run_tasks(8, threads, [](size_t i) {
            std::this_thread::sleep_for(std::chrono::microseconds(8 - i) * 100);
            warn("task %zu", i);
            if (i == 2)
                warn("task 2 again");
        });
        std::vector<std::string> expected = {"before", "task 0", "task 1", "task 2",
                                             "task 2 again"};
        for (int i = 3; i < 8; i++)
            expected.push_back("task " + std::to_string(i));
        EXPECT_EQ(warnings(), expected);
    }
    // The list keeps its bound across the tasks' lists.
    clear_warnings();
    run_tasks(4, 4, [](size_t) {
        for (size_t k = 0; k < max_warnings; k++)
            warn("line");
    });
    std::vector<std::string> all = warnings();
    ASSERT_EQ(all.size(), max_warnings + 1);
    EXPECT_EQ(all.back(), "and " + std::to_string(3 * max_warnings) + " more");
    clear_warnings();
}

TEST(ConcurrentPool, NoThreadOutlivesTheCall)
{
    // Counted after threads were started once: a sanitizer's runtime then
    // starts a thread of its own, which stays.
    run_tasks(2, 2, [](size_t) {});
    size_t before = thread_count();
    for (int round = 0; round < 3; round++) {
        run_tasks(100, 8, [](size_t) {});
        EXPECT_THROW(run_tasks(100, 8,
                               [](size_t i) {
                                   if (i == 50)
                                       throw std::runtime_error("stop");
                               }),
                     std::runtime_error);
        {
            task_pool pool(4);
            std::future<warning_batch> never = pool.submit([] {});
            // Left without waiting: the pool still joins its workers.
        }
        EXPECT_EQ(thread_count(), before);
    }
}

TEST(ConcurrentPool, ThreadsAreBoundByTheCores)
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(threads_for(1), 1u);
    EXPECT_EQ(threads_for(0), std::min(cores, max_auto_threads));
    EXPECT_EQ(threads_for(100000), cores);
    EXPECT_GE(threads_for(2), 1u);
    EXPECT_LE(threads_for(2), 2u);
}
