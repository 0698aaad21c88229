// How many lines of one source reach the log (header-only, no WebKit: the window-free log
// writer uses it as well as the window layer).
#pragma once

#include <chrono>
#include <cstdint>

namespace shell {

// How many lines of one source are written: a burst of `burst` lines, then one more every
// `refill`, the others counted. `take` says whether a line may be written now; `summary` gives
// the number of lines left out since the last summary, at most once per `summary_every` (0 when
// there is nothing to say yet). Not thread-safe; the caller holds its own lock. No clock of its
// own: times come from the caller, so tests move them by hand.
class LineBudget {
public:
    using Clock = std::chrono::steady_clock;
    LineBudget(unsigned burst, Clock::duration refill, Clock::duration summary_every = std::chrono::seconds(1))
        : burst_(burst), refill_(refill), summary_every_(summary_every), tokens_(burst) {}

    bool take(Clock::time_point now) {
        refill(now);
        if (tokens_ > 0) {
            --tokens_;
            return true;
        }
        ++dropped_;
        return false;
    }
    std::uint64_t summary(Clock::time_point now) {
        if (dropped_ == 0) return 0;
        if (summarised_ && now - last_summary_ < summary_every_) return 0;
        summarised_ = true;
        last_summary_ = now;
        const std::uint64_t n = dropped_;
        dropped_ = 0;
        return n;
    }
    std::uint64_t pending() const { return dropped_; }

private:
    void refill(Clock::time_point now) {
        if (!started_) {
            started_ = true;
            last_refill_ = now;
            return;
        }
        if (refill_.count() <= 0 || now <= last_refill_) return;
        const auto earned = static_cast<std::uint64_t>((now - last_refill_) / refill_);
        if (earned == 0) return;
        const std::uint64_t room = burst_ - tokens_;
        tokens_ += static_cast<unsigned>(earned < room ? earned : room);
        last_refill_ += refill_ * static_cast<Clock::rep>(earned);
    }

    const unsigned burst_;
    const Clock::duration refill_;
    const Clock::duration summary_every_;
    unsigned tokens_;
    bool started_ = false;
    Clock::time_point last_refill_{};
    bool summarised_ = false;
    Clock::time_point last_summary_{};
    std::uint64_t dropped_ = 0;
};

}  // namespace shell
