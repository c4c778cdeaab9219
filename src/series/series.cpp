// Series input. Each pass opens its file anew by name, reads from the start
// and closes it again before it returns.
#include "series/series.h"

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

static FILE *open_series(const std::string &name)
{
    FILE *f = std::fopen(name.c_str(), "r");
    if (!f)
        error_on_file("cannot open", name);
    return f;
}

int64_t count_values(FILE *f, int64_t limit)
{
    int64_t count = 0;
    double value;
    while (std::fscanf(f, "%lf", &value) == 1) {
        if (count == limit)
            error("too many values in the first series");
        ++count;
    }
    return count;
}

int32_t input()
{
    fentra1 = open_series(string1);
    const int64_t count = count_values(fentra1, INT32_MAX);
    std::fclose(fentra1);
    fentra1 = nullptr;
    if (count <= 0)
        error("no data read");
    return static_cast<int32_t>(count);
}

void read_series(int32_t N, double *x, double *y)
{
    fentra1 = open_series(string1);
    fentra2 = open_series(string2);
    for (int32_t i = 1; i <= N; ++i) {
        // The counting pass found N values here; fewer now means the file
        // was changed under the run, and the series would be garbage.
        if (std::fscanf(fentra1, "%lf", &x[i]) != 1)
            error("the first series holds fewer values than were counted");
        if (std::fscanf(fentra2, "%lf", &y[i]) != 1)
            error("the second series holds fewer values than the first");
    }
    std::fclose(fentra1);
    std::fclose(fentra2);
    fentra1 = nullptr;
    fentra2 = nullptr;
}
