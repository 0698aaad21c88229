// The program as the desktop tests start it: the same start-up, plus what a test needs.
//   --automation            (added by WebKitWebDriver) lets the WebDriver session drive "main"
//   --tty-class-dir DIR     where the serial layer lists ports (default /sys/class/tty)
//   --dev-dir DIR           where it opens them (default /dev)
//   --startup-trace FILE    prints the start-up marks for bench/startup.mjs (startup_trace.hpp)
//   --page-backend B=A      serves the page with its scripts naming back end A where they were
//                           built for B, both "host:port" (page_backend.hpp)
//   --origin-port N         the usual port of the page's origin instead of the program's own, so
//                           a test can hold it without meeting other runs on the machine
// Any other argument is ignored, as WebKitWebDriver may add its own.
// Once the run's exit event has been handled it says so on standard error, with the serial
// link's state before and after ("qebo-client-test: exit event handled; serial link open
// before: yes, after: no"): the stopping soak and the desktop tests read it as the proof that a
// stop ran the exit callback, which an exit code alone is not.
#include "hardware/serial/serial_manager.hpp"
#include "lib/hooks.hpp"
#include "lib/run.hpp"
#include "page_backend.hpp"
#include "startup_trace.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

// The page with its back end moved; it stays for the process's life, as the embedded one does.
void serve_page_backend(app::startup::Steps& steps, const testexe::PageBackend& backend) {
    steps.assets = [backend] {
        static std::unique_ptr<testexe::RewrittenPage> page;
        auto rewritten = testexe::rewrite_backend(app::AssetTable::embedded(), backend);
        if (!rewritten) app::startup::fatal("--page-backend: " + rewritten.error());
        page = std::make_unique<testexe::RewrittenPage>(std::move(rewritten.value()));
        return page->table();
    };
}

}  // namespace

int main(int argc, char** argv) {
    app::SerialEnvironment serial;
    bool automation = false;
    bool traced = false;
    std::uint16_t origin_port = 0;
    std::optional<testexe::PageBackend> backend;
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
        } else if (arg == "--origin-port" && i + 1 < argc) {
            char* end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || port < 1 || port > 65535)
                app::startup::fatal(std::string("--origin-port wants a port from 1 to 65535, not ") + argv[i]);
            origin_port = static_cast<std::uint16_t>(port);
        } else if (arg == "--page-backend" && i + 1 < argc) {
            backend = testexe::parse_page_backend(argv[++i]);
            if (!backend) app::startup::fatal(std::string("--page-backend wants BUILT=ACTUAL, each host:port, not ") + argv[i]);
        }
    }
    app::set_serial_environment(serial);
    app::startup::Steps steps = traced ? testexe::traced_steps() : app::startup::Steps{};
    steps.view.automation = automation;
    steps.view.origin_port = origin_port;
    if (backend) serve_page_backend(steps, *backend);
    note_exit_event(steps);
    app::startup::run_with(std::move(steps));
}
