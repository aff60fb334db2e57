// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Checks the probe's recordings: the end-to-end scenarios judge what they
// heard through this one tool.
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
//
// A check prints what it found, a line each, and why it failed. Exit status:
// 0 passed, 1 failed, 2 a wrong command line or a file that cannot be read,
// 3 failed where the probe measured a stall of the machine.
#include "Beat.h"
#include "CommandLine.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace {

using beat::Args;
using beat::BadCommand;
using beat::number;
using beat::recording;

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
            absolute = number(ms->front());
        std::optional<beat::Trace> trace;
        if (const auto *log = args.option("--trace")) {
            std::ifstream in = beat::open(log->front());
            trace = beat::readTrace(in);
        }
        return report(beat::checkRuns(recording(args.positional[0]), number(args.positional[1]), absolute,
                                      trace ? &*trace : nullptr));
    }
    if (command == "on-beat") {
        const Args args(argc, argv, {{"--period", 1}});
        args.expect(3);
        std::optional<double> period;
        if (const auto *ms = args.option("--period"))
            period = number(ms->front());
        return report(beat::checkOnBeat(recording(args.positional[0]), recording(args.positional[1]),
                                        number(args.positional[2]), period));
    }
    if (command == "ticks") {
        const Args args(argc, argv, {{"--before", 1}, {"--at-least", 1}});
        args.expect(1);
        std::optional<double> before;
        if (const auto *ms = args.option("--before"))
            before = number(ms->front());
        const auto *atLeast = args.option("--at-least");
        return report(beat::checkTicks(recording(args.positional[0]), before,
                                       atLeast ? int(number(atLeast->front())) : 2));
    }
    if (command == "reference") {
        const Args args(argc, argv, {{"--quantum", 1}});
        args.expect(1);
        const auto *quantum = args.option("--quantum");
        return report(
            beat::checkReference(recording(args.positional[0]), quantum ? int(number(quantum->front())) : 0));
    }
    if (command == "stalled") {
        const Args args(argc, argv, {});
        args.expect(4);
        return report(beat::checkStalled(recording(args.positional[0]), number(args.positional[1]),
                                         number(args.positional[2]), args.positional[3]));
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
                             "       beat stalled PROBE_OUT FROM_EPOCH_MS TO_EPOCH_MS WHAT\n",
                     bad.why.c_str());
        return beat::Usage;
    }
}
