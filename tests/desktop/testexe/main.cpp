// The program as the desktop tests start it: the same start-up, plus what a test needs.
//   --automation            (added by WebKitWebDriver) lets the WebDriver session drive "main"
//   --tty-class-dir DIR     where the serial layer lists ports (default /sys/class/tty)
//   --dev-dir DIR           where it opens them (default /dev)
//   --startup-trace FILE    prints the start-up marks for bench/startup.mjs (startup_trace.hpp)
// Any other argument is ignored, as WebKitWebDriver may add its own.
#include "lib/hooks.hpp"
#include "lib/run.hpp"
#include "startup_trace.hpp"

#include <string_view>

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
    app::startup::run_with(std::move(steps));
}
