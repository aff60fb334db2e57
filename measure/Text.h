// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The text of the probe's, the program's and the benchmark's files: lines
// read a word at a time, lines written with printf's formats.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <istream>
#include <sstream>
#include <string>

namespace beat {

[[gnu::format(printf, 1, 2)]] inline std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The lines of a file that say something: not blank, not a '#' comment.
// `each` gets the first word and the rest of the line.
template<typename Each>
void eachLine(std::istream &in, Each each)
{
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string word;
        if (words >> word)
            each(word, words);
    }
}

} // namespace beat
