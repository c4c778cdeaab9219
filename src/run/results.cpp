// The result files. Every write, flush and close is checked, so a full disk
// is a loud failure.
#include "run/results.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "results/lines.h"
#include "run/dialogue.h"
#include "run/fatal.h"
#include "run/series_files.h"

std::string string3;
std::string string4;
std::string string5;
std::string string6;
FILE *fsaida1 = nullptr;
FILE *fsaida2 = nullptr;
FILE *fsaida3 = nullptr;
FILE *fsaida4 = nullptr;

namespace
{

struct result_file {
    const char *prompt;
    std::string *name;
    FILE **handle;
};

const result_file result_files[4] = {
    {"Name for DFA1:", &string3, &fsaida1},
    {"Name for DFA2:", &string4, &fsaida2},
    {"Name for DCCA (F2_DCCA):", &string5, &fsaida3},
    {"Name for DCCA cross-correlation:", &string6, &fsaida4},
};

// Held while a scale's lines are written, and by the signal watcher from
// the interrupt on.
std::mutex writing;
bool created = false;
int scales_total = 0;
int scales_written = 0;

// What a result name will be once created: the device and inode of the
// file it names when that exists; otherwise the absolute path it will get
// (its folder resolved), which no existing file has.
struct target {
    bool exists;
    bool regular; // a file (or one still to be made), not a device or FIFO
    uint64_t dev, ino;
    std::string path;
};

target resolve(const std::string &name)
{
    target t{false, true, 0, 0, {}};
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        t.exists = true;
        t.regular = S_ISREG(st.st_mode);
        t.dev = st.st_dev;
        t.ino = st.st_ino;
        return t;
    }
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    char *real = ::realpath(folder.c_str(), nullptr);
    t.path = (real ? std::string(real) : folder) + "/" +
             (slash == std::string::npos ? name : name.substr(slash + 1));
    std::free(real);
    return t;
}

bool same(const target &a, const target &b)
{
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

void put_lines(const result_file &rf, const std::string &line)
{
    FILE *f = *rf.handle;
    if (std::fputs(line.c_str(), f) == EOF || std::fflush(f) != 0)
        error_on_file("cannot write", *rf.name, errno);
}

} // namespace

void ask_result_names()
{
    for (const result_file &rf : result_files)
        ask(rf.prompt, *rf.name);
}

void check_result_names()
{
    target t[4];
    for (int k = 0; k < 4; ++k) {
        const std::string &name = *result_files[k].name;
        t[k] = resolve(name);
        if (t[k].exists && t[k].regular) {
            const std::string series = series_file_at(t[k].dev, t[k].ino);
            if (!series.empty())
                error("the result file '" + name + "' is the series file '" + series +
                      "': no result file was created");
        }
        for (int j = 0; j < k; ++j)
            if (t[k].regular && same(t[j], t[k]))
                error("the result files '" + *result_files[j].name + "' and '" + name +
                      "' are the same file: no result file was created");
    }
}

void create_result_files(int scales)
{
    for (const result_file &rf : result_files) {
        *rf.handle = std::fopen(rf.name->c_str(), "w");
        if (!*rf.handle)
            error_on_file("cannot create", *rf.name, errno);
    }
    std::lock_guard<std::mutex> guard(writing);
    created = true;
    scales_total = scales;
}

namespace
{

void write_lines(const std::array<std::string, 4> &lines)
{
    std::lock_guard<std::mutex> guard(writing);
    for (int k = 0; k < 4; ++k)
        put_lines(result_files[k], lines[k]);
    ++scales_written;
}

} // namespace

void write_scale_lines(const scale_result &s)
{
    write_lines(scale_lines(s));
}

void write_scale_lines(const scale_result &s, const q_figures &f)
{
    write_lines(scale_lines(s, f.f1, f.f2, f.fxy));
}

void close_result_files()
{
    for (const result_file &rf : result_files) {
        const int status = std::fclose(*rf.handle);
        *rf.handle = nullptr;
        if (status != 0)
            error_on_file("cannot write", *rf.name, errno);
    }
}

namespace
{

// What the files hold; the caller holds `writing`.
std::string held()
{
    return "the result files hold the first " + std::to_string(scales_written) + " of " +
           std::to_string(scales_total) + " scales";
}

} // namespace

void result_files_interrupted()
{
    writing.lock(); // never unlocked: the process ends
    if (created)
        std::fprintf(stderr, "%s: interrupted: %s\n", pname.c_str(), held().c_str());
}

std::string result_files_held()
{
    const std::lock_guard<std::mutex> guard(writing);
    return created ? held() : std::string();
}
