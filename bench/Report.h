// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The benchmark's figures of the probe's recordings, and its report: the
// medians over the rounds, beside the peer's and the minimal window's.
#pragma once

#include "Beat.h"

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The figures of a recording, as "name" and value, in order.
using Figures = std::vector<std::pair<std::string, std::string>>;
Figures figures(const beat::Recording &rec, double intervalMs, double firstMs, double seconds);

// The figures of one round of one contender (kadanso, gtick or minimal).
struct Round
{
    std::string who;
    Figures figures;
};
Figures readFigures(std::istream &in);

struct Report
{
    std::string markdown;
    std::string json;
    bool oursHeard = false; // some round of ours heard a tick
};
// Medians over the rounds, the ratio to the peer, and the targets.
Report summarise(const std::vector<Round> &rounds, const std::string &date, const std::string &machine,
                 int roundCount, double seconds);

} // namespace bench
