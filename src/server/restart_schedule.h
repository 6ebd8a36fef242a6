#pragma once

#include <algorithm>
#include <chrono>

// How long the panel waits before it starts a lost server again: at once the first time,
// then a wait that doubles with every loss or failed restart in a row, up to a cap, so
// that a server that keeps crashing is retried ever more slowly but never given up on.
struct RestartSchedule
{
    std::chrono::milliseconds firstWait{5000}; // the wait of the second attempt in a row
    std::chrono::milliseconds maxWait{300000};

    // The wait before attempt `attempt` of a row, counted from 0.
    std::chrono::milliseconds waitBefore(int attempt) const
    {
        if (attempt <= 0)
            return std::chrono::milliseconds(0);
        auto wait = firstWait;
        for (int doubled = 1; doubled < attempt && wait < maxWait; ++doubled)
            wait *= 2;
        return std::min(wait, maxWait);
    }
};
