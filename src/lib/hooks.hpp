// The program's own hooks into the window shell: the setup hook, the command router and the
// run-event callback. All three run on the main (window) thread.
#pragma once

#include "shell/shell.hpp"

#include <cstdint>
#include <string>

namespace hardware_cmd {
class SerialHooks;
}

namespace app {

// Where the serial layer looks for ports. The production program always uses the defaults; the
// test executable points them at temporary directories.
struct SerialEnvironment {
    std::string tty_class_dir = "/sys/class/tty";
    std::string dev_dir = "/dev";
};
// Must be called before `run`; the setup hook reads it.
void set_serial_environment(SerialEnvironment env);

// Where the page is served and where it usually is, for the page's "origin_status" command.
struct OriginStatus {
    std::uint16_t usual_port = 0;
    std::uint16_t port = 0;
};
void set_origin_status(OriginStatus status);

// The setup hook: the serial link of the run. A link without its monitor thread ends the program
// as a fatal start-up failure (the shell shows the window only after this hook).
void setup_hook(shell::App& app);
// The same with the given hooks (tests hand in hooks that cannot start a thread).
void setup_with(hardware_cmd::SerialHooks& hooks, shell::App& app);
bool invoke_handler(shell::Invocation& invocation);
void on_run_event(const shell::AppHandle& handle, const shell::RunEvent& event);

}  // namespace app
