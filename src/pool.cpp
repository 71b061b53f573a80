// SPDX-License-Identifier: Apache-2.0
// Threads for the independent pieces of one call.
#include "pool.h"

#include "hard_limits.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace
{

// Runs task with a warning list of its own, given back; the thread's own
// list is put back also when the task throws.
warning_batch with_own_warnings(const std::function<void()> &task)
{
    struct restore {
        warning_batch outer;
        ~restore()
        {
            swap_warnings(std::move(outer));
        }
    } saved{swap_warnings({})};
    task();
    return swap_warnings({});
}

} // namespace

unsigned threads_for(int setting)
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (setting <= 0)
        return std::min(cores, max_auto_threads);
    return std::min(cores, static_cast<unsigned>(setting));
}

task_pool::task_pool(unsigned count)
{
    try {
        workers.reserve(count);
        for (unsigned i = 0; i < count; i++)
            workers.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
        // No more threads to be had: those started and the owner do it all.
    } catch (...) {
        stop();
        throw;
    }
}

task_pool::~task_pool()
{
    stop();
}

void task_pool::stop()
{
    {
        std::lock_guard hold(lock);
        tasks.clear();
        stopping = true;
    }
    queued.notify_all();
    for (std::thread &worker : workers)
        worker.join();
    workers.clear();
}

std::future<warning_batch> task_pool::submit(std::function<void()> task)
{
    std::packaged_task<warning_batch()> job(
        [task = std::move(task)] { return with_own_warnings(task); });
    std::future<warning_batch> done = job.get_future();
    bool wake;
    {
        std::lock_guard hold(lock);
        tasks.push_back(std::move(job));
        wake = idle > 0;
    }
    // A worker busy with a task takes the next one itself: waking only an
    // idle one spares a system call per task.
    if (wake)
        queued.notify_one();
    return done;
}

bool task_pool::run_one()
{
    std::packaged_task<warning_batch()> job;
    {
        std::lock_guard hold(lock);
        if (tasks.empty())
            return false;
        job = std::move(tasks.front());
        tasks.pop_front();
    }
    job();
    return true;
}

warning_batch task_pool::wait(std::future<warning_batch> &done)
{
    // A task not yet done is queued, and run here, or running on a worker.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (!run_one())
            done.wait();
    return done.get();
}

void task_pool::work()
{
    for (;;) {
        std::packaged_task<warning_batch()> job;
        {
            std::unique_lock hold(lock);
            idle++;
            queued.wait(hold, [this] { return stopping || !tasks.empty(); });
            idle--;
            if (stopping)
                return;
            job = std::move(tasks.front());
            tasks.pop_front();
        }
        job();
    }
}

void run_tasks(size_t count, unsigned threads, const std::function<void(size_t)> &task)
{
    if (threads <= 1 || count <= 1) {
        for (size_t i = 0; i < count; i++)
            task(i);
        return;
    }
    std::vector<std::future<warning_batch>> done;
    done.reserve(count);
    task_pool pool(static_cast<unsigned>(std::min<size_t>(threads, count)) - 1);
    for (size_t i = 0; i < count; i++)
        done.push_back(pool.submit([&task, i] { task(i); }));
    for (std::future<warning_batch> &result : done)
        add_warnings(pool.wait(result));
}
