// The program's hooks into the window shell. The serial link's part of them lives in
// commands/hardware_cmd (SerialHooks); this file holds the one instance of it for the run.
#include "lib/hooks.hpp"

#include "commands/hardware_cmd/serial_hooks.hpp"
#include "commands/hardware_cmd/task_pool.hpp"
#include "hardware/serial/clock.hpp"
#include "hardware/serial/port.hpp"
#include "lib/run.hpp"

#include <mutex>

namespace app {
namespace {

std::mutex g_mutex;
SerialEnvironment g_env;

// Made on first use and never destroyed: at exit a worker may still be inside a write that
// waits for the link, and the process must not wait for it.
hardware_cmd::SerialHooks& serial_hooks() {
    static hardware_cmd::SerialHooks* hooks = [] {
        SerialEnvironment env;
        {
            std::lock_guard lock(g_mutex);
            env = g_env;
        }
        auto ports = serial::make_posix_port_system(serial::PortDirectories{env.tty_class_dir, env.dev_dir});
        return new hardware_cmd::SerialHooks(std::move(ports), serial::steady_clock(),
                                             std::make_shared<hardware_cmd::TaskPool>());
    }();
    return *hooks;
}

}  // namespace

void set_serial_environment(SerialEnvironment env) {
    std::lock_guard lock(g_mutex);
    g_env = std::move(env);
}

void setup_with(hardware_cmd::SerialHooks& hooks, shell::App& app) {
    if (auto started = hooks.setup(app.handle()); !started) startup::fatal(started.error());
}

void setup_hook(shell::App& app) { setup_with(serial_hooks(), app); }

bool invoke_handler(shell::Invocation& invocation) { return serial_hooks().route(invocation); }

void on_run_event(const shell::AppHandle& handle, const shell::RunEvent& event) {
    serial_hooks().on_run_event(handle, event);
}

}  // namespace app
