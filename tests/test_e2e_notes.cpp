// End-to-end: the notes on series that are not what they seem, closed
// standard descriptors, FIFOs, threads the system will not start and a
// limited address space.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"

namespace
{

// ---- notes ----------------------------------------------------------------

// The notes on standard error for series that are not what they seem; the
// run and its tables go on as they would without them.
TEST(Notes, SeriesThatAreNotWhatTheySeem)
{
    const std::string twenty = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n";
    const struct {
        const char *first;
        std::string second;
        const char *err;
        int lines; // in each result file
    } cases[] = {
        {"1 2 3\n", "1 2 3",
         "dcca: note: 3 values are too few for any scale (at least 16 are needed); the result "
         "files are empty\n",
         0},
        {"1 2 3 4 5 6 7 8 9 10\n11 12 13 14 15 16 17 18 19 20\nEND 21\n", twenty,
         "dcca: note: the first series ends at line 3: 'END' is not a number (20 values read)\n",
         2},
        {"1 2 3\n4,5\n", "1 2 3 4",
         "dcca: note: the first series ends at line 2: ',5' is not a number (4 values read)\n"
         "dcca: note: 4 values are too few for any scale (at least 16 are needed); the result "
         "files are empty\n",
         0},
        {twenty.c_str(), twenty + "21 22\n",
         "dcca: note: the second series holds 2 values more than the first; they are not used\n",
         2},
        {"1 2 3 4 5 6 7 8 9 10\n11 nan 13 14 15 inf 17 18 19 20\n", twenty,
         "dcca: note: the first series holds 2 values that are not finite (the first at line "
         "2); every figure that depends on it is nan\n",
         2},
        {twenty.c_str(), "1 2 3 4 5 6 7 8 9 10\n\n\n11 12 13 14 15 16 17 18 19 -inf\n",
         "dcca: note: the second series holds 1 value that is not finite (the first at line "
         "4); every figure that depends on it is nan\n",
         2},
        {twenty.c_str(), twenty, "", 2},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir.file("a"), c.first);
        write_file(dir.file("b"), c.second);
        const run_result r = run_program(dir, six);
        EXPECT_EQ(r.err, c.err) << c.first;
        EXPECT_EQ(r.status, 0) << c.first;
        const std::string t = read_file(dir.file("d1"));
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), c.lines) << c.first;
    }
}

// A result file never takes the place of a closed standard descriptor:
// with standard output closed the prompts go nowhere, with standard error
// closed the notes do, and the tables are those of a plain run.
TEST(Run, ClosedStandardDescriptors)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(3, 40));
    write_file(dir.file("b"), "1 2 3");
    const run_result plain = run_program(dir, "a a p1 p2 p3 p4\n");
    ASSERT_EQ(plain.status, 0);
    for (const char *closing : {">&-", "2>&-"}) {
        const std::string cmd =
            "cd '" + dir.path() + "' && echo 'a a d1 d2 d3 d4' | '" + DCCA_EXE + "' " + closing;
        const int st = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << closing;
        for (const char *f : {"1", "2", "3", "4"})
            EXPECT_EQ(read_file(dir.file(std::string("d") + f)),
                      read_file(dir.file(std::string("p") + f)))
                << closing << " d" << f;
    }
    // the too-few note with standard error closed stays out of the tables
    const std::string cmd =
        "cd '" + dir.path() + "' && echo 'b b e1 e2 e3 e4' | '" + DCCA_EXE + "' 2>&-";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("e1")), "");
}

// A FIFO as a series: opened once, so its writer is not cut off.
TEST(Run, FifoAsTheSecondSeries)
{
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(4, 100));
    ASSERT_EQ(mkfifo(dir.file("f").c_str(), 0600), 0);
    const std::string cmd = "cd '" + dir.path() +
                            "' && (cat a > f &) && echo 'a f d1 d2 d3 d4' | "
                            "timeout 20 '" +
                            DCCA_EXE + "' > .stdout 2> .stderr";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(dir.file(".stderr"));
    const run_result same = run_program(dir, "a a e1 e2 e3 e4\n");
    EXPECT_EQ(read_file(dir.file("d4")), read_file(dir.file("e4")));
}

