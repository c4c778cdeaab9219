// The descriptors the series reader reads from: regular files from their
// current position, FIFOs, pipes and standard input, files whose size is
// not known beforehand, a file that shrinks while it is read, a read that a
// signal interrupts, and the errors of read(2); on one thread and on
// several, which take regular files only and leave the others to one.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "reader_oracle.h"
#include "series/reader.h"
#include "test_util.h"

namespace
{

using namespace std::string_literals;

// The parameter is the number of threads.
class ReaderSource : public ::testing::TestWithParam<int>
{
  protected:
    scratch_dir dir;
    const int threads = GetParam();

    int open_file(const std::string &name, const std::string &text)
    {
        write_file(dir.file(name), text);
        return open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
    }
};

// Text that comes through a pipe: written by another thread in pieces.
std::string piped_text()
{
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += std::to_string(i * 7 % 1000) + (i % 10 ? " " : "\n");
    return text;
}

void write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, std::min<size_t>(text.size() - done, 5000));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// What scan_series gives on `fd` against fscanf on `text`; "" when the same.
std::string scan_against_fscanf(int fd, const std::string &text, size_t buffer, int threads)
{
    std::vector<double> values;
    const series_scan r = scan_series(fd, INT64_MAX, values, buffer, threads);
    return mismatch(r, values.data(), fscanf_series(text));
}

TEST_P(ReaderSource, RegularFilesFromTheirCurrentPosition)
{
    const std::string page = std::string(4095, ' ') + "7";
    for (const std::string &text : {"1 2 3\n"s, ""s, page, "x\0y"s, "4 5 6"s})
        for (const size_t buffer : {size_t{2}, series_buffer_size}) {
            const int fd = open_file("f", text);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(scan_against_fscanf(fd, text, buffer, threads), "") << escaped(text);
            close(fd);
        }
    // a descriptor moved on first: the scan begins where it points
    const int fd = open_file("f", "1.5 2.5\n3.5 4.5\n");
    ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);
    EXPECT_EQ(scan_against_fscanf(fd, "3.5 4.5\n", 2, threads), "");
    close(fd);
}

TEST_P(ReaderSource, Fifo)
{
    const std::string text = piped_text();
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd >= 0)
            write_all(fd, text);
    });
    // opened once, by the reader's caller; the scan reads it to its end
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string m =
        fd >= 0 ? scan_against_fscanf(fd, text, series_buffer_size, threads) : "no fd";
    writer.join();
    close(fd);
    EXPECT_EQ(m, "");
}

TEST_P(ReaderSource, StandardInputPipeAndFile)
{
    const std::string text = piped_text();
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    std::thread writer([&] { write_all(fds[1], text); });
    const std::string piped = scan_against_fscanf(0, text, 1000, threads);
    writer.join();
    // standard input redirected from a regular file, and /dev/stdin opened
    const int file = open_file("in", "4 5 6\n");
    dup2(file, 0);
    close(file);
    const int dev = open("/dev/stdin", O_RDONLY | O_CLOEXEC);
    const std::string from_file = scan_against_fscanf(dev, "4 5 6\n", 2, threads);
    close(dev);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(piped, "");
    EXPECT_EQ(from_file, "");
}

