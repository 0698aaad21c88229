// Temporary hooks: the serial link replaces these bodies.
#include "lib/hooks.hpp"

namespace app {

void set_serial_environment(SerialEnvironment) {}
void setup_hook(shell::App&) {}
bool invoke_handler(shell::Invocation&) { return false; }
void on_run_event(const shell::AppHandle&, const shell::RunEvent&) {}

}  // namespace app
