/*
 * Implements the two serial page commands, each finding the registered SerialManager through the
 * app handle. write_serial rejects with a fixed text when the manager is absent or data fails
 * parse_data. Otherwise it writes the bytes and resolves with the count, or rejects with the
 * error's text. Refusals and failures are logged through log_failure, which one shared LineBudget
 * rate-limits across all calls.
 */
#include "commands/hardware_cmd/write_serial.hpp"

#include "shell/line_budget.hpp"

#include <glib.h>

#include <mutex>

namespace hardware_cmd {

namespace {

// A page may call as fast as it likes, and a light relay without its controller fails each
// write: a burst of lines, then one every five seconds.
std::mutex g_log_mutex;
// Shared by every call on any worker thread, so every access goes through g_log_mutex.
shell::LineBudget g_log_budget{10, std::chrono::seconds(5)};

// The command's refusals and failures in the log: why, never the bytes.
void log_failure(const std::string& why) {
    std::uint64_t left_out = 0;
    bool take = false;
    {
        std::lock_guard lock(g_log_mutex);
        const auto now = shell::LineBudget::Clock::now();
        // summary is read before take, so the count of lines dropped since the last written one is
        // reported ahead of this line. Both warnings are written after the mutex is released.
        left_out = g_log_budget.summary(now);
        take = g_log_budget.take(now);
    }
    if (left_out > 0) g_warning("write_serial: %llu more lines left out of the log", static_cast<unsigned long long>(left_out));
    if (take) g_warning("write_serial: %s", why.c_str());
}

}  // namespace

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
        // JSON integers arrive as either unsigned or signed, and each branch checks its own range:
        // -1 and 256 both return nullopt. An empty array yields an empty vector.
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
        log_failure("refused: the serial link is not set up yet");
        invocation.reject(state_missing_text());
        return;
    }
    auto data = parse_data(invocation.args());
    if (!data) {
        log_failure("refused: argument data is not an array of integers from 0 to 255");
        invocation.reject(invalid_data_text());
        return;
    }
    auto result = hw->write(*data);
    data.reset();
    if (result) {
        invocation.resolve(shell::Json(static_cast<std::uint64_t>(result.value())));
    } else {
        log_failure("failed: " + result.error().text());
        invocation.reject(result.error().text());
    }
}

void run_serial_link_state(shell::Invocation invocation, const std::optional<shell::AppHandle>& app) {
    std::shared_ptr<serial::SerialManager> hw;
    if (app) hw = app->try_state<serial::SerialManager>();
    // No app handle and no registered manager both report connected as false.
    const bool connected = hw && hw->is_connected();
    invocation.resolve(shell::Json{{"connected", connected}});
}

}  // namespace hardware_cmd
