// The console dialogue: prompts on standard output, answers as
// whitespace-delimited tokens from standard input, and the count of the
// answers given, for the message when standard input ends too soon.
#pragma once

#include <string>

// The answers a run asks for: two series files and four result files.
constexpr int dialogue_answers = 6;

// Writes `text` and a line end to standard output.
void prompt(const char *text);

// Reads one token as "%s" does: skips whitespace, then takes the characters
// up to the next whitespace character or the end of input. Answers of any
// length are taken whole. When input ends before a token begins, `answer`
// is left empty and false is returned. Standard output is flushed first,
// so the prompts are on the screen (or in the pipe) before the program
// waits for the answer.
bool read_answer(std::string &answer);

// prompt(text), then read_answer(answer). When standard input has ended,
// the run ends with "standard input ended after K of 6 answers" (after
// `on_end`, when given, has written what the callers of the dialogue
// expect on standard output).
void ask(const char *text, std::string &answer, const char *on_end = nullptr);
