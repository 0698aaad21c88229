/*
 * Tests address_after_crash, which picks what to load after a crash: the shown address when it
 * lies on the own origin, otherwise the start page.
 */
#include "shell/recovery.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kOwn = "http://127.0.0.1:47321";
const std::string kStart = "http://127.0.0.1:47321/index.html";

TEST(AddressAfterCrash, KeepsTheScreenOfOurOwnPageOnly) {
    struct Case {
        const char* shown;
        const char* loaded;
    } cases[] = {
        // the screen that was shown, with its query and fragment
        {"http://127.0.0.1:47321/overview", "http://127.0.0.1:47321/overview"},
        {"http://127.0.0.1:47321/order?tab=2#list", "http://127.0.0.1:47321/order?tab=2#list"},
        {"http://127.0.0.1:47321/login?reason=expired&redirect=%2Foverview",
         "http://127.0.0.1:47321/login?reason=expired&redirect=%2Foverview"},
        // nothing shown yet, or nothing of ours: the start page
        {"", "http://127.0.0.1:47321/index.html"},
        {"about:blank", "http://127.0.0.1:47321/index.html"},
        {"file:///etc/passwd", "http://127.0.0.1:47321/index.html"},
        {"http://127.0.0.1:47322/overview", "http://127.0.0.1:47321/index.html"},
        {"http://localhost:47321/overview", "http://127.0.0.1:47321/index.html"},
        {"https://127.0.0.1:47321/overview", "http://127.0.0.1:47321/index.html"},
        {"http://user@127.0.0.1:47321/overview", "http://127.0.0.1:47321/index.html"},
    };
    // Query and fragment are kept. A different scheme, host or port, any user info, an empty
    // address, about:blank or a file URI falls back to the start page.
    for (const auto& c : cases) EXPECT_EQ(shell::address_after_crash(c.shown, kOwn, kStart), c.loaded) << c.shown;
}

TEST(AddressAfterCrash, WithoutAnOriginGivesTheStartPage) {
    // With an empty own origin no address counts as ours, so the start page is loaded.
    EXPECT_EQ(shell::address_after_crash("http://127.0.0.1:47321/overview", "", kStart), kStart);
}

}  // namespace
