// The signal watcher.
#include "run/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

#include "run/progress.h"
#include "run/results.h"

namespace
{

sigset_t watched()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void watch(sigset_t set)
{
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    progress_stop();
    result_files_interrupted();
    // The usual end for that signal: its default action, in this thread.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    // The mask set before the thread started is inherited here, so a raised signal would stay
    // pending and the process would hang in the loop below until this thread unblocks it.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    for (;;)
        pause();
}

} // namespace

void interrupt_watch_start()
{
    const sigset_t set = watched();
    // Blocking comes before the thread is created, because sigwait needs the signals blocked and
    // the watcher inherits this mask.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    try {
        std::thread(watch, set).detach();
    } catch (const std::system_error &) {
        // With no watcher to take them, blocked signals would stay pending and Ctrl-C would do
        // nothing.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}
