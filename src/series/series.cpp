// Series input. Each pass opens its file anew by name, reads from the start
// and closes it again before it returns.
#include "series/series.h"

#include "series/reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// The whole text of the series file `name`; fatal "cannot open" when it
// cannot be read (it opened at the dialogue's check, so it has gone since,
// or it is a folder).
static text_buffer load_series(const std::string &name)
{
    text_buffer t;
    if (!load_text(name.c_str(), &t))
        error_on_file("cannot open", name);
    return t;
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
    text_buffer t = load_series(string1);
    int64_t count = 0;
    series_end end;
    // One value more than fits a signed 32-bit count shows that it does not.
    double *values = parse_all_values(t.data, t.size, int64_t{INT32_MAX} + 1, &count, &end);
    free_text(&t);
    if (!values)
        error("not enough memory");
    if (count > INT32_MAX)
        error("too many values in the first series");
    if (count <= 0)
        error("no data read");
    if (!end.at_end)
        note_early_end(end, count);
    *x = values;
    return static_cast<int32_t>(count);
}

void read_series(int32_t N, double *y)
{
    text_buffer t = load_series(string2);
    series_end end;
    const int64_t count = parse_values(t.data, t.size, N, y + 1, &end);
    free_text(&t);
    if (count < N)
        error("the second series holds fewer values than the first");
}
