// The series files: open checks, reading, and the notes about them.
#include "run/series_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

#include "run/fatal.h"
#include "series/reader.h"

std::string string1;
std::string string2;
int fentra1 = -1;
int fentra2 = -1;

namespace
{

// The series files' identities, recorded as they are opened.
struct file_id {
    uint64_t dev, ino;
    std::string name;
};
std::vector<file_id> opened;

// "line L: 'TOKEN' is not a number"
std::string stop_place(const series_end &end)
{
    return "line " + std::to_string(end.line) + ": '" + end.token + "' is not a number";
}

// "the first series holds K values that are not finite (the first at line
// L); every figure that depends on it is nan"
void note_nonfinite(const char *which, const series_scan &s)
{
    if (s.nonfinite == 0)
        return;
    note(std::string("the ") + which + " series holds " + std::to_string(s.nonfinite) +
         (s.nonfinite == 1 ? " value that is" : " values that are") +
         " not finite (the first at line " + std::to_string(s.first_nonfinite_line) +
         "); every figure that depends on it is nan");
}

void close_series(int &fd)
{
    ::close(fd);
    fd = -1;
}

} // namespace

void open_series(const std::string &name, int &fd, const char *message)
{
    int err = 0;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            err = errno;
            close_series(fd);
        } else if (S_ISDIR(st.st_mode)) {
            err = EISDIR;
            close_series(fd);
        } else {
            opened.push_back({st.st_dev, st.st_ino, name});
        }
    }
    if (fd >= 0)
        return;
    std::puts(message);
    error_on_file("cannot open", name, err);
}

int32_t input(std::vector<double> &x, int threads)
{
    series_scan s;
    x.assign(1, 0.0);
    try {
        // One value more than fits a signed 32-bit count shows that it does not.
        s = scan_series(fentra1, int64_t{INT32_MAX} + 1, x, series_buffer_size, threads);
    } catch (const std::system_error &e) {
        error_on_file("cannot read", string1, e.code().value());
    }
    close_series(fentra1);
    if (s.count > INT32_MAX)
        error("too many values in the first series");
    if (s.count <= 0)
        error(s.end.at_end ? "no data read" : "no data read (" + stop_place(s.end) + ")");
    if (!s.end.at_end)
        note("the first series ends at " + stop_place(s.end) + " (" + std::to_string(s.count) +
             " values read)");
    note_nonfinite("first", s);
    // the slack of its growth goes back before the other arrays are taken,
    // where it is worth a copy of the series
    if (x.capacity() - x.size() > x.size() / 8)
        x.shrink_to_fit();
    return static_cast<int32_t>(s.count);
}

void read_series(int32_t N, double *y, int threads)
{
    series_scan s;
    try {
        s = scan_series(fentra2, INT64_MAX, N, y + 1, series_buffer_size, threads);
    } catch (const std::system_error &e) {
        error_on_file("cannot read", string2, e.code().value());
    }
    close_series(fentra2);
    if (s.count < N) {
        const std::string read =
            std::to_string(s.count) + " of " + std::to_string(N) + " values read";
        error("the second series holds fewer values than the first: " +
              (s.end.at_end ? "the file ends (" + read + ")"
                            : "it ends at " + stop_place(s.end) + " (" + read + ")"));
    }
    if (s.count > N)
        note("the second series holds " + std::to_string(s.count - N) +
             " values more than the first; " + (s.count - N == 1 ? "it is" : "they are") +
             " not used");
    note_nonfinite("second", s);
}

std::string series_file_at(uint64_t dev, uint64_t ino)
{
    for (const file_id &f : opened)
        if (f.dev == dev && f.ino == ino)
            return f.name;
    return "";
}
