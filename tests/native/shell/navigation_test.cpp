/*
 * Checks the navigation guards and the reload budget. may_start_loading and may_show_in_main_frame
 * judge a URI against the app's own origin. ReloadBudget::take allows a bounded number of reloads
 * within a sliding time window.
 */
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using shell::ReloadBudget;

// An origin is compared as scheme, host and port.
const std::string kOwn = "http://127.0.0.1:47321";

TEST(Navigation, FramesLoadWebAddressesAndOurBlobsOnly) {
    struct Case {
        const char* uri;
        bool starts;  // may_start_loading
        bool shows;   // may_show_in_main_frame
    } cases[] = {
        {"http://127.0.0.1:47321/index.html", true, true},
        {"HTTP://127.0.0.1:47321/login?redirect=%2F#x", true, true},
        {"http://127.0.0.1:47322/index.html", true, false},  // a second instance is another origin
        {"http://localhost:47321/index.html", true, false},
        {"https://example.com/", true, false},
        {"file:///etc/passwd", false, false},
        {"FILE:///home/staff/Desktop/orders.xlsx", false, false},
        {"file://127.0.0.1:47321/index.html", false, false},
        {"blob:http://127.0.0.1:47321/4f1c7a0e-1d2b", true, false},
        {"blob:https://example.com/4f1c7a0e-1d2b", false, false},
        {"about:blank", false, false},
        {"data:text/html,<script>alert(1)</script>", false, false},
        {"javascript:alert(1)", false, false},
        {"ftp://127.0.0.1:47321/", false, false},
        {"not a uri", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // The scheme's case is ignored, but host and port must match exactly: another port,
        // localhost or another site may load yet not be shown in the main frame. A blob may load
        // only under the own origin. file, about, data, javascript, ftp, malformed and empty URIs
        // are refused outright.
        EXPECT_EQ(shell::may_start_loading(c.uri, kOwn), c.starts) << c.uri;
        EXPECT_EQ(shell::may_show_in_main_frame(c.uri, kOwn), c.shows) << c.uri;
    }
    // With an empty own origin even the matching address is not shown.
    EXPECT_FALSE(shell::may_show_in_main_frame("http://127.0.0.1:47321/", ""));
}

TEST(ReloadBudget, AllowsABoundedNumberOfReloadsWithinItsWindow) {
    // A fixed point on the budget's clock, so the test does not depend on real time.
    const auto t0 = ReloadBudget::Clock::time_point{} + 1h;
    ReloadBudget budget(3, 60s);
    EXPECT_TRUE(budget.take(t0));
    EXPECT_TRUE(budget.take(t0 + 1s));
    EXPECT_TRUE(budget.take(t0 + 2s));
    EXPECT_FALSE(budget.take(t0 + 3s));
    // The refusal at 59s does not take a slot, so the later checks still count only the three
    // granted reloads.
    EXPECT_FALSE(budget.take(t0 + 59s));  // refusals do not count as reloads
    // The first reload has left the window: one more is allowed, then none again.
    EXPECT_TRUE(budget.take(t0 + 60s));
    EXPECT_FALSE(budget.take(t0 + 60s));
    EXPECT_TRUE(budget.take(t0 + 61s));
}

TEST(ReloadBudget, SpreadOutCrashesAlwaysReload) {
    const auto t0 = ReloadBudget::Clock::time_point{} + 1h;
    ReloadBudget budget;
    // Twenty reloads, each 21 seconds after the last, are all granted by the default budget.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(budget.take(t0 + i * 21s)) << i;
}

}  // namespace
