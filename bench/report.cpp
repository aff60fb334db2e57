// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The benchmark's figures of the probe's recordings, and its report.
//
//   report figures PROBE_OUT SECONDS [--beat INTERVAL_MS FIRST_MS]
//       the figures of one recording, "name value" a line, against the
//       program's beat or the one given
//   report summary --date D --machine M --rounds N --seconds S --json FILE ROUND...
//       the report from the figures of each round, in files named
//       WHO.ROUND: a markdown table on stdout, JSON in FILE
//
// Exit status: 0, 1 where no tick of ours was heard in any round, 2 a wrong
// command line or a file that cannot be read or written.
#include "Beat.h"
#include "CommandLine.h"
#include "Report.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using beat::Args;
using beat::BadCommand;
using beat::number;

int figures(int argc, char **argv)
{
    const Args args(argc, argv, {{"--beat", 2}});
    args.expect(2);
    double interval = beat::IntervalMs, first = beat::FirstMs;
    if (const auto *given = args.option("--beat")) {
        interval = number((*given)[0]);
        first = number((*given)[1]);
    }
    for (const auto &[name, value] :
         bench::figures(beat::recording(args.positional[0]), interval, first, number(args.positional[1])))
        std::printf("%s %s\n", name.c_str(), value.c_str());
    return 0;
}

int summary(int argc, char **argv)
{
    const Args args(argc, argv, {{"--date", 1}, {"--machine", 1}, {"--rounds", 1}, {"--seconds", 1}, {"--json", 1}});
    for (const char *needed : {"--date", "--machine", "--rounds", "--seconds", "--json"})
        if (!args.option(needed))
            throw BadCommand{std::string("summary needs ") + needed};
    std::vector<bench::Round> rounds;
    for (const std::string &path : args.positional) {
        std::ifstream in = beat::open(path);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        rounds.push_back({name.substr(0, name.find('.')), bench::readFigures(in)});
    }
    const bench::Report r = bench::summarise(rounds, args.option("--date")->front(), args.option("--machine")->front(),
                                             int(number(args.option("--rounds")->front())),
                                             number(args.option("--seconds")->front()));
    std::ofstream json(args.option("--json")->front());
    json << r.json;
    std::fputs(r.markdown.c_str(), stdout);
    if (!json)
        throw BadCommand{"cannot write " + args.option("--json")->front()};
    if (!r.oursHeard) {
        std::fprintf(stderr, "report: no tick of ours was heard\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const std::string command = argc < 2 ? "" : argv[1];
        if (command == "figures")
            return figures(argc, argv);
        if (command == "summary")
            return summary(argc, argv);
        throw BadCommand{command.empty() ? "no subcommand" : "unknown subcommand " + command};
    } catch (const BadCommand &bad) {
        std::fprintf(stderr, "report: %s\n"
                             "usage: report figures PROBE_OUT SECONDS [--beat INTERVAL_MS FIRST_MS]\n"
                             "       report summary --date D --machine M --rounds N --seconds S --json FILE ROUND...\n",
                     bad.why.c_str());
        return beat::Usage;
    }
}
