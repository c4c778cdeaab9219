// Series input: the two series files, each read once (the first fixes N),
// and the fatal-error routine.
//
// A series file is ASCII text: numbers as "%lf" reads them, separated by
// any whitespace. A series ends at the end of the file or at the first place
// where no number begins; what follows is not read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Names of the two series files as the user typed them, and their handles.
extern std::string string1;
extern std::string string2;
extern FILE *fentra1;
extern FILE *fentra2;

// Prefix of every fatal message: the last path component of the program's
// invocation name, "dcca" when that is empty.
extern std::string pname;
void set_pname(const char *argv0);

// Called by error() before it writes its message (the run driver erases
// its progress line there); nullptr for none.
extern void (*fatal_hook)();

// Fatal error: flushes standard output, writes "PNAME: MESSAGE\n" to
// standard error and ends the process with status 1. Result files that are
// open are abandoned unflushed, so nothing reaches them after the failure.
[[noreturn]] void error(const std::string &message);

// "cannot open 'NAME': REASON", REASON taken from errno.
[[noreturn]] void error_on_file(const char *what, const std::string &name);

// Reads the file named in string1 once and keeps its values: x[1..N] in a
// new array (free with free()), N returned, at least 1. Fatal "no data
// read" when it holds none, "too many values in the first series" when the
// count would not fit a signed 32-bit integer, "not enough memory", and
// "cannot open 'NAME': REASON" when the file cannot be read. When the
// series stops before the end of the file at text that is not a number, a
// note on standard error names the line, the text and the count.
int32_t input(double **x);

// Reads the first N values of the file named in string2 into y[1..N];
// element 0 is left alone. Fatal "the second series holds fewer values than
// the first" when the file ends, or a token that is not a number comes,
// before its N-th value.
void read_series(int32_t N, double *y);
