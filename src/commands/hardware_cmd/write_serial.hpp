// The page command write_serial: {data: [bytes]} -> the number of bytes written, or the text
// form of the SerialError that stopped the write.
#pragma once

#include "hardware/serial/serial_manager.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hardware_cmd {

inline constexpr const char* kWriteSerial = "write_serial";
// The page command serial_link_state: no argument -> {"connected": true|false}, the link's state
// now. The page asks once when it starts listening to "serial:link", whose changes it would
// otherwise miss until the next one.
inline constexpr const char* kSerialLinkState = "serial_link_state";

// The rejections made before the command's body runs.
std::string state_missing_text();  // no SerialManager registered (argument `hw`)
std::string invalid_data_text();   // `data` missing or not an array of integers 0..255

// `data` of the argument object as bytes; nullopt when it is missing, not an array, or holds
// anything but integers from 0 to 255.
std::optional<std::vector<std::uint8_t>> parse_data(const shell::Json& args);

// One call, run to its end on the calling thread (a worker of the task pool): finds the
// registered SerialManager through `app`, reads `data`, writes, answers the invocation once.
// `app` is empty when the setup hook has not run yet.
void run_write_serial(shell::Invocation invocation, const std::optional<shell::AppHandle>& app);

// One serial_link_state call on a worker of the task pool (the state is read under the link's
// mutex, which a write in progress holds). Without a registered SerialManager the link is down.
void run_serial_link_state(shell::Invocation invocation, const std::optional<shell::AppHandle>& app);

}  // namespace hardware_cmd
