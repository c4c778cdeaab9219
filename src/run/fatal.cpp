// Messages on standard error, and the end of a failed run.
#include "run/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void error_on_file(const char *what, const std::string &name, int err)
{
    error(std::string(what) + " '" + name + "': " + std::strerror(err));
}

void note(const std::string &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: note: %s\n", pname.c_str(), message.c_str());
    std::fflush(stderr);
}
