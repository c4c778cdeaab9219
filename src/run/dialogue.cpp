/*
 * Asks questions on standard output and reads blank-delimited answers from standard input. ask()
 * prints a question and calls read_answer(), which adds each answer it gets to a file-wide
 * counter; when the input ends first, ask() reports that count through error().
 */
#include "run/dialogue.h"

#include <cstdio>

#include "run/fatal.h"

namespace
{

int answers_given = 0;

// The whitespace set of "%s" in the C locale.
bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

void prompt(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

bool read_answer(std::string &answer)
{
    std::fflush(stdout);
    answer.clear();
    int c = std::getchar();
    while (c != EOF && is_blank(c))
        c = std::getchar();
    while (c != EOF && !is_blank(c)) {
        answer.push_back(static_cast<char>(c));
        c = std::getchar();
    }
    // "%s" leaves the delimiter unread; the next answer skips it anyway.
    if (c != EOF)
        std::ungetc(c, stdin);
    // Empty only when the input ended before any non-blank character.
    if (answer.empty())
        return false;
    ++answers_given;
    return true;
}

void ask(const char *text, std::string &answer, const char *on_end)
{
    prompt(text);
    if (read_answer(answer))
        return;
    if (on_end)
        std::puts(on_end);
    error("standard input ended after " + std::to_string(answers_given) + " of " +
          std::to_string(dialogue_answers) + " answers");
}
