// The write_serial command with arguments of any JSON text (the page bridge hands the native
// side a JSON text), run to its end against a real pseudo-terminal. Properties:
//   - every call is answered exactly once;
//   - arguments {data: [integers 0..255]} resolve with their count and the device receives
//     exactly those bytes, in order;
//   - anything else rejects with the clear invalid-argument text and sends the device nothing.
#include "../eintr.hpp"
#include "check.hpp"
#include "commands/hardware_cmd/write_serial.hpp"
#include "hardware/serial/payload.hpp"
#include "hardware/serial/port.hpp"
#include "hardware/serial/serial_manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using shell::Json;

// One light controller on a pseudo-terminal, listed in tty directories of our own, and the
// link connected to it for the whole run.
struct Rig {
    int master = -1, slave = -1;
    fs::path root;
    shell::AppHandle app;
    std::shared_ptr<serial::SerialManager> hw;

    Rig() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) < 0) fuzz::fail("openpty");
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        char tmpl[] = "/tmp/qebo-fuzz-serial-XXXXXX";
        if (!::mkdtemp(tmpl)) fuzz::fail("mkdtemp");
        root = tmpl;
        fs::create_directories(root / "class" / "ttyUSB0");
        fs::create_directories(root / "devices" / "ttyUSB0");
        fs::create_directories(root / "dev");
        fs::create_directory_symlink(root / "devices" / "ttyUSB0", root / "class" / "ttyUSB0" / "device");
        fs::create_symlink(name, root / "dev" / "ttyUSB0");
        serial::SerialManager::Options options;
        options.ports = serial::make_posix_port_system({(root / "class").string(), (root / "dev").string()});
        // No monitor thread: the link is connected here once, and a monitor's checks by the clock
        // would add coverage to whichever input runs at that moment.
        options.start_thread = [](std::function<void()>) {};
        auto created = serial::SerialManager::create(app, options);
        if (!created) fuzz::fail("the link state could not start", created.error());
        hw = created.value();
        app.manage(hw);
        if (auto up = hw->connect(); !up) fuzz::fail("the link did not come up", up.error().text());
    }

    // What the device has received within `wait` after the last byte.
    FUZZ_UNMEASURED std::vector<std::uint8_t> received(std::size_t want, std::chrono::milliseconds wait) const {
        std::vector<std::uint8_t> out;
        std::uint8_t buf[4096];
        for (;;) {
            ssize_t n = eintr::retry([&] { return ::read(master, buf, sizeof buf); });
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
                continue;
            }
            if (out.size() >= want) {
                // Nothing more should follow; look once more without waiting long.
                pollfd p{master, POLLIN, 0};
                if (eintr::poll(&p, 1, 0) <= 0) return out;
                continue;
            }
            pollfd p{master, POLLIN, 0};
            if (eintr::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
        }
    }
};

// Which arguments carry bytes, said plainly.
std::optional<std::vector<std::uint8_t>> expected_bytes(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("data");
    if (it == args.end() || !it->is_array()) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (const Json& v : *it) {
        if (!v.is_number_integer()) return std::nullopt;
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255))
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
    }
    return out;
}

Rig& rig_for_the_run() {
    static Rig rig;
    return rig;
}

}  // namespace

// The rig is laid out before the first input: its random names (the temporary folder, the
// pseudo-terminal) then are no input's comparisons for libFuzzer to learn from.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rig_for_the_run();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = rig_for_the_run();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json args = Json::parse(text, nullptr, false);
    if (args.is_discarded()) args = Json(serial::valid_utf8(text));

    int answers = 0;
    std::optional<shell::CommandResult> answer;
    {
        shell::Invocation call(hardware_cmd::kWriteSerial, args, "main", "http://127.0.0.1:47321",
                               [&](shell::CommandResult r) {
                                   ++answers;
                                   answer = std::move(r);
                               });
        hardware_cmd::run_write_serial(std::move(call), rig.app);
    }
    fuzz::require(answers == 1, "not answered exactly once", std::to_string(answers));
    const shell::CommandResult& result = *answer;
    const std::string shown = result ? result.value().dump() : result.error();

    const auto want = expected_bytes(args);
    // Valid bytes are awaited far beyond what a loaded machine needs, within libFuzzer's minute.
    const auto got = rig.received(want ? want->size() : 0, std::chrono::milliseconds(want ? 30'000 : 0));
    if (want) {
        fuzz::require(result.has_value(), "valid bytes rejected", shown);
        fuzz::require(result.value() == Json(want->size()), "the count is not the number of bytes", shown);
        fuzz::require(got == *want, "the device received other bytes", std::to_string(got.size()));
    } else {
        fuzz::require(!result, "invalid arguments resolved", args.dump(-1, ' ', false, Json::error_handler_t::replace));
        fuzz::require(result.error() == hardware_cmd::invalid_data_text(), "not the invalid-argument text", shown);
        fuzz::require(got.empty(), "invalid arguments sent bytes");
    }
    return 0;
}
