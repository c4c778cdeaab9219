// The program's messages on standard error: its name, notes, and the fatal
// error that ends the run. Only the program's face (src/run/) ends the
// process; the libraries below it report through values and exceptions.
#pragma once

#include <string>

// Prefix of every message: the last path component of the program's
// invocation name, "dcca" when that is empty.
extern std::string pname;
void set_pname(const char *argv0);

// Called by error() before it writes its message (the run driver erases
// its progress line there); nullptr for none.
extern void (*fatal_hook)();

// Fatal error: flushes standard output, writes "PNAME: MESSAGE\n" to
// standard error and ends the process with status 1. Result files that are
// open are abandoned as they stand, so nothing reaches them after the
// failure.
[[noreturn]] void error(const std::string &message);

// error("WHAT 'NAME': REASON"), REASON the text of `err` (an errno value).
[[noreturn]] void error_on_file(const char *what, const std::string &name, int err);

// "PNAME: note: MESSAGE\n" on standard error, after standard output is
// flushed (so a note follows the prompt it belongs to).
void note(const std::string &message);
