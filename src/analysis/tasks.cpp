// The pool of workers and the CPU count.
#include "analysis/tasks.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace
{

// The CPU quota of the cgroup (v2 "cpu.max", v1 "cpu.cfs_quota_us") of
// this process, in CPUs rounded up; 0 when none is set.
long cgroup_cpu_limit()
{
    std::ifstream proc("/proc/self/cgroup");
    std::string line, v2_path, v1_path;
    while (std::getline(proc, line)) {
        if (line.rfind("0::", 0) == 0)
            v2_path = line.substr(3);
        const size_t colon = line.find(':');
        const size_t second = line.find(':', colon + 1);
        if (colon != std::string::npos && second != std::string::npos) {
            const std::string controllers = line.substr(colon + 1, second - colon - 1);
            // The added commas make this match a whole controller name: "cpu,cpuacct" becomes
            // ",cpu,cpuacct," and matches, while "cpuset" or "cpuacct" alone does not.
            if (("," + controllers + ",").find(",cpu,") != std::string::npos)
                v1_path = line.substr(second + 1);
        }
    }
    long best = 0;
    auto take = [&](double quota, double period) {
        if (quota > 0 && period > 0) {
            // Rounding up keeps a fractional quota usable: 150000 over a period of 100000 gives 2
            // CPUs, and 50000 gives 1, never 0.
            const long cpus = static_cast<long>(std::ceil(quota / period));
            if (best == 0 || cpus < best)
                best = cpus;
        }
    };
    // Every level of the hierarchy can cap the CPUs.
    for (std::string dir = v2_path; !v2_path.empty();) {
        std::ifstream f("/sys/fs/cgroup" + dir + "/cpu.max");
        std::string quota;
        double period = 0;
        if (f >> quota >> period && quota != "max")
            take(std::atof(quota.c_str()), period);
        if (dir.empty() || dir == "/")
            break;
        // Goes up one level: "/a/b" becomes "/a", then the empty string, which reads the cpu.max
        // at the mount root and ends the loop.
        dir = dir.substr(0, dir.rfind('/'));
    }
    if (!v1_path.empty()) {
        for (const std::string root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            std::ifstream q(root + v1_path + "/cpu.cfs_quota_us");
            std::ifstream p(root + v1_path + "/cpu.cfs_period_us");
            double quota = 0, period = 0;
            // An unlimited v1 quota reads as -1, which take() drops because it is not positive.
            if (q >> quota && p >> period)
                take(quota, period);
        }
    }
    return best;
}

} // namespace

int available_cpus()
{
    long cpus = 1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    const long limit = cgroup_cpu_limit();
    if (limit > 0 && limit < cpus)
        cpus = limit;
    if (cpus < 1)
        cpus = 1;
    return static_cast<int>(std::min(cpus, long{max_threads}));
}

task_pool::task_pool(int threads)
{
    if (threads <= 1)
        return;
    asked_ = threads;
    threads_.reserve(static_cast<size_t>(threads));
    for (int w = 0; w < threads; ++w) {
        try {
            threads_.emplace_back(&task_pool::work, this, w);
        } catch (const std::system_error &e) {
            // EAGAIN under a process limit, ENOMEM without room for a
            // stack: the run goes on with the workers it has.
            shortfall_ = e.code().message();
            break;
        }
    }
}

task_pool::~task_pool()
{
    {
        // Setting the flag under the lock keeps a worker from missing it between testing its wait
        // condition and going to sleep, which would leave join() waiting for good.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void task_pool::work(int w)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Comparing generations gives each worker one pass per job: a worker that is done early
        // sleeps on, and one that starts late, with seen at 0, still finds the job posted.
        wake_.wait(guard, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
            return;
        seen = generation_;
        const std::function<void(int)> *job = job_;
        // The job runs unlocked so that the workers can run side by side; the pointer was copied
        // while the lock was held.
        guard.unlock();
        std::exception_ptr failed;
        try {
            (*job)(w);
        } catch (...) {
            failed = std::current_exception();
        }
        guard.lock();
        if (failed && !failure_)
            failure_ = failed;
        if (--running_ == 0)
            idle_.notify_all();
    }
}

void task_pool::run_beside(const std::function<void(int)> &job, const std::function<void()> &beside)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        job_ = &job;
        // Every worker must count down once, even after an exception, or the wait for zero below
        // never ends.
        running_ = workers();
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr failed;
    try {
        beside();
    } catch (...) {
        // Held back until the wait below is over, because the workers may still be using the job.
        failed = std::current_exception();
    }
    // The workers use the caller's job and whatever it refers to: wait for
    // every one of them before anything goes away.
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [&] { return running_ == 0; });
    job_ = nullptr;
    // An exception from beside() wins over one from a worker.
    if (!failed)
        failed = failure_;
    failure_ = nullptr;
    guard.unlock();
    if (failed)
        std::rethrow_exception(failed);
}

void task_pool::run(int64_t count, const std::function<void(int64_t)> &task)
{
    if (workers() == 0 || count <= 1) {
        for (int64_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    // The workers share this counter, so each index goes to one worker and a slow task delays no
    // fixed share. Relaxed order is enough for distinct indices; results reach the caller through
    // lock_. After a task throws, its worker takes no more, but the others carry on.
    std::atomic<int64_t> next{0};
    const std::function<void(int)> job = [&](int) {
        for (int64_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed))
            task(i);
    };
    run_beside(job, [] {});
}
