// The program's own hooks into the window shell: the setup hook, the command router and the
// run-event callback. All three run on the main (window) thread.
#pragma once

#include "shell/shell.hpp"

#include <string>

namespace app {

// Where the serial layer looks for ports. The production program always uses the defaults; the
// test executable points them at temporary directories.
struct SerialEnvironment {
    std::string tty_class_dir = "/sys/class/tty";
    std::string dev_dir = "/dev";
};
// Must be called before `run`; the setup hook reads it.
void set_serial_environment(SerialEnvironment env);

void setup_hook(shell::App& app);
bool invoke_handler(shell::Invocation& invocation);
void on_run_event(const shell::AppHandle& handle, const shell::RunEvent& event);

}  // namespace app
