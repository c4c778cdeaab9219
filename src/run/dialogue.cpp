#include "run/dialogue.h"

#include <cstdio>

// The whitespace set of "%s" in the C locale.
static bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void prompt(const char *text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

void read_answer(std::string &answer)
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
}

void ask(const char *text, std::string &answer)
{
    prompt(text);
    read_answer(answer);
}
