// libFuzzer target of the series reader: every input is read by a loop of
// fscanf("%lf") on an in-memory stream of its bytes, and by the reader from
// memory, from a descriptor through buffers of a few bytes and through a
// pipe, and with a limit and a stored part smaller than the count. The
// scans from the in-memory file run on 1 to 8 threads, as many as the
// input's first byte says (the byte is still part of the text). Any
// difference in the count, the bits of a value, at_end, the stop's line and
// token or the values that are not finite aborts. Built and run by
// fuzz/run.sh.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "reader_oracle.h"
#include "series/reader.h"

namespace
{

void check(const char *how, const series_scan &got, const double *values, const libc_series &want,
           const std::string &text)
{
    const std::string m = mismatch(got, values, want);
    if (m.empty())
        return;
    std::fprintf(stderr, "reader_fuzz: %s: %s\nfor %s\n", how, m.c_str(), escaped(text).c_str());
    std::abort();
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "reader_fuzz: %s\n", what.c_str());
    std::abort();
}

[[noreturn]] void fail_call(const char *call)
{
    fail(std::string(call) + ": " + std::strerror(errno));
}

// A descriptor holding `text` from its start, in memory (one for the run).
int memory_file(const std::string &text)
{
    static const int fd = memfd_create("reader-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        fail_call("memfd");
    for (size_t done = 0; done < text.size();) {
        const ssize_t n =
            pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            fail_call("pwrite");
        done += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0)
        fail_call("lseek");
    return fd;
}

// The first `keep` values of `want`, as a scan that ends at its limit
// after storing them gives them.
libc_series prefix(const libc_series &want, size_t keep)
{
    libc_series c;
    c.values.assign(want.values.begin(), want.values.begin() + static_cast<ptrdiff_t>(keep));
    for (const double v : c.values)
        c.nonfinite += !std::isfinite(v);
    c.first_nonfinite_line = c.nonfinite ? want.first_nonfinite_line : 0;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const libc_series want = fscanf_series(text);
    const auto room = static_cast<int64_t>(size) + 1;
    const int threads = size == 0 ? 1 : 1 + data[0] % 8;

    std::vector<double> values;
    check("scan_text", scan_text(text.data(), text.size(), INT64_MAX, values), values.data(), want,
          text);

    // through a descriptor, with buffers of one byte and of a few
    std::vector<double> out(size + 1);
    for (const size_t buffer : {size_t{1}, size_t{2} + size % 11}) {
        const int fd = memory_file(text);
        check(buffer == 1 ? "scan_series, 1-byte buffer" : "scan_series, small buffer",
              scan_series(fd, room, room, out.data(), buffer, threads), out.data(), want, text);
    }

    // through a pipe written by another thread, into a vector after an element
    int fds[2];
    if (pipe(fds) != 0)
        fail_call("pipe");
    std::thread writer([&] {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n =
                write(fds[1], text.data() + done, std::min<size_t>(text.size() - done, 7));
            if (n <= 0)
                fail_call("write");
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    std::vector<double> piped{0.5};
    const series_scan p = scan_series(fds[0], INT64_MAX, piped, 5);
    writer.join();
    close(fds[0]);
    if (piped.size() != static_cast<size_t>(p.count) + 1 || piped[0] != 0.5)
        fail("scan_series through a pipe: the vector's own element or its size");
    check("scan_series through a pipe", p, piped.data() + 1, want, text);

    // a limit below the count: that many values, at_end; only `keep` stored
    const size_t count = want.values.size();
    if (count >= 2) {
        const size_t limit = count / 2 + size % (count - count / 2);
        const size_t keep = limit / 2;
        std::fill(out.begin(), out.end(), -7.0);
        const int fd = memory_file(text);
        series_scan r = scan_series(fd, static_cast<int64_t>(limit), static_cast<int64_t>(keep),
                                    out.data(), 3, threads);
        if (r.count != static_cast<int64_t>(limit) || out[keep] != -7.0)
            fail("scan_series with a limit: the count, or a value stored past `keep`");
        r.count = static_cast<int64_t>(keep);
        check("scan_series with a limit", r, out.data(), prefix(want, keep), text);
    }
    return 0;
}
