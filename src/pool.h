// SPDX-License-Identifier: Apache-2.0
// Threads for the independent pieces of one call: started by the call and
// joined before it returns, also when it fails, so that none outlives it.
#pragma once

#include "error.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The threads a call uses for its setting: 0 the cores, at most
// max_auto_threads; n at most n and at most the cores; never fewer than 1.
unsigned threads_for(int setting);

// Workers that run the tasks queued to them, oldest first. A task runs
// with a warning list of its own, which its future hands back so that the
// caller tells the warnings in the order it takes the results; the future
// rethrows what the task threw. The owner's thread helps while it waits.
class task_pool
{
  public:
    // Starts up to workers threads; fewer when the system gives fewer (the
    // owner's thread then does the rest while it waits).
    explicit task_pool(unsigned workers);
    // Drops the tasks not started and joins every worker.
    ~task_pool();
    task_pool(const task_pool &) = delete;
    task_pool &operator=(const task_pool &) = delete;

    std::future<warning_batch> submit(std::function<void()> task);
    // Waits for the task of done, running queued tasks meanwhile; gives its
    // warnings, or rethrows what it threw.
    warning_batch wait(std::future<warning_batch> &done);
    // Runs the oldest queued task on the calling thread; false when none
    // is queued.
    bool run_one();

  private:
    void work();
    void stop();

    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::packaged_task<warning_batch()>> tasks;
    bool stopping = false;
    unsigned idle = 0; // workers waiting for a task
    std::vector<std::thread> workers;
};

// Runs task(0) to task(count - 1) on up to threads threads, the calling one
// among them, and returns when all have ended; their warnings are told in
// task order. When tasks throw, the exception of the first in task order
// is rethrown (the tasks after it may not have run).
void run_tasks(size_t count, unsigned threads, const std::function<void(size_t)> &task);
