// The program's hooks into the window shell. The serial link's part of them lives in
// commands/hardware_cmd (SerialHooks); this file holds the one instance of it for the run.
#include "lib/hooks.hpp"

#include "commands/hardware_cmd/serial_hooks.hpp"
#include "commands/hardware_cmd/task_pool.hpp"
#include "hardware/serial/clock.hpp"
#include "hardware/serial/port.hpp"
#include "lib/run.hpp"
#include "lib/write_log.hpp"

#include <mutex>
#include <string_view>

namespace app {
namespace {

std::mutex g_mutex;
SerialEnvironment g_env;
OriginStatus g_origin;

support_log::PageLog& page_log() {
    static auto* log = new support_log::PageLog();  // as the hooks: any thread may use it until the end
    return *log;
}

constexpr std::string_view kOriginStatus = "origin_status";

// "origin_status": {held, usualOrigin, origin}, no arguments; read-only, so the page can say
// when what it stored under the usual origin is out of view.
bool route_origin_status(shell::Invocation& invocation) {
    if (std::string_view(invocation.command()) != kOriginStatus) return false;
    if (invocation.window_label() != kMainWindowLabel) {
        invocation.reject("command origin_status is not available to window " + invocation.window_label());
        return true;
    }
    OriginStatus status;
    {
        std::lock_guard lock(g_mutex);
        status = g_origin;
    }
    auto at = [](std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); };
    invocation.resolve(shell::Json{{"held", status.port != status.usual_port},
                                   {"usualOrigin", at(status.usual_port)},
                                   {"origin", at(status.port)}});
    return true;
}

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

void set_origin_status(OriginStatus status) {
    std::lock_guard lock(g_mutex);
    g_origin = status;
}

void setup_with(hardware_cmd::SerialHooks& hooks, shell::App& app) {
    if (auto started = hooks.setup(app.handle()); !started) startup::fatal(started.error());
}

void setup_hook(shell::App& app) { setup_with(serial_hooks(), app); }

bool invoke_handler(shell::Invocation& invocation) {
    return page_log().route(invocation) || route_origin_status(invocation) || serial_hooks().route(invocation);
}

void on_run_event(const shell::AppHandle& handle, const shell::RunEvent& event) {
    serial_hooks().on_run_event(handle, event);
    if (event.kind == shell::RunEventKind::Exit) page_log().flush();
}

}  // namespace app
