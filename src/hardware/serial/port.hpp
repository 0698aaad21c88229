// The serial-port access layer: list the machine's serial ports, open one with line settings,
// and per open port: bytes waiting, read, write, flush, duplicate.
//
// The interfaces are abstract so the link logic does not depend on the platform; the one
// implementation here is POSIX termios (posix_port.cpp).
#pragma once

#include "shell/expected.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace serial {

using shell::Expected;
using shell::unexpected;

enum class Parity { None, Odd, Even };
enum class FlowControl { None, Software, Hardware };

struct PortSettings {
    std::uint32_t baud_rate = 9600;
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_bits = 1;
    FlowControl flow_control = FlowControl::None;
    // Applied to each read and to each write as a whole.
    std::chrono::milliseconds timeout{1000};

    bool operator==(const PortSettings&) const = default;
};

struct PortError {
    enum class Kind {
        NoDevice,      // the device is gone or cannot be found
        Busy,          // another user holds the port
        InvalidInput,  // settings the device does not take
        TimedOut,      // nothing could be read or written within the time-out
        WouldBlock,
        Io,            // any other system failure
    };
    Kind kind;
    std::string description;
};

struct PortInfo {
    std::string name;  // the path to open
    std::string kind;  // what sits behind it (driver name), for information
};

class Port {
public:
    virtual ~Port() = default;

    // Bytes in the input queue. Fails once the device has gone away.
    virtual Expected<std::uint32_t, PortError> bytes_waiting() = 0;
    // Waits up to `timeout` for input (or for the device to go away); returns early when either
    // happens. Never fails: the next bytes_waiting() reports a vanished device.
    virtual void wait_readable(std::chrono::milliseconds timeout) = 0;
    // Reads what is waiting, at most buf.size() bytes; waits up to the read time-out for the
    // first byte, then fails with Kind::TimedOut.
    virtual Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) = 0;
    // Sends every byte or fails: a partial transfer goes on until all bytes are taken or the
    // write time-out has run out, which is a failure (Kind::TimedOut), never a short count.
    virtual Expected<std::size_t, PortError> write(std::span<const std::uint8_t> bytes) = 0;
    // Waits until the bytes written have left the output queue, at most the write time-out.
    virtual Expected<std::monostate, PortError> flush() = 0;
    // A second port object on a duplicate of the same system handle. Closing the object the
    // port was opened as ends the whole family: the duplicates stop working (their
    // bytes_waiting() fails) and the port's lock is released at once, even while a duplicate
    // still holds its descriptor.
    virtual Expected<std::unique_ptr<Port>, PortError> duplicate() = 0;
    // The line settings as the device reports them now.
    virtual Expected<PortSettings, PortError> settings() = 0;
};

class PortSystem {
public:
    virtual ~PortSystem() = default;
    virtual Expected<std::vector<PortInfo>, PortError> list() = 0;
    virtual Expected<std::unique_ptr<Port>, PortError> open(const std::string& name, const PortSettings& settings) = 0;
};

// Where the POSIX port system looks. The program uses the defaults; tests and the test
// executable point both at temporary directories.
struct PortDirectories {
    std::string tty_class_dir = "/sys/class/tty";
    std::string dev_dir = "/dev";
};

std::shared_ptr<PortSystem> make_posix_port_system(PortDirectories dirs = {});

// Opens `path` with `settings` directly (no listing); what PortSystem::open does.
Expected<std::unique_ptr<Port>, PortError> open_posix_port(const std::string& path, const PortSettings& settings);

// The lister on its own: the serial ports found in `dirs`, in name order.
Expected<std::vector<PortInfo>, PortError> list_posix_ports(const PortDirectories& dirs);

}  // namespace serial
