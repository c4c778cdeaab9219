// End-to-end: the progress line on a terminal, and runs interrupted by a
// signal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"

namespace
{

// ---- progress -----------------------------------------------------------

// Starts the program in `dir` through sh, with .stdin as its standard
// input, .stdout as its standard output and `err` as its standard error
// (-1: the file .stderr); `other`, when not -1, is closed in the child.
pid_t start_program(const scratch_dir &dir, const std::string &args, int err, int other)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        const int in = open(".stdin", O_RDONLY);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0)
            err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (other >= 0)
            close(other);
        const std::string cmd = "exec '" + std::string(DCCA_EXE) + "' " + args;
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Why no pseudo-terminal can be had here (a chroot or container without
// /dev/pts, say), or "" when one can: the terminal tests skip with it.
std::string no_terminal()
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return std::string("no pseudo-terminal can be opened: ") + std::strerror(errno);
    close(master);
    close(slave);
    return "";
}

// Runs the program with standard error on a pseudo-terminal and returns
// what the terminal received, and how long the run took.
std::string run_on_terminal(const scratch_dir &dir, const std::string &args, double *seconds)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return "";
    }
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = start_program(dir, args, slave, master);
    close(slave);
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) == 0)
            continue;
        const ssize_t k = read(master, buf, sizeof buf);
        if (k <= 0)
            break; // EIO once the child has closed the terminal
        got.append(buf, static_cast<size_t>(k));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return got;
}

TEST(Progress, OnATerminalOnlyAndErasedAtTheEnd)
{
#ifdef DCCA_ASAN
    GTEST_SKIP() << "timing-dependent; the plain and ThreadSanitizer builds cover it";
#endif
    if (const std::string why = no_terminal(); !why.empty())
        GTEST_SKIP() << why;
    scratch_dir dir;
    // a run of about two seconds on one thread (ThreadSanitizer makes it
    // some thirty times slower)
#ifdef DCCA_SANITIZED
    const int N = 8000;
#else
    const int N = 36000;
#endif
    write_file(dir.file("a"), noise_text(31, N));
    write_file(dir.file("b"), noise_text(32, N));
    write_file(dir.file(".stdin"), "a b d1 d2 d3 d4\n");
    double seconds = 0;
    const std::string tty = run_on_terminal(dir, "-t 1", &seconds);
    ASSERT_GT(seconds, 1.2) << "the run was too short to show progress";
    // updates: "\rdcca: scale N (I of K), P % done, T elapsed, R left\033[K"
    size_t updates = 0, at = 0;
    while ((at = tty.find("\rdcca: scale ", at)) != std::string::npos) {
        ++updates;
        const size_t end = tty.find("\033[K", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = tty.substr(at + 1, end - at - 1);
        EXPECT_NE(line.find(" % done, "), std::string::npos) << line;
        EXPECT_NE(line.find(" elapsed, "), std::string::npos) << line;
        EXPECT_NE(line.find(" left"), std::string::npos) << line;
        EXPECT_LT(line.size(), 80u) << line;
        at = end;
    }
    EXPECT_GE(updates, 1u);
    EXPECT_LE(updates, static_cast<size_t>(seconds * 10) + 1) << "more than ten a second";
    // the line is erased at the end, and nothing else was written
    EXPECT_EQ(tty.substr(tty.size() - 4), "\r\033[K");
    const std::string out = read_file(dir.file(".stdout"));
    EXPECT_EQ(out, all_prompts());

    // the same run with standard error on a pipe (a file) is silent
    const run_result r = run_program(dir, "a b e1 e2 e3 e4\n", DCCA_EXE, "", "-t 1");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("e4")), read_file(dir.file("d4")));
}

