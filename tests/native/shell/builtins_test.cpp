/*
 * Checks the built-in commands as the page reaches them through Builtins::call. The app: commands
 * answer from an AppContext built with an empty asset table. The event: commands add and remove
 * listeners in a shared ListenerRegistry and hand emitted events to the host. Commands without
 * their own code either go to the host's window callback or fail with the not-available text. The
 * fixture records what the host receives, so each test reads the effects of its calls back from
 * emitted, window_calls and listeners.
 */
#include "shell/builtins.hpp"

#include "context/app_context.hpp"
#include "shell/admission.hpp"

#include <gtest/gtest.h>

namespace {

using shell::Builtins;
using shell::CommandResult;
using shell::QueuedEvent;
using Json = nlohmann::json;

class BuiltinsTest : public ::testing::Test {
protected:
    // The app: cases below expect the name, version and identifier that a context built from an
    // empty asset table carries.
    app::AppContext context = app::build_app_context(app::AssetTable{});
    shell::ListenerRegistry listeners;
    std::vector<QueuedEvent> emitted;
    std::vector<std::string> window_calls;
    // Declared after the fields it refers to, so context, listeners and both record vectors are
    // constructed before Builtins takes references to them and lambdas that push into them.
    Builtins builtins{context, listeners,
                      Builtins::Host{[this](QueuedEvent e) { emitted.push_back(std::move(e)); },
                                     [this](std::string_view c, const Json&) -> std::optional<CommandResult> {
                                         window_calls.emplace_back(c);
                                         // Only window:title gets an answer here; any other window
                                         // command gets nullopt, which the last test expects to
                                         // end as the not-available text.
                                         if (c == "window:title") return Json("栖木计费系统");
                                         return std::nullopt;
                                     }}};
};

TEST_F(BuiltinsTest, ApplicationAreaReadsTheContext) {
    struct Case {
        const char* command;
        Json value;
    } cases[] = {
        {"app:name", "qebo-client"},
        {"app:version", "1.0.0"},
        {"app:identifier", "com.qebo.dev"},
        {"app:bundle_type", nullptr},
        {"app:shell_version", std::string(shell::kShellVersion)},
        {"app:supports_multiple_windows", false},
    };
    for (const auto& c : cases) {
        auto r = builtins.call(c.command, Json::object());
        // Streaming the command into the failure message names the case that failed inside the
        // loop.
        ASSERT_TRUE(r) << c.command;
        EXPECT_EQ(r.value(), c.value) << c.command;
    }
}

TEST_F(BuiltinsTest, ListenUnlistenAndEmitFromThePage) {
    auto first = builtins.call("event:listen", {{"event", "serial:received"}, {"target", "any"}});
    ASSERT_TRUE(first);
    auto second = builtins.call("event:listen", {{"event", "serial:received"}, {"target", "main"}});
    ASSERT_TRUE(second);
    EXPECT_NE(first.value(), second.value());
    // The listener added with target "any" is counted among the receivers for "main", next to the
    // one for "main" itself, giving 2.
    EXPECT_EQ(listeners.receivers("serial:received", std::string("main")).size(), 2u);

    // emit queues the event with no target, and emit_to with no payload queues a null payload, as
    // the checks below show.
    EXPECT_TRUE(builtins.call("event:emit", {{"event", "serial:received"}, {"payload", {{"bytes", {7}}}}}));
    EXPECT_TRUE(builtins.call("event:emit_to", {{"target", "main"}, {"event", "x"}}));
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "serial:received");
    EXPECT_EQ(emitted[0].payload, Json({{"bytes", {7}}}));
    EXPECT_FALSE(emitted[0].target);
    EXPECT_EQ(emitted[1].target, std::optional<std::string>("main"));
    EXPECT_TRUE(emitted[1].payload.is_null());

    auto un = builtins.call("event:unlisten", {{"event", "serial:received"}, {"id", first.value()}});
    EXPECT_TRUE(un);
    // With first removed, only second remains among all receivers of the event.
    EXPECT_EQ(listeners.receivers("serial:received", std::nullopt), std::vector<std::uint64_t>{second.value().get<std::uint64_t>()});
    // Ending it again is harmless.
    EXPECT_TRUE(builtins.call("event:unlisten", {{"event", "serial:received"}, {"id", first.value()}}));
}

TEST_F(BuiltinsTest, BadEventArgumentsAreRejectedAndChangeNothing) {
    const std::pair<const char*, Json> cases[] = {
        {"event:listen", Json::object()},
        {"event:listen", {{"event", ""}}},
        {"event:listen", {{"event", "a b"}}},
        {"event:listen", {{"event", 5}}},
        {"event:listen", {{"event", "ok"}, {"target", 3}}},
        {"event:listen", Json::array()},
        {"event:unlisten", {{"event", "ok"}}},
        {"event:unlisten", {{"event", "ok"}, {"id", "1"}}},
        {"event:unlisten", {{"event", "ok"}, {"id", -1}}},
        {"event:emit", {{"payload", 1}}},
        {"event:emit_to", {{"event", "ok"}}},
        {"event:emit_to", {{"event", "ok"}, {"target", ""}}},
    };
    for (const auto& [command, args] : cases) {
        auto r = builtins.call(command, args);
        ASSERT_FALSE(r) << command << " " << args;
        // rfind with position 0 returns 0 only when the error starts with "Command <name>: ".
        EXPECT_EQ(r.error().rfind("Command " + std::string(command) + ": ", 0), 0u) << r.error();
    }
    // None of the rejected calls may have added a listener or queued an event.
    EXPECT_EQ(listeners.size(), 0u);
    EXPECT_TRUE(emitted.empty());
}

TEST_F(BuiltinsTest, PermittedCommandsWithoutAnImplementationSayWhich) {
    for (const char* command : {"app:register_listener", "tray:new", "menu:popup", "image:from_path", "window:theme",
                                "path:join", "resources:close"}) {
        auto r = builtins.call(command, Json::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), shell::not_available_text(command));
    }
    auto title = builtins.call("window:title", Json::object());
    ASSERT_TRUE(title);
    EXPECT_EQ(title.value(), "栖木计费系统");
    // Only the window: commands reached the host callback, in call order; the other six never did.
    EXPECT_EQ(window_calls, (std::vector<std::string>{"window:theme", "window:title"}));
}

}  // namespace
