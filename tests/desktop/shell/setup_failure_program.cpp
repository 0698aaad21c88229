// The real start-up and shell, with serial hooks whose monitor thread cannot be started: the
// setup hook's failure path as the program meets it.
#include "commands/hardware_cmd/serial_hooks.hpp"
#include "lib/hooks.hpp"
#include "lib/run.hpp"

#include <cerrno>
#include <system_error>

int main() {
    app::startup::Steps steps;
    steps.build_shell = [](shell::Builder& builder, app::AppContext context) {
        builder.setup([](shell::App& application) {
            static hardware_cmd::SerialHooks hooks(
                serial::make_posix_port_system(), serial::steady_clock(), std::make_shared<hardware_cmd::TaskPool>(),
                [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
            app::setup_with(hooks, application);
        });
        return builder.build(std::move(context));
    };
    app::startup::run_with(std::move(steps));
}
