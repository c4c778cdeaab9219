// The two series files as the program meets them: named in the dialogue,
// opened once (the open check and the reading use the same descriptor, so
// a FIFO or a pipe works), read, and described on standard error when they
// are not what they seem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Names of the two series files as the user typed them, and their open
// descriptors (-1 when closed).
extern std::string string1;
extern std::string string2;
extern int fentra1;
extern int fentra2;

// Opens `name` for reading into `fd`. When it cannot be opened, or is a
// folder, `message` and a line end go to standard output (the words that
// callers know), "PNAME: cannot open 'NAME': REASON" to standard error,
// and the run ends with status 1.
void open_series(const std::string &name, int &fd, const char *message);

// Reads the first series from fentra1 into x[1..N] (x[0] is 0) and
// returns N, at least 1; closes fentra1. Fatal "no data read" (with the
// line and the text where reading stopped, when it stopped at text),
// "too many values in the first series", "cannot read 'NAME': REASON".
// Notes on standard error: where the series stops before the end of its
// file, and how many of its values are not finite. The text is converted
// on up to `threads` threads.
int32_t input(std::vector<double> &x, int threads);

// Reads the first N values of fentra2 into y[1..N] and closes it. Fatal
// "the second series holds fewer values than the first", with where it
// stopped, when it holds fewer. Notes: how many values it holds beyond N
// (they are not used), and how many of the N are not finite. The text is
// converted on up to `threads` threads.
void read_series(int32_t N, double *y, int threads);

// The name of the series file that is the file with device `dev` and inode
// `ino` (as found when it was opened), or "" when neither is.
std::string series_file_at(uint64_t dev, uint64_t ino);
