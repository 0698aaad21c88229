#include "commands/hardware_cmd/write_serial.hpp"

namespace hardware_cmd {

std::string state_missing_text() {
    return "command write_serial: argument hw has no value: the serial link state is not registered";
}

std::string invalid_data_text() {
    return "command write_serial: invalid argument data: expected an array of integers from 0 to 255";
}

std::optional<std::vector<std::uint8_t>> parse_data(const shell::Json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("data");
    if (it == args.end() || !it->is_array()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(it->size());
    for (const auto& v : *it) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > 255) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(u));
        } else if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if (i < 0 || i > 255) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(i));
        } else {
            return std::nullopt;  // fractions, strings, null, booleans, arrays, objects
        }
    }
    return bytes;
}

void run_write_serial(shell::Invocation invocation, const std::optional<shell::AppHandle>& app) {
    std::shared_ptr<serial::SerialManager> hw;
    if (app) hw = app->try_state<serial::SerialManager>();
    if (!hw) {
        invocation.reject(state_missing_text());
        return;
    }
    auto data = parse_data(invocation.args());
    if (!data) {
        invocation.reject(invalid_data_text());
        return;
    }
    auto result = hw->write(*data);
    data.reset();
    if (result) {
        invocation.resolve(shell::Json(static_cast<std::uint64_t>(result.value())));
    } else {
        invocation.reject(result.error().text());
    }
}

void run_serial_link_state(shell::Invocation invocation, const std::optional<shell::AppHandle>& app) {
    std::shared_ptr<serial::SerialManager> hw;
    if (app) hw = app->try_state<serial::SerialManager>();
    const bool connected = hw && hw->is_connected();
    invocation.resolve(shell::Json{{"connected", connected}});
}

}  // namespace hardware_cmd
