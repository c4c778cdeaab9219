// Series input. Each pass opens its file anew by name, reads from the start
// through the series reader and closes it again before it returns.
#include "series/series.h"

#include "series/reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

std::string string1;
std::string string2;
FILE *fentra1 = nullptr;
FILE *fentra2 = nullptr;
std::string pname = "dcca";
void (*fatal_hook)() = nullptr;

void set_pname(const char *argv0)
{
    const char *base = argv0 ? argv0 : "";
    if (const char *slash = std::strrchr(base, '/'))
        base = slash + 1;
    pname = *base ? base : "dcca";
}

void error(const std::string &message)
{
    if (fatal_hook)
        fatal_hook();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", pname.c_str(), message.c_str());
    std::fflush(stderr);
    // _Exit, not exit: exit would flush the result files' buffers, and
    // nothing may reach a result file once a failure has been detected.
    std::_Exit(1);
}

void error_on_file(const char *what, const std::string &name)
{
    const int err = errno;
    error(std::string(what) + " '" + name + "': " + std::strerror(err));
}

// Opens the series file `name` for reading; fatal "cannot open" when that
// fails (it opened at the dialogue's check, so it has gone since).
static int open_series(const std::string &name)
{
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        error_on_file("cannot open", name);
    return fd;
}

// Runs one scan of the open series file `name`, closing it afterwards;
// fatal "cannot open" when it cannot be read (a folder, a read error) and
// "not enough memory".
template <class Scan> static series_scan scan_file(const std::string &name, Scan scan)
{
    const int fd = open_series(name);
    try {
        series_scan r = scan(fd);
        close(fd);
        return r;
    } catch (const std::system_error &e) {
        close(fd);
        errno = e.code().value();
        error_on_file("cannot open", name);
    } catch (const std::bad_alloc &) {
        close(fd);
        error("not enough memory");
    }
}

// "the first series ends at line L: 'TOKEN' is not a number (K values read)"
static void note_early_end(const series_end &end, int64_t count)
{
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s: note: the first series ends at line %lld: '%s' is not a number "
                 "(%lld values read)\n",
                 pname.c_str(), static_cast<long long>(end.line), end.token.c_str(),
                 static_cast<long long>(count));
}

int32_t input(double **x)
{
    // Element 0 stays unused. One value more than fits a signed 32-bit
    // count shows that it does not.
    std::vector<double> values(1);
    const series_scan r = scan_file(
        string1, [&values](int fd) { return scan_series(fd, int64_t{INT32_MAX} + 1, values); });
    if (r.count > INT32_MAX)
        error("too many values in the first series");
    if (r.count <= 0)
        error("no data read");
    auto *copy = static_cast<double *>(std::malloc(values.size() * sizeof(double)));
    if (!copy)
        error("not enough memory");
    std::memcpy(copy, values.data(), values.size() * sizeof(double));
    if (!r.end.at_end)
        note_early_end(r.end, r.count);
    *x = copy;
    return static_cast<int32_t>(r.count);
}

void read_series(int32_t N, double *y)
{
    const series_scan r =
        scan_file(string2, [N, y](int fd) { return scan_series(fd, N, N, y + 1); });
    if (r.count < N)
        error("the second series holds fewer values than the first");
}
