// What the window "main" may load, and how often a dead web process is brought back. No WebKit
// here: the window layer asks these rules at its policy and crash signals.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace shell {

// Whether a frame may start loading `uri`. A frame may load http(s) addresses and blob
// addresses of our own origin; never a local file (file://), nor any other scheme. WebKit asks
// this for the main frame and embedded frames alike without saying which, so another http
// origin passes here and the main frame is held to our origin by may_show_in_main_frame.
bool may_start_loading(std::string_view uri, std::string_view own_origin);

// Whether the main frame may show the document answered from `uri`: only one of our origin.
bool may_show_in_main_frame(std::string_view uri, std::string_view own_origin);

// Bounds how often a web process that died is replaced by a reload: at most `max_reloads`
// within any `window` of time; past that the page is not reloaded again.
class ReloadBudget {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxReloads = 3;
    static constexpr std::chrono::seconds kWindow{60};

    explicit ReloadBudget(std::size_t max_reloads = kMaxReloads, Clock::duration window = kWindow)
        : max_reloads_(max_reloads), window_(window) {}

    // Records a reload at `now` and returns true, or returns false when the budget is spent.
    bool take(Clock::time_point now);
    // Reloads within the window as of the last `take`, and the bounds.
    std::size_t used() const { return reloads_.size(); }
    std::size_t max_reloads() const { return max_reloads_; }
    Clock::duration window() const { return window_; }

private:
    std::size_t max_reloads_;
    Clock::duration window_;
    std::deque<Clock::time_point> reloads_;
};

}  // namespace shell
