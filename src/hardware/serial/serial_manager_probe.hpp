// A look inside a SerialManager for the tests, kept out of its public face: the guarded fields,
// the threads it started, and an end for runs that stop without the process ending.
#pragma once

#include "hardware/serial/serial_manager.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace serial {

// A copy of the guarded fields.
struct LinkSnapshot {
    bool link_up = false;
    bool connecting = false;
    bool has_port = false;
    std::optional<std::string> port_name;
    std::optional<std::string> last_error;
    std::uint64_t generation = 0;  // of the current link; 0 before the first
};

class SerialManagerProbe {
public:
    explicit SerialManagerProbe(SerialManager& manager) : m_(manager) {}

    LinkSnapshot snapshot();
    // Wait (real time) for the monitor thread, or for every reader, to end.
    bool wait_monitor_stopped(std::chrono::milliseconds timeout);
    bool wait_readers_ended(std::chrono::milliseconds timeout);
    int live_readers();
    void release_app_handle() { m_.release_app_handle(); }

private:
    SerialManager& m_;
};

}  // namespace serial
