// The program as the desktop tests start it: the same start-up, plus what a test needs.
//   --automation            (added by WebKitWebDriver) lets the WebDriver session drive "main"
//   --tty-class-dir DIR     where the serial layer lists ports (default /sys/class/tty)
//   --dev-dir DIR           where it opens them (default /dev)
//   --startup-trace FILE    prints the start-up marks for bench/startup.mjs (startup_trace.hpp)
// Any other argument is ignored, as WebKitWebDriver may add its own.
// Once the run's exit event has been handled it says so on standard error, with the serial
// link's state before and after ("qebo-client-test: exit event handled; serial link open
// before: yes, after: no"): the stopping soak and the desktop tests read it as the proof that a
// stop ran the exit callback, which an exit code alone is not.
#include "hardware/serial/serial_manager.hpp"
#include "lib/hooks.hpp"
#include "lib/run.hpp"
#include "startup_trace.hpp"

#include <cstdio>
#include <string_view>

namespace {

void note_exit_event(app::startup::Steps& steps) {
    steps.run_loop = [loop = steps.run_loop](std::unique_ptr<shell::BuiltApp> built, shell::RunEventCallback callback) {
        loop(std::move(built), [callback](const shell::AppHandle& handle, const shell::RunEvent& event) {
            if (event.kind != shell::RunEventKind::Exit) return callback(handle, event);
            auto link_open = [&handle] {
                auto manager = handle.try_state<serial::SerialManager>();
                return manager && manager->is_connected();
            };
            const bool before = link_open();
            callback(handle, event);
            std::fprintf(stderr, "qebo-client-test: exit event handled; serial link open before: %s, after: %s\n",
                         before ? "yes" : "no", link_open() ? "yes" : "no");
            std::fflush(stderr);
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    app::SerialEnvironment serial;
    bool automation = false;
    bool traced = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--automation") {
            automation = true;
        } else if (arg == "--tty-class-dir" && i + 1 < argc) {
            serial.tty_class_dir = argv[++i];
        } else if (arg == "--dev-dir" && i + 1 < argc) {
            serial.dev_dir = argv[++i];
        } else if (arg == "--startup-trace" && i + 1 < argc) {
            testexe::start_startup_trace(argv[++i]);
            traced = true;
        }
    }
    app::set_serial_environment(serial);
    app::startup::Steps steps = traced ? testexe::traced_steps() : app::startup::Steps{};
    steps.view.automation = automation;
    note_exit_event(steps);
    app::startup::run_with(std::move(steps));
}
