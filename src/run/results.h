// The four result files: DFA1, DFA2, DCCA (F2_DCCA) and cross-correlation,
// as the program asks for them, checks them, creates them and writes them.
// Each scale's lines reach the files as soon as the scale is done, so an
// interrupted run keeps every finished scale, in whole lines.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/q_scale.h"
#include "analysis/scale.h"

extern std::string string3;
extern std::string string4;
extern std::string string5;
extern std::string string6;
extern FILE *fsaida1;
extern FILE *fsaida2;
extern FILE *fsaida3;
extern FILE *fsaida4;

// Asks for the four names in the order DFA1, DFA2, DCCA, cross-correlation.
// Fatal "standard input ended after K of 6 answers" when input ends first.
void ask_result_names();

// Before any file is created: fatal when a result name is one of the
// series files (same device and inode, so a symlink or "./x" counts), or
// when two result names are the same file. Devices and FIFOs (/dev/null
// for a table nobody wants) may be named more than once.
void check_result_names();

// Creates (or empties) the four files in order. Fatal "cannot create
// 'NAME': REASON" when one cannot be created; the files created before it
// stay as they are, empty.
void create_result_files(int scales);

// One line of scale s to each of the four files, in that order, then the
// four are flushed. Fatal "cannot write 'NAME': REASON" when a write fails.
void write_scale_lines(const scale_result &s);

// The same with the fluctuation functions of order q (see scale_lines()).
void write_scale_lines(const scale_result &s, const q_figures &f);

// Closes the four files in order. Fatal "cannot write 'NAME': REASON" when
// the closing fails.
void close_result_files();

// Called on SIGINT, SIGTERM or SIGHUP from the signal watcher: waits for
// the scale being written to be complete, then, once the files exist,
// notes "interrupted: the result files hold the first K of S scales". It
// returns holding the files, so no later line is written.
void result_files_interrupted();

// Once the files exist, "the result files hold the first K of S scales";
// empty before.
std::string result_files_held();