// Threads that the system will not start: the run goes on with those it
// has, says so once, and writes the bytes of a plain run. The limit on
// processes counts per user, so the child runs as "nobody" (the test must
// run as root for that; elsewhere it is skipped).
TEST(Run, ThreadsThatCannotStart)
{
#ifdef DCCA_SANITIZED
    GTEST_SKIP() << "the sanitizers' own threads change what the limit allows";
#endif
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user under RLIMIT_NPROC";
    for (const char *mode : {"", "--fast"}) {
        scratch_dir dir;
        chmod(dir.path().c_str(), 0777);
        write_file(dir.file("a"), noise_text(8, 3000));
        write_file(dir.file("b"), noise_text(9, 3000));
        const run_result plain = run_program(dir, "a b p1 p2 p3 p4\n", DCCA_EXE, "", mode);
        ASSERT_EQ(plain.status, 0);
        write_file(dir.file(".stdin"), "a b d1 d2 d3 d4\n");
        // a copy the other user can reach wherever the build tree is
        const std::string exe = dir.file("dcca");
        std::filesystem::copy_file(DCCA_EXE, exe);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(126);
            const rlimit few{4, 4};
            setrlimit(RLIMIT_NPROC, &few);
            // new files: the plain run's are root's
            const int in = open(".stdin", O_RDONLY);
            const int out = open(".limited-out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(".limited-err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0)
                _exit(125);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (*mode)
                execl(exe.c_str(), "dcca", "-t", "64", mode, static_cast<char *>(nullptr));
            else
                execl(exe.c_str(), "dcca", "-t", "64", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << mode << ": signal " << WTERMSIG(status);
        const std::string err = read_file(dir.file(".limited-err"));
        EXPECT_EQ(WEXITSTATUS(status), 0) << mode << err;
        EXPECT_EQ(err.rfind("dcca: note: only ", 0), 0u) << err;
        EXPECT_NE(err.find(" of 64 threads could be started (Resource temporarily unavailable); "
                           "the run goes on with "),
                  std::string::npos)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        for (const char *f : {"1", "2", "3", "4"})
            EXPECT_EQ(read_file(dir.file(std::string("d") + f)),
                      read_file(dir.file(std::string("p") + f)))
                << mode << " table " << f;
    }
}

// Under a limit on the address space (ulimit -v) that the run's memory
// fits, many threads do not make it fail: each thread's own heap would
// take 64 MiB of address space, so a run of 16 threads failed at some
// limits and not at lower ones. Every limit gives the plain run's bytes.
TEST(Run, AddressSpaceLimitWithManyThreads)
{
#ifdef DCCA_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    scratch_dir dir;
    write_file(dir.file("a"), noise_text(21, 20000));
    write_file(dir.file("b"), noise_text(22, 20000));
    const run_result plain = run_program(dir, "a b p1 p2 p3 p4\n", DCCA_EXE, "", "--fast");
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char *kb : {"250000", "350000", "500000", "700000"}) {
        const run_result r = run_program(dir, "a b d1 d2 d3 d4\n", DCCA_EXE,
                                         std::string("ulimit -v ") + kb + "; ", "--fast -t 16");
        EXPECT_EQ(r.status, 0) << kb << " KiB: " << r.err;
        EXPECT_EQ(r.err, "") << kb << " KiB";
        for (const char *f : {"1", "2", "3", "4"})
            EXPECT_EQ(read_file(dir.file(std::string("d") + f)),
                      read_file(dir.file(std::string("p") + f)))
                << kb << " KiB, table " << f;
    }
}

} // namespace
