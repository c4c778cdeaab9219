// The console dialogue: prompts on standard output, answers as
// whitespace-delimited tokens from standard input.
#pragma once

#include <string>

// Writes `text` and a line end to standard output.
void prompt(const char *text);

// Reads one token as "%s" does: skips whitespace, then takes the characters
// up to the next whitespace character or the end of input. Answers of any
// length are taken whole. When input ends before a token begins, `answer`
// is left empty. Standard output is flushed first, so the prompts are on
// the screen (or in the pipe) before the program waits for the answer.
void read_answer(std::string &answer);

// prompt(text), then read_answer(answer).
void ask(const char *text, std::string &answer);
