// What the program's three shell hooks do for the serial link (src/lib/hooks.cpp forwards to
// one instance of this):
//  - setup: create the SerialManager from a copy of the app handle and register it by type; its
//    error (no monitor thread) is for the program to end on;
//  - route: take exactly "write_serial" or "serial_link_state" and run it as a task of the
//    pool, returning at once;
//    anything else is left with the shell, unanswered;
//  - on_run_event: on the exit event clear `running`, then disconnect.
#pragma once

#include "commands/hardware_cmd/task_pool.hpp"
#include "context/app_context.hpp"
#include "hardware/serial/serial_manager.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace hardware_cmd {

class SerialHooks {
public:
    SerialHooks(std::shared_ptr<serial::PortSystem> ports, std::shared_ptr<serial::Clock> clock,
                std::shared_ptr<TaskPool> pool, serial::ThreadStarter start_thread = &serial::start_detached_thread);

    shell::Expected<std::monostate, std::string> setup(const shell::AppHandle& app);
    bool route(shell::Invocation& invocation);
    void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);

private:
    const std::shared_ptr<serial::PortSystem> ports_;
    const std::shared_ptr<serial::Clock> clock_;
    const std::shared_ptr<TaskPool> pool_;
    const serial::ThreadStarter start_thread_;
    std::mutex mutex_;
    std::optional<shell::AppHandle> app_;
};

}  // namespace hardware_cmd
