// The error value of the serial link's operations and its text form, which is the only way it
// leaves the native side (command rejections, the stored last connection error).
#pragma once

#include <string>

namespace serial {

class SerialError {
public:
    enum class Kind { NotConnected, Io, Device };

    // The link is not up: not exactly one port, an attempt already under way, no port at write.
    static SerialError not_connected(std::string detail) { return {Kind::NotConnected, std::move(detail)}; }
    // A port write failed; `detail` is the I/O error's description.
    static SerialError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
    // Opening the port failed; `detail` is the port layer's description.
    static SerialError device(std::string detail) { return {Kind::Device, std::move(detail)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // Fixed prefix of the kind, then the detail unchanged.
    std::string text() const;

    bool operator==(const SerialError&) const = default;

private:
    SerialError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace serial
