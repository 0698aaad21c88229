/*
 * Tests how the shell admits commands. origin_of reduces a URI to scheme, lowercase host and
 * explicit port, or to an empty string when there is no network origin. is_builtin_command sorts
 * names by their area prefix. Admission routes each command to Builtin, to Own (the app's router)
 * or to Refused. A caller gets anything only if its window label is "main", its origin equals the
 * configured one exactly and it is the top-level bridge. For such a caller the permitted list
 * decides among builtins.
 */
#include "shell/admission.hpp"

#include "context/app_context.hpp"

#include <gtest/gtest.h>

namespace {

using shell::Admission;
using shell::Caller;
using shell::Route;

// The own origin is written as origin_of produces it, with an explicit port, because callers'
// origins are compared to it as exact strings.
const std::string kOwn = "http://127.0.0.1:47321";

// Paths, queries, fragments and user info are dropped, and scheme and host are lowercased. The
// default port is filled in, 80 for http and 443 for https. Non-network schemes, unparsable text
// and the empty string give an empty origin.
TEST(OriginOf, NormalisesAndRejects) {
    struct Case {
        const char* uri;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:47321/index.html", "http://127.0.0.1:47321"},
        {"http://127.0.0.1:47321/login?redirect=%2Foverview#x", "http://127.0.0.1:47321"},
        {"HTTP://LocalHost/", "http://localhost:80"},
        {"https://example.com/a", "https://example.com:443"},
        {"http://user@127.0.0.1:47321/", "http://127.0.0.1:47321"},
        {"http://127.0.0.1:47322/", "http://127.0.0.1:47322"},
        {"about:blank", ""},
        {"file:///etc/passwd", ""},
        {"data:text/html,hi", ""},
        {"not a uri", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::origin_of(c.uri), c.origin) << c.uri;
}

// A name is builtin only when a known, case-sensitive area is followed by a colon and a non-empty
// rest. Names without a colon and unknown areas are not builtin.
TEST(BuiltinCommandNames, AreaPrefixDecides) {
    EXPECT_TRUE(shell::is_builtin_command("event:listen"));
    EXPECT_TRUE(shell::is_builtin_command("window:set_title"));
    EXPECT_TRUE(shell::is_builtin_command("resources:close"));
    EXPECT_FALSE(shell::is_builtin_command("write_serial"));
    EXPECT_FALSE(shell::is_builtin_command("Window:title"));  // areas are case-sensitive
    EXPECT_FALSE(shell::is_builtin_command("event:"));
    EXPECT_FALSE(shell::is_builtin_command("plugin:thing"));
    EXPECT_FALSE(shell::is_builtin_command(""));
}

class AdmissionTest : public ::testing::Test {
protected:
    app::PermittedCommands permitted = app::build_permitted_commands();
    Admission admission{kOwn, permitted, "main"};
    Caller own{"main", kOwn, true};
};

// A builtin name routes as Builtin only when it is on the permitted list; builtins off the list
// are Refused. Names without an area go to Own even when misspelt or upper-case, so the router,
// not admission, reports them as not found.
TEST_F(AdmissionTest, OwnPageInMainReachesBuiltinsOnTheListAndTheRouter) {
    struct Case {
        const char* command;
        Route route;
    } cases[] = {
        {"event:listen", Route::Builtin},   {"event:unlisten", Route::Builtin},
        {"event:emit", Route::Builtin},     {"event:emit_to", Route::Builtin},
        {"app:name", Route::Builtin},       {"window:toggle_maximize", Route::Builtin},
        {"tray:new", Route::Builtin},       {"write_serial", Route::Own},
        {"write_seria", Route::Own},        {"WRITE_SERIAL", Route::Own},
        {"window:set_title", Route::Refused}, {"window:close", Route::Refused},
        {"window:set_size", Route::Refused},  {"event:listen_all", Route::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(admission.decide(c.command, own).route, c.route) << c.command;
}

TEST_F(AdmissionTest, EveryPermittedCommandIsAdmittedFromMain) {
    // 92 pins the size of the list from build_permitted_commands, so adding or removing an entry
    // there must change this count.
    ASSERT_EQ(permitted.size(), 92u);
    for (const auto& command : permitted.list()) {
        ASSERT_TRUE(shell::is_builtin_command(command)) << command;
        EXPECT_EQ(admission.decide(command, own).route, Route::Builtin) << command;
    }
}

// The not-permitted text names the command and the quoted window label. For the same command, the
// not-available text differs from it but still names the command.
TEST_F(AdmissionTest, RefusalTextsNameTheCommandAndDifferByCause) {
    auto refused = admission.decide("window:set_title", own);
    EXPECT_EQ(refused.refusal, "Command window:set_title is not permitted for window \"main\"");
    EXPECT_NE(shell::not_available_text("tray:new"), shell::not_permitted_text("tray:new", "main"));
    EXPECT_NE(shell::not_available_text("tray:new").find("tray:new"), std::string::npos);
    EXPECT_EQ(shell::not_found_text("write_seria"), "Command write_seria not found");
}

// Failing any one check (origin, top-level bridge or window label) refuses every command, builtin
// or not, with the same foreign-caller text, and caller_admitted agrees with it.
TEST_F(AdmissionTest, AnyOtherCallerIsRefusedEverything) {
    const Caller others[] = {
        {"main", "http://127.0.0.1:47322", true},   // another local server
        {"main", "https://127.0.0.1:47321", true},  // another scheme
        {"main", "http://localhost:47321", true},   // another host name
        {"main", "https://example.com:443", true},  // an outside page
        {"main", "", true},                         // about:blank and the like
        {"main", kOwn, false},                      // not the bridge of the top-level document
        {"other", kOwn, true},                      // another window
    };
    for (const auto& caller : others) {
        for (const char* command : {"write_serial", "event:listen", "app:name", "window:set_title"}) {
            auto d = admission.decide(command, caller);
            EXPECT_EQ(d.route, Route::Refused) << command << " from " << caller.window_label << " " << caller.origin;
            EXPECT_EQ(d.refusal, shell::foreign_caller_text(command));
        }
        EXPECT_FALSE(admission.caller_admitted(caller));
    }
    EXPECT_TRUE(admission.caller_admitted(own));
}

// An empty configured origin does not match a caller whose origin is also empty, so nothing is
// admitted.
TEST(AdmissionWithoutOrigin, RefusesEvenAnEmptyOrigin) {
    auto permitted = app::build_permitted_commands();
    Admission admission{"", permitted, "main"};
    EXPECT_EQ(admission.decide("app:name", Caller{"main", "", true}).route, Route::Refused);
}

}  // namespace
