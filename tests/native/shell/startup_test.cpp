// Start-up's failure paths, each in a child process: exit code 101, the message on standard
// error, and nothing after the failing step (the shell is never built, no window opens).
#include "lib/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

using app::startup::Steps;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Steps whose later stages announce themselves on stderr instead of opening a window.
Steps recording_steps() {
    // Starts from the default steps, which hold the real stages; only the stages after the context
    // are swapped, so each test sees exactly how far start-up got.
    Steps s;
    // Prints a marker and leaves the child with `_exit(0)` before any window can open. `_exit`
    // skips stdio's flushing, so the marker is flushed by hand first.
    s.build_shell = [](shell::Builder&, app::AppContext) -> std::unique_ptr<shell::BuiltApp> {
        std::fprintf(stderr, "[shell build reached]\n");
        std::fflush(stderr);
        _exit(0);
    };
    // Only prints. With the build stage above ending the process, this marker shows up only in a
    // test that replaces `build_shell` with a stage that returns.
    s.run_loop = [](std::unique_ptr<shell::BuiltApp>, shell::RunEventCallback) {
        std::fprintf(stderr, "[run loop reached]\n");
    };
    return s;
}

class StartupDeathTest : public ::testing::Test {
protected:
    // Start-up creates threads, so the death tests use the "threadsafe" style. In that style the
    // child re-runs the test binary up to this test instead of continuing from a fork of a process
    // that already has threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, ContextThreadThatCannotBeCreated) {
    Steps s = recording_steps();
    // Stands in for `pthread_create` and fails with EAGAIN without starting anything. The expected
    // text is the stack size followed by the system's wording for that error code.
    s.create_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
    EXPECT_EXIT(app::startup::run_with(s), ExitedWithCode(101),
                AllOf(HasSubstr("unable to create thread with 8MiB stack: Resource temporarily unavailable"),
                      Not(HasSubstr("[shell build reached]"))));
}

TEST_F(StartupDeathTest, ContextThatFailsWhileBeingBuilt) {
    Steps s = recording_steps();
    // The context builder throws on the context thread. The message must name that thread and
    // repeat the exception text, followed on a later line by the start-up failure.
    s.build_context = [](app::AssetTable) -> app::AppContext { throw std::invalid_argument("invalid version \"1.x\""); };
    EXPECT_EXIT(app::startup::run_with(s), ExitedWithCode(101),
                AllOf(ContainsRegex("thread 'gen-app-context' failed: invalid version \"1.x\"\n"
                                    ".*the generated application context failed during creation"),
                      Not(HasSubstr("[shell build reached]"))));
}

TEST_F(StartupDeathTest, ShellThatCannotBeBuilt) {
    Steps s = recording_steps();
    // A failing shell build must end start-up with code 101 and the build error's text, before the
    // run loop.
    s.build_shell = [](shell::Builder&, app::AppContext) -> std::unique_ptr<shell::BuiltApp> {
        throw shell::BuildError("no window system");
    };
    EXPECT_EXIT(app::startup::run_with(s), ExitedWithCode(101),
                AllOf(HasSubstr("error while building the application: no window system"),
                      Not(HasSubstr("[run loop reached]"))));
}

TEST_F(StartupDeathTest, RealShellWithoutADisplay) {
    // Every stage but the run loop is real. The display variables are unset inside the child's
    // statement, so the parent test process keeps its environment.
    Steps s;
    s.run_loop = [](std::unique_ptr<shell::BuiltApp>, shell::RunEventCallback) {
        std::fprintf(stderr, "[run loop reached]\n");
    };
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            app::startup::run_with(s);
        },
        ExitedWithCode(101),
        AllOf(HasSubstr("error while building the application: cannot open the display"),
              Not(HasSubstr("[run loop reached]"))));
}

TEST_F(StartupDeathTest, ContextIsBuiltOnItsOwnThreadThenHandedToTheShell) {
    Steps s = recording_steps();
    // Reports the thread's name and whether its stack reaches `kContextStackSize`. It then builds
    // the real context, so the shell stage sees the real configuration.
    s.build_context = [](app::AssetTable table) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attr;
        std::size_t stack = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // Compared with `>=` rather than equality, since the size read back from the thread's
        // attributes may be larger than the size asked for.
        std::fprintf(stderr, "[context thread %s stack %s]\n", name, stack >= app::startup::kContextStackSize ? "8MiB" : "small");
        return app::context_thread_body(table);
    };
    s.build_shell = [](shell::Builder&, app::AppContext context) -> std::unique_ptr<shell::BuiltApp> {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // A missing "main" window prints "none", so a configuration without it fails the regex
        // instead of crashing the child.
        const auto* main = context.config.window("main");
        std::fprintf(stderr, "[shell build on %s with window %s]\n", name, main ? main->title.c_str() : "none");
        std::fflush(stderr);
        _exit(0);
    };
    // The expected main-thread name is the program's own, showing that the shell is built on the
    // thread that called `run_with`.
    EXPECT_EXIT(app::startup::run_with(s), ExitedWithCode(0),
                ContainsRegex("\\[context thread gen-app-context stack 8MiB\\]\n"
                              "\\[shell build on startup_test with window 栖木计费系统\\]"));
}

}  // namespace
