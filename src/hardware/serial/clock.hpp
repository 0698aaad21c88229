// The time source of the serial link. The monitor's 500 ms / 5 s pauses and the write wait's
// 100 ms steps and 15 s limit all go through a Clock, so tests can drive them without waiting.
#pragma once

#include <chrono>
#include <memory>

namespace serial {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic time.
    virtual TimePoint now() = 0;
    // Blocks the calling thread for `d`; never cut short.
    virtual void sleep_for(Duration d) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
std::shared_ptr<Clock> steady_clock();

}  // namespace serial
