// The threads of a run: a pool of workers started once, before any result
// file exists, and the CPUs a process may use. A worker that the system
// will not start is no failure: the pool goes on with those it has (none at
// all means the calling thread does everything), and says how many.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The largest thread count accepted: more is a typing error, not a machine.
constexpr int max_threads = 4096;

// The CPUs this process may run on: its affinity set, capped by a cgroup
// CPU quota where one is set (rounded up). At least 1, at most max_threads.
int available_cpus();

class task_pool
{
  public:
    // For `threads` >= 2, starts that many workers, or as many as the
    // system allows; for threads <= 1 none, and every job runs on the
    // calling thread. Never throws for a thread that cannot be started.
    explicit task_pool(int threads);
    // Stops and joins the workers that were started.
    ~task_pool();
    task_pool(const task_pool &) = delete;
    task_pool &operator=(const task_pool &) = delete;

    // The workers running; 0 when the calling thread does all the work.
    int workers() const
    {
        return static_cast<int>(threads_.size());
    }
    // The threads that compute: the workers, or 1 without any.
    int threads() const
    {
        return workers() > 0 ? workers() : 1;
    }
    // The workers asked for (0 for threads <= 1), and why fewer started
    // (the system's words; empty when all did).
    int asked() const
    {
        return asked_;
    }
    const std::string &shortfall() const
    {
        return shortfall_;
    }

    // Runs task(0) .. task(count-1), each once, in no particular order, on
    // the workers (on the calling thread when there are none or count <=
    // 1). Returns when all are done; an exception from a task is rethrown
    // here once every worker has stopped.
    void run(int64_t count, const std::function<void(int64_t)> &task);

    // Runs job(w) on every worker w = 0 .. workers()-1 and, meanwhile,
    // beside() on the calling thread; returns when all have returned.
    // Requires workers() > 0. An exception from a job is rethrown here.
    void run_beside(const std::function<void(int)> &job, const std::function<void()> &beside);

  private:
    void work(int w);

    std::vector<std::thread> threads_;
    int asked_ = 0;
    std::string shortfall_;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    const std::function<void(int)> *job_ = nullptr;
    uint64_t generation_ = 0;
    int running_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
};