// Runs the program in `dir` with standard error on a pseudo-terminal or on
// the file .stderr, sends SIGINT once the DFA1 table holds three lines, and
// returns what standard error received. Expects the run to end by SIGINT.
std::string run_interrupted(const scratch_dir &dir, const std::string &args, bool terminal)
{
    int master = -1, slave = -1;
    if (terminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return "";
        }
    }
    const pid_t pid = start_program(dir, args, terminal ? slave : -1, master);
    if (terminal)
        close(slave);
    std::string got;
    const auto t0 = std::chrono::steady_clock::now();
    bool sent = false;
    for (;;) {
        if (!sent) {
            const std::string d1 = read_file(dir.file("d1"));
            const double waited =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (std::count(d1.begin(), d1.end(), '\n') >= 3 || waited > 60) {
                kill(pid, SIGINT);
                sent = true;
            }
        }
        if (terminal) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t k = read(master, buf, sizeof buf);
                if (k <= 0)
                    break; // EIO once the child has closed the terminal
                got.append(buf, static_cast<size_t>(k));
            }
        } else {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
                return read_file(dir.file(".stderr"));
            }
            usleep(10000);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    return got;
}

struct interrupt_case {
    const char *name;
    const char *args;
    int N;
    bool terminal;
};

void PrintTo(const interrupt_case &c, std::ostream *os)
{
    *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<interrupt_case>
{
};

// Ctrl-C during a run: the four files hold the whole lines of the scales
// finished so far, the first lines of an uninterrupted run, and one note
// says how many; the run ends by the signal.
TEST_P(Interrupted, KeepsEveryFinishedScale)
{
#ifdef DCCA_SANITIZED
    GTEST_SKIP() << "timing-dependent; the plain build covers it";
#endif
    const interrupt_case &c = GetParam();
    if (c.terminal) {
        if (const std::string why = no_terminal(); !why.empty())
            GTEST_SKIP() << why;
    }
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(34, c.N));
    write_file(dir.file("b"), noise_text(35, c.N));
    const run_result whole = run_program(dir, "a b w1 w2 w3 w4\n", DCCA_EXE, "", c.args);
    ASSERT_EQ(whole.status, 0);
    write_file(dir.file(".stdin"), "a b d1 d2 d3 d4\n");
    std::string err = run_interrupted(dir, c.args, c.terminal);
    if (c.terminal && err.size() >= 2 && err.substr(err.size() - 2) == "\r\n")
        err.replace(err.size() - 2, 2, "\n"); // the terminal's line end
    const std::string d1 = read_file(dir.file("d1"));
    const long K = std::count(d1.begin(), d1.end(), '\n');
    const std::string w1 = read_file(dir.file("w1"));
    const long S = std::count(w1.begin(), w1.end(), '\n');
    ASSERT_GE(K, 3);
    ASSERT_LT(K, S) << "the run ended before the signal";
    const std::string note = "dcca: interrupted: the result files hold the first " +
                             std::to_string(K) + " of " + std::to_string(S) + " scales\n";
    EXPECT_EQ(err.substr(err.size() >= note.size() ? err.size() - note.size() : 0), note) << err;
    if (c.terminal) { // the progress line, if shown, was erased before the note
        EXPECT_TRUE(err.find("\rdcca: scale ") == std::string::npos ||
                    err.rfind("\r\033[K") + 4 == err.size() - note.size())
            << err;
    }
    for (int k = 1; k <= 4; ++k) {
        const std::string tag(1, static_cast<char>('0' + k));
        const std::string part = read_file(dir.file("d" + tag));
        const std::string all = read_file(dir.file("w" + tag));
        EXPECT_EQ(std::count(part.begin(), part.end(), '\n'), K) << k;
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.back(), '\n') << k;
        EXPECT_EQ(all.substr(0, part.size()), part) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Interrupted,
                         ::testing::Values(interrupt_case{"DefaultPipe", "-t 1", 40000, false},
                                           interrupt_case{"DefaultTerminal", "-t 1", 40000, true},
                                           interrupt_case{"FastPipe", "-t 1 --fast", 600000, false},
                                           interrupt_case{"FastTerminal", "-t 1 --fast", 600000,
                                                          true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Progress, ShortRunsStaySilentOnATerminal)
{
    if (const std::string why = no_terminal(); !why.empty())
        GTEST_SKIP() << why;
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(33, 2000));
    write_file(dir.file(".stdin"), "a a d1 d2 d3 d4\n");
    double seconds = 0;
    EXPECT_EQ(run_on_terminal(dir, "", &seconds), "");
}

} // namespace
