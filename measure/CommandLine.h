// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The command lines of the tools that read the probe's recordings (beat,
// and the benchmark's report): a subcommand, then its arguments.
#pragma once

#include "Beat.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace beat {

// The exit status of a wrong command line or a file that cannot be read.
inline constexpr int Usage = 2;

struct BadCommand
{
    std::string why;
};

inline double number(const std::string &arg)
{
    char *end = nullptr;
    const double value = std::strtod(arg.c_str(), &end);
    if (end == arg.c_str() || *end)
        throw BadCommand{"not a number: " + arg};
    return value;
}

inline std::ifstream open(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw BadCommand{"cannot read " + path};
    return in;
}

inline Recording recording(const std::string &path)
{
    std::ifstream in = open(path);
    return readRecording(in);
}

// The arguments after a subcommand: positional ones, and options that take values.
struct Args
{
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;

    // `known`: each option with how many values it takes.
    Args(int argc, char **argv, const std::vector<std::pair<std::string, int>> &known)
    {
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--", 0) != 0) {
                positional.push_back(arg);
                continue;
            }
            const auto option = std::find_if(known.begin(), known.end(), [&](const auto &k) { return k.first == arg; });
            if (option == known.end() || i + option->second >= argc)
                throw BadCommand{"unknown option or missing value: " + arg};
            options.push_back({arg, {argv + i + 1, argv + i + 1 + option->second}});
            i += option->second;
        }
    }

    const std::vector<std::string> *option(const std::string &name) const
    {
        for (const auto &[n, values] : options)
            if (n == name)
                return &values;
        return nullptr;
    }

    void expect(std::size_t count) const
    {
        if (positional.size() != count)
            throw BadCommand{"expected " + std::to_string(count) + " arguments"};
    }
};

} // namespace beat
