// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Checks and measures the probe's recordings: the end-to-end scenarios and
// the benchmark read them through this one tool.
//
//   beat runs PROBE_OUT SECONDS [--absolute MS] [--trace PROGRAM_LOG]
//       the ticks of the runs the presses started and stopped, each within
//       a ms of its run's median latency; with --absolute that median
//       within MS of zero; with --trace the program's trace of where it
//       wrote them, to tell the sound system's dropouts
//   beat on-beat FIRST_PROBE_OUT PROBE_OUT WITHIN_MS [--period MS]
//       every tick on the beat the first recording heard start, or all moved
//       off it by the same whole number of the sound system's periods
//   beat ticks PROBE_OUT [--before EPOCH_MS] [--at-least N]
//       at least N ticks (2), the interval apart, none after EPOCH_MS
//   beat reference PROBE_OUT [--quantum N]
//       the reference pulses each a quantum late, N frames if given
//   beat stalled PROBE_OUT FROM_EPOCH_MS TO_EPOCH_MS WHAT
//       a failure WHAT found elsewhere: whether the machine stalled meanwhile
//   beat figures PROBE_OUT SECONDS [--beat INTERVAL_MS FIRST_MS]
//       the benchmark's figures, "name value" a line, against the program's
//       beat or the one given
//   beat summary --date D --machine M --rounds N --seconds S --json FILE ROUND...
//       the benchmark's report from the figures of each round, in files
//       named WHO.ROUND: a markdown table on stdout, JSON in FILE
//
// A check prints what it found, a line each, and why it failed. Exit status:
// 0 passed, 1 failed, 2 a wrong command line or a file that cannot be read,
// 3 failed where the probe measured a stall of the machine.
#include "Beat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int Usage = 2;

struct BadCommand
{
    std::string why;
};

double number(const char *arg)
{
    char *end = nullptr;
    const double value = std::strtod(arg, &end);
    if (end == arg || *end)
        throw BadCommand{std::string("not a number: ") + arg};
    return value;
}

std::ifstream open(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw BadCommand{"cannot read " + path};
    return in;
}

beat::Recording recording(const std::string &path)
{
    std::ifstream in = open(path);
    return beat::readRecording(in);
}

// The arguments after a subcommand: positional ones, and options that take values.
struct Args
{
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;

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

int report(const beat::Verdict &verdict)
{
    for (const std::string &line : verdict.lines())
        std::printf("%s\n", line.c_str());
    return verdict.status();
}

int run(int argc, char **argv)
{
    if (argc < 2)
        throw BadCommand{"no subcommand"};
    const std::string command = argv[1];
    if (command == "runs") {
        const Args args(argc, argv, {{"--absolute", 1}, {"--trace", 1}});
        args.expect(2);
        std::optional<double> absolute;
        if (const auto *ms = args.option("--absolute"))
            absolute = number(ms->front().c_str());
        std::optional<beat::Trace> trace;
        if (const auto *log = args.option("--trace")) {
            std::ifstream in = open(log->front());
            trace = beat::readTrace(in);
        }
        return report(beat::checkRuns(recording(args.positional[0]), number(args.positional[1].c_str()), absolute,
                                      trace ? &*trace : nullptr));
    }
    if (command == "on-beat") {
        const Args args(argc, argv, {{"--period", 1}});
        args.expect(3);
        std::optional<double> period;
        if (const auto *ms = args.option("--period"))
            period = number(ms->front().c_str());
        return report(beat::checkOnBeat(recording(args.positional[0]), recording(args.positional[1]),
                                        number(args.positional[2].c_str()), period));
    }
    if (command == "ticks") {
        const Args args(argc, argv, {{"--before", 1}, {"--at-least", 1}});
        args.expect(1);
        std::optional<double> before;
        if (const auto *ms = args.option("--before"))
            before = number(ms->front().c_str());
        const auto *atLeast = args.option("--at-least");
        return report(beat::checkTicks(recording(args.positional[0]), before,
                                       atLeast ? int(number(atLeast->front().c_str())) : 2));
    }
    if (command == "reference") {
        const Args args(argc, argv, {{"--quantum", 1}});
        args.expect(1);
        const auto *quantum = args.option("--quantum");
        return report(
            beat::checkReference(recording(args.positional[0]), quantum ? int(number(quantum->front().c_str())) : 0));
    }
    if (command == "stalled") {
        const Args args(argc, argv, {});
        args.expect(4);
        return report(beat::checkStalled(recording(args.positional[0]), number(args.positional[1].c_str()),
                                         number(args.positional[2].c_str()), args.positional[3]));
    }
    if (command == "figures") {
        const Args args(argc, argv, {{"--beat", 2}});
        args.expect(2);
        double interval = beat::IntervalMs, first = beat::FirstMs;
        if (const auto *given = args.option("--beat")) {
            interval = number((*given)[0].c_str());
            first = number((*given)[1].c_str());
        }
        for (const auto &[name, value] : beat::figures(recording(args.positional[0]), interval, first,
                                                        number(args.positional[1].c_str())))
            std::printf("%s %s\n", name.c_str(), value.c_str());
        return 0;
    }
    if (command == "summary") {
        const Args args(argc, argv, {{"--date", 1}, {"--machine", 1}, {"--rounds", 1}, {"--seconds", 1}, {"--json", 1}});
        for (const char *needed : {"--date", "--machine", "--rounds", "--seconds", "--json"})
            if (!args.option(needed))
                throw BadCommand{std::string("summary needs ") + needed};
        std::vector<beat::Round> rounds;
        for (const std::string &path : args.positional) {
            std::ifstream in = open(path);
            const std::string name = path.substr(path.find_last_of('/') + 1);
            rounds.push_back({name.substr(0, name.find('.')), beat::readFigures(in)});
        }
        const beat::Report r = beat::summarise(rounds, args.option("--date")->front(), args.option("--machine")->front(),
                                               int(number(args.option("--rounds")->front().c_str())),
                                               number(args.option("--seconds")->front().c_str()));
        std::ofstream json(args.option("--json")->front());
        json << r.json;
        std::fputs(r.markdown.c_str(), stdout);
        if (!json)
            throw BadCommand{"cannot write " + args.option("--json")->front()};
        if (!r.oursHeard) {
            std::fprintf(stderr, "beat: no tick of ours was heard\n");
            return 1;
        }
        return 0;
    }
    throw BadCommand{"unknown subcommand " + command};
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const BadCommand &bad) {
        std::fprintf(stderr, "beat: %s\n"
                             "usage: beat runs PROBE_OUT SECONDS [--absolute MS] [--trace PROGRAM_LOG]\n"
                             "       beat on-beat FIRST_PROBE_OUT PROBE_OUT WITHIN_MS\n"
                             "       beat ticks PROBE_OUT [--before EPOCH_MS] [--at-least N]\n"
                             "       beat reference PROBE_OUT [--quantum N]\n"
                             "       beat stalled PROBE_OUT FROM_EPOCH_MS TO_EPOCH_MS WHAT\n"
                             "       beat figures PROBE_OUT SECONDS [--beat INTERVAL_MS FIRST_MS]\n"
                             "       beat summary --date D --machine M --rounds N --seconds S --json FILE ROUND...\n",
                     bad.why.c_str());
        return Usage;
    }
}
