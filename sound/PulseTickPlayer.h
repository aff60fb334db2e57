#pragma once

#include "TickPlayer.h"

#include <memory>
#include <thread>

// Plays ticks through the PulseAudio (or PipeWire) sound server on a thread of
// its own, so a missing or frozen server never holds up the window. While a run
// is on, the stream keeps running on silence, and each click is mixed in at the
// sample that is heard `Lead` after the tick's due time.
class PulseTickPlayer : public TickPlayer
{
public:
    static constexpr int SampleRate = 22050;
    static constexpr std::chrono::milliseconds Lead{15};

    PulseTickPlayer();
    ~PulseTickPlayer() override;

    void setRunning(bool running) override;
    void play(const QByteArray &image, Clock::time_point due) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