TEST_P(ReaderSource, FileWhoseSizeIsNotKnownBeforehand)
{
    // files under /proc report size 0 and still hold text: "0.52 0.58 0.59
    // 1/234 5678" gives four values and stops at "/234"
    struct stat st;
    ASSERT_EQ(stat("/proc/loadavg", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<double> values;
    const series_scan r = scan_series(fd, INT64_MAX, values, 2, threads);
    close(fd);
    EXPECT_EQ(r.count, 4);
    EXPECT_FALSE(r.end.at_end);
    EXPECT_EQ(r.end.line, 1);
    EXPECT_EQ(r.end.token.substr(0, 1), "/");
}

// A read that fails throws its errno: a folder, a descriptor open only for
// writing, one that is closed. Buffers of one byte, so that several threads
// take the regular file.
TEST_P(ReaderSource, ReadErrorsThrowTheirErrno)
{
    const int folder = open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    write_file(dir.file("w"), "1 2 3");
    const int write_only = open(dir.file("w").c_str(), O_WRONLY | O_CLOEXEC);
    int closed = dup(write_only);
    close(closed);
    const struct {
        int fd;
        int err;
    } cases[] = {{folder, EISDIR}, {write_only, EBADF}, {closed, EBADF}};
    for (const auto &c : cases) {
        std::vector<double> values;
        double out[4];
        for (int variant = 0; variant < 2; ++variant) {
            try {
                if (variant == 0)
                    scan_series(c.fd, INT64_MAX, values, 1, threads);
                else
                    scan_series(c.fd, 4, 4, out, 1, threads);
                ADD_FAILURE() << "no exception for errno " << c.err;
            } catch (const std::system_error &e) {
                EXPECT_EQ(e.code(), std::error_code(c.err, std::generic_category()));
            }
        }
    }
    close(folder);
    close(write_only);
}

// A file cut short by another thread while it is read (as `truncate -s
// 1000` would) ends the series early; the values before the cut are the
// file's. Reading it through a memory mapping would raise SIGBUS there.
TEST_P(ReaderSource, FileThatShrinksDuringTheScan)
{
    constexpr int N = 1000000;
    std::string text;
    for (int i = 0; i < N; ++i)
        text += std::to_string(i % 1000) + "\n";
    bool cut_during_the_scan = false;
    for (int attempt = 0; attempt < 5 && !cut_during_the_scan; ++attempt) {
        const int fd = open_file("shrinks", text);
        ASSERT_GE(fd, 0);
        std::atomic<bool> done{false};
        std::thread shrinker([&] {
            const int w = open(dir.file("shrinks").c_str(), O_WRONLY | O_CLOEXEC);
            // once the scan is under way (the shared offset has moved on)
            while (!done && lseek(fd, 0, SEEK_CUR) < 65536)
                std::this_thread::yield();
            if (ftruncate(w, 1000) != 0)
                ADD_FAILURE() << std::strerror(errno);
            close(w);
        });
        std::vector<double> values;
        const series_scan r = scan_series(fd, INT64_MAX, values, 4096, threads);
        done = true;
        shrinker.join();
        close(fd);
        ASSERT_LE(r.count, N);
        EXPECT_TRUE(r.end.at_end);
        ASSERT_EQ(values.size(), static_cast<size_t>(r.count));
        // the last value may be a number cut in two
        for (int64_t i = 0; i + 1 < r.count; ++i)
            ASSERT_EQ(values[static_cast<size_t>(i)], static_cast<double>(i % 1000)) << i;
        cut_during_the_scan = r.count < N;
        if (cut_during_the_scan) {
            EXPECT_GT(r.count, 250); // at least what the first 1000 bytes hold
        }
    }
    EXPECT_TRUE(cut_during_the_scan) << "the file never shrank before the scan ended";
}

INSTANTIATE_TEST_SUITE_P(Threads, ReaderSource, ::testing::Values(1, 2, 3, 8));

volatile sig_atomic_t signals_caught = 0;

extern "C" void count_signal(int)
{
    signals_caught = signals_caught + 1;
}

// A signal that arrives while the reader waits in read(2) on an empty pipe
// (its handler installed without SA_RESTART, so the read fails with EINTR)
// does not end the series: the read is made again.
TEST(ReaderInterrupt, ReadRestartedAfterASignal)
{
    struct sigaction sa {
    };
    struct sigaction old {
    };
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    signals_caught = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        write_all(dup(fds[1]), "1 2");
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(reader, SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_all(fds[1], "5 3\n");
    });
    std::vector<double> values;
    series_scan r;
    try {
        r = scan_series(fds[0], INT64_MAX, values);
    } catch (const std::system_error &e) {
        ADD_FAILURE() << e.what();
    }
    writer.join();
    close(fds[0]);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(values, (std::vector<double>{1, 25, 3}));
    EXPECT_TRUE(r.end.at_end);
    EXPECT_GT(signals_caught, 0);
}

} // namespace
