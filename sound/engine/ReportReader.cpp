// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ReportReader.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

ReportReader::ReportReader(int rate, SoundSystem system, Clock::time_point now)
    : m_clock(rate, reportErrorOf(system))
    , m_movedAt(now)
    , m_lastReportAt(now)
{
}

std::size_t ReportReader::anchorReports() const
{
    return m_clock.error() == ReportError::Both ? Tuning::AnchorBothWaysReports : Tuning::AnchorReports;
}

ReportReader::Then ReportReader::read(const PositionReport &report)
{
    if (!m_settled) {
        if (!m_firstTaken)
            m_firstTaken = report.taken;
        if (report.taken == *m_firstTaken) {
            m_lastTaken = report.taken;
            return Then::Carry;
        }
        m_settled = true;
    }
    const bool moved = !m_lastTaken || report.taken != *m_lastTaken;
    if (m_clock.error() == ReportError::Quantum && m_lastTaken && report.taken > *m_lastTaken) {
        // Every step is a whole number of quanta, however far apart the
        // reports come; a step that is not leaves the quantum as it was.
        const std::int64_t step = report.taken - *m_lastTaken;
        const std::int64_t quantum = m_quantum ? std::gcd(m_quantum, step) : step;
        if (quantum >= Tuning::SmallestQuantum)
            m_quantum = quantum;
    }
    m_lastTaken = report.taken;
    m_latency = report.latency + double(Tuning::QuantaLeftOut * m_quantum);
    m_taken = std::max(m_taken, report.taken);
    m_lastReportAt = report.at;
    const double frame = double(report.taken) - m_latency;
    if (m_suspended)
        return Then::Carry;

    if (moved && m_holding) {
        // Moving again after a stall or a silence: everything queued since
        // is heard that much later, and the fit starts again from here.
        m_holding = false;
        restartFit(report.at, frame);
        return Then::Refit;
    }
    if (moved)
        m_movedAt = report.at;
    else if (report.at - m_movedAt > Tuning::StallTime)
        return hold();
    if (m_holding)
        return Then::Carry;

    const bool stray = m_clock.reportCount() > 0 && isStray(m_clock.deviation(report.at, frame));
    m_recentStrays <<= 1;
    m_recentStrays[0] = stray;
    if (stray) {
        // One stray report moves nothing, but ticks wait until the next
        // ones tell whether the clock moved: several in a row say so, or,
        // where reports lag by up to a quantum and a clock that moved back
        // shows only in some, several among the recent ones.
        ++m_strays;
        if (m_strays >= Tuning::JumpReports || int(m_recentStrays.count()) >= Tuning::JumpReports) {
            restartFit(report.at, frame);
            return Then::Refit;
        }
        return m_strays == 1 ? Then::HoldBack : Then::Carry;
    }
    m_strays = 0;
    m_clock.addReport(report.at, frame);
    return Then::Carry;
}

ReportReader::Then ReportReader::suspend(bool on)
{
    if (on == m_suspended)
        return Then::Carry;
    m_suspended = on;
    // Held until the first report after the resume, which starts a new fit.
    return hold();
}

ReportReader::Then ReportReader::checkAnswered(Clock::time_point now)
{
    if (m_clock.reportCount() == 0 || m_holding || now - m_lastReportAt <= Tuning::Unanswered)
        return Then::Carry;
    return hold();
}

void ReportReader::forgetFit(Clock::time_point now)
{
    m_clock.reset();
    m_strays = 0;
    m_recentStrays.reset();
    m_movedAt = now;
}

std::int64_t ReportReader::mostTakenBy(Clock::time_point now) const
{
    return m_taken + m_clock.frames(now - m_lastReportAt) + Tuning::QuantaBeyondReport * m_quantum;
}

bool ReportReader::isStray(double deviation) const
{
    const auto frames = [&](Clock::duration d) { return double(m_clock.frames(d)); };
    switch (m_clock.error()) {
    case ReportError::Late:
        return deviation > frames(Tuning::LeadLimit) || deviation < -frames(Tuning::LagLimit);
    case ReportError::Quantum:
        // Until the fit has many reports it may lie most of a quantum low.
        return (anchored() && deviation > frames(Tuning::LeadLimit) + Tuning::QuantumLeadShare * double(m_quantum))
               || deviation < -(frames(Tuning::QuantumLagLimit) + double(m_quantum));
    case ReportError::Both:
        return std::abs(deviation) > frames(Tuning::BothWaysLimit);
    }
    return false;
}

ReportReader::Then ReportReader::hold()
{
    return std::exchange(m_holding, true) ? Then::Carry : Then::TakeBack;
}

void ReportReader::restartFit(Clock::time_point at, double frame)
{
    m_clock.reset();
    m_clock.addReport(at, frame);
    m_strays = 0;
    m_recentStrays.reset();
    m_movedAt = at;
}
