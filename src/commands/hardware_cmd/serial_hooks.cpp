#include "commands/hardware_cmd/serial_hooks.hpp"

#include "commands/hardware_cmd/write_serial.hpp"

#include <glib.h>

#include <string>
#include <string_view>
#include <system_error>

namespace hardware_cmd {

SerialHooks::SerialHooks(std::shared_ptr<serial::PortSystem> ports, std::shared_ptr<serial::Clock> clock,
                         std::shared_ptr<TaskPool> pool, serial::ThreadStarter start_thread)
    : ports_(std::move(ports)), clock_(std::move(clock)), pool_(std::move(pool)), start_thread_(std::move(start_thread)) {}

shell::Expected<std::monostate, std::string> SerialHooks::setup(const shell::AppHandle& app) {
    shell::AppHandle copy = app;
    {
        std::lock_guard lock(mutex_);
        app_ = copy;
    }
    auto manager = serial::SerialManager::create(copy, serial::SerialManager::Options{ports_, clock_, {}, start_thread_});
    if (!manager) return shell::unexpected(std::move(manager.error()));
    (void)copy.manage<serial::SerialManager>(std::move(manager.value()));
    return std::monostate{};
}

bool SerialHooks::route(shell::Invocation& invocation) {
    // The whole name at once: same length, same bytes.
    const std::string_view command(invocation.command());
    const bool write = command == std::string_view(kWriteSerial);
    if (!write && command != std::string_view(kSerialLinkState)) return false;
    // The shell admits only our own top-level page in "main"; refuse anything else here too.
    if (invocation.window_label() != app::kMainWindowLabel) {
        g_warning("%s refused: window %s is not \"main\"", std::string(command).c_str(), invocation.window_label().c_str());
        invocation.reject("command " + std::string(command) + " is not available to window " + invocation.window_label());
        return true;
    }
    std::optional<shell::AppHandle> app;
    {
        std::lock_guard lock(mutex_);
        app = app_;
    }
    try {
        pool_->spawn([inv = std::move(invocation), app = std::move(app), write]() mutable {
            if (write) run_write_serial(std::move(inv), app);
            else run_serial_link_state(std::move(inv), app);
        });
    } catch (const std::system_error&) {
        // No worker could be started: the dropped invocation has answered the page itself.
    }
    return true;
}

void SerialHooks::on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEventKind::Exit) return;
    auto manager = app.try_state<serial::SerialManager>();
    if (!manager) return;
    manager->running().store(false);
    manager->disconnect();
}

}  // namespace hardware_cmd
