// Start-up of the program: builds the shell with the program's hooks, has the application
// context built on a thread of its own, then runs the event loop. Never returns.
#pragma once

#include "context/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace app {

// The whole start-up. Any fatal failure ends the process with exit code 101 after its message on
// standard error, before a window exists.
[[noreturn]] void run();

// The body of the context thread: builds the context from the table moved into it.
AppContext context_thread_body(AssetTable assets);

namespace startup {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// Linux keeps 15 characters of a thread's name.
inline constexpr const char* kContextThreadName = "gen-app-context";
inline constexpr int kFatalExitCode = 101;

// The steps `run` takes. Tests replace one of them to reach each failure.
struct Steps {
    // How the shell makes the web view (the test executable allows automation).
    shell::ViewOptions view{};
    std::function<AssetTable()> assets = &AssetTable::embedded;
    // Creates the context thread; 0 or an errno value (as pthread_create).
    std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> create_thread = &pthread_create;
    // Runs on the context thread.
    std::function<AppContext(AssetTable)> build_context = &context_thread_body;
    std::function<std::unique_ptr<shell::BuiltApp>(shell::Builder&, AppContext)> build_shell =
        [](shell::Builder& b, AppContext c) { return b.build(std::move(c)); };
    std::function<void(std::unique_ptr<shell::BuiltApp>, shell::RunEventCallback)> run_loop =
        [](std::unique_ptr<shell::BuiltApp> a, shell::RunEventCallback cb) { shell::run(std::move(a), std::move(cb)); };
};

// Ends the process as every fatal start-up failure does: "qebo-client: <message>" on standard
// error, exit code 101.
[[noreturn]] void fatal(const std::string& message);

// Marks every descriptor above standard error that the process was started with close-on-exec,
// so the processes the program starts (WebKit's) never hold them. `run_with` does it first.
void keep_inherited_descriptors_from_children();

// `run` with the given steps. Never returns: a run loop that comes back ends the process with 0.
[[noreturn]] void run_with(Steps steps);

}  // namespace startup
}  // namespace app
