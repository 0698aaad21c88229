// POSIX termios port layer.
//
// Opening: O_NONBLOCK so no call ever blocks without a bound (time-outs are poll() waits),
// O_NOCTTY so the port never becomes our controlling terminal, then exclusive use (TIOCEXCL
// plus an flock() on the descriptor, which also keeps out other root processes that TIOCEXCL
// lets through), then raw mode with the requested line settings.
//
// Listing: the tty class directory of sysfs (normally /sys/class/tty) has one entry per tty.
// An entry is a serial port when
//   - it has a `device` link: a real device sits behind it (virtual consoles tty0..tty63,
//     /dev/tty, /dev/console and ptmx have none);
//   - its `type` attribute, when it has one, is not 0: serial_core writes the UART type there,
//     and 0 (PORT_UNKNOWN) is a placeholder the 8250 driver registers with no UART behind it
//     (ttyS1..ttyS31 on most PCs);
//   - it is not the kernel console: neither named in `<tty class dir>/console/active` (the
//     consoles the kernel writes to, e.g. "ttyS0" when booted with console=ttyS0) nor marked
//     by its own `console` attribute reading "Y" (newer kernels);
//   - its device node `<dev dir>/<name>` exists and is a character device.
// The port's name is that device node path. Tests build both directories themselves, with
// pseudo-terminal slaves as the device nodes.
#include "hardware/serial/port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace serial {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

PortError os_error(int err, const std::string& context = {}) {
    PortError::Kind kind = PortError::Kind::Io;
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            kind = PortError::Kind::NoDevice;
            break;
        case EBUSY:
        case EWOULDBLOCK:
            kind = PortError::Kind::Busy;
            break;
        case EINVAL:
            kind = PortError::Kind::InvalidInput;
            break;
        case ETIMEDOUT:
            kind = PortError::Kind::TimedOut;
            break;
        default:
            break;
    }
    std::string text = os_error_text(err);
    if (!context.empty()) text = context + ": " + text;
    return PortError{kind, std::move(text)};
}

struct BaudEntry {
    std::uint32_t baud;
    speed_t speed;
};
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

int poll_one(int fd, short events, std::chrono::milliseconds timeout, short* revents) {
    pollfd p{fd, events, 0};
    int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (revents) *revents = r > 0 ? p.revents : 0;
    return r;
}

// Shared by a port object and its duplicates.
struct Family {
    std::mutex mutex;
    bool closed = false;
};

class PosixPort final : public Port {
public:
    PosixPort(int fd, std::shared_ptr<Family> family, bool primary, std::chrono::milliseconds timeout)
        : fd_(fd), family_(std::move(family)), primary_(primary), timeout_(timeout) {}

    ~PosixPort() override {
        if (primary_) {
            std::lock_guard lock(family_->mutex);
            family_->closed = true;
            // The lock belongs to the open file description, which duplicates share: release
            // it here so the port can be opened again at once.
            ::flock(fd_, LOCK_UN);
            ::ioctl(fd_, TIOCNXCL);
        }
        ::close(fd_);
    }

    Expected<std::uint32_t, PortError> bytes_waiting() override {
        if (auto open = still_open(); !open) return unexpected(open.error());
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) < 0) return unexpected(os_error(errno));
        if (n == 0) {
            short rev = 0;
            if (poll_one(fd_, POLLIN, std::chrono::milliseconds(0), &rev) > 0 && (rev & (POLLHUP | POLLERR | POLLNVAL)))
                return unexpected(PortError{PortError::Kind::NoDevice, "the device has gone away (hang-up)"});
        }
        return static_cast<std::uint32_t>(n);
    }

    void wait_readable(std::chrono::milliseconds timeout) override { poll_one(fd_, POLLIN, timeout, nullptr); }

    Expected<std::size_t, PortError> read(std::span<std::uint8_t> buf) override {
        if (auto open = still_open(); !open) return unexpected(open.error());
        if (buf.empty()) return std::size_t{0};
        const auto deadline = Clock::now() + timeout_;
        for (;;) {
            ssize_t r = ::read(fd_, buf.data(), buf.size());
            if (r > 0) return static_cast<std::size_t>(r);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(os_error(errno));
            // Nothing there yet (raw mode with VMIN 0 reads 0 bytes): wait for input.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            short rev = 0;
            if (left.count() <= 0 || poll_one(fd_, POLLIN, left, &rev) == 0)
                return unexpected(PortError{PortError::Kind::TimedOut, "read timed out"});
            if (rev & (POLLHUP | POLLERR | POLLNVAL))
                return unexpected(PortError{PortError::Kind::NoDevice, "the device has gone away (hang-up)"});
        }
    }

    Expected<std::size_t, PortError> write(std::span<const std::uint8_t> bytes) override {
        if (auto open = still_open(); !open) return unexpected(open.error());
        const auto deadline = Clock::now() + timeout_;
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(os_error(errno));
            // The output queue is full: wait for room until the write time-out runs out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || poll_one(fd_, POLLOUT, left, nullptr) == 0) {
                return unexpected(PortError{PortError::Kind::TimedOut,
                                            "write timed out after " + std::to_string(timeout_.count()) + " ms with " +
                                                std::to_string(done) + " of " + std::to_string(bytes.size()) +
                                                " bytes sent"});
            }
        }
        return done;
    }

    Expected<std::monostate, PortError> flush() override {
        if (auto open = still_open(); !open) return unexpected(open.error());
        // Like tcdrain(), but bounded by the time-out: a stalled adapter must not hold the
        // link (whose mutex a flush runs under) for ever.
        const auto deadline = Clock::now() + timeout_;
        for (;;) {
            int queued = 0;
            if (::ioctl(fd_, TIOCOUTQ, &queued) < 0) return unexpected(os_error(errno));
            if (queued <= 0) return std::monostate{};
            if (Clock::now() >= deadline)
                return unexpected(PortError{PortError::Kind::TimedOut,
                                            "flush timed out with " + std::to_string(queued) + " bytes queued"});
            ::poll(nullptr, 0, 1);
        }
    }

    Expected<std::unique_ptr<Port>, PortError> duplicate() override {
        if (auto open = still_open(); !open) return unexpected(open.error());
        int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return unexpected(os_error(errno));
        return std::unique_ptr<Port>(std::make_unique<PosixPort>(fd, family_, false, timeout_));
    }

    Expected<PortSettings, PortError> settings() override {
        termios t{};
        if (::tcgetattr(fd_, &t) < 0) return unexpected(os_error(errno));
        PortSettings s;
        s.timeout = timeout_;
        s.baud_rate = 0;
        speed_t sp = ::cfgetospeed(&t);
        for (const auto& b : kBauds)
            if (b.speed == sp) s.baud_rate = b.baud;
        switch (t.c_cflag & CSIZE) {
            case CS5: s.data_bits = 5; break;
            case CS6: s.data_bits = 6; break;
            case CS7: s.data_bits = 7; break;
            default: s.data_bits = 8; break;
        }
        s.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? Parity::Odd : Parity::Even) : Parity::None;
        s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
        if (t.c_cflag & CRTSCTS)
            s.flow_control = FlowControl::Hardware;
        else if (t.c_iflag & (IXON | IXOFF))
            s.flow_control = FlowControl::Software;
        else
            s.flow_control = FlowControl::None;
        return s;
    }

private:
    // A duplicate refuses every operation once its primary port has closed.
    Expected<std::monostate, PortError> still_open() {
        if (primary_) return std::monostate{};
        std::lock_guard lock(family_->mutex);
        if (family_->closed) return unexpected(PortError{PortError::Kind::NoDevice, "the port has been closed"});
        return std::monostate{};
    }

    int fd_;
    std::shared_ptr<Family> family_;
    bool primary_;
    std::chrono::milliseconds timeout_;
};

std::optional<std::string> read_attribute(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

class PosixPortSystem final : public PortSystem {
public:
    explicit PosixPortSystem(PortDirectories dirs) : dirs_(std::move(dirs)) {}
    Expected<std::vector<PortInfo>, PortError> list() override { return list_posix_ports(dirs_); }
    Expected<std::unique_ptr<Port>, PortError> open(const std::string& name, const PortSettings& s) override {
        return open_posix_port(name, s);
    }

private:
    PortDirectories dirs_;
};

}  // namespace

Expected<std::unique_ptr<Port>, PortError> open_posix_port(const std::string& path, const PortSettings& s) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return unexpected(os_error(errno, path));
    auto fail = [&](PortError e) {
        ::close(fd);
        return unexpected(std::move(e));
    };
    if (!::isatty(fd)) return fail(PortError{PortError::Kind::InvalidInput, path + ": not a serial device"});
    if (::ioctl(fd, TIOCEXCL) < 0) return fail(os_error(errno, path));
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int err = errno;
        if (err == EWOULDBLOCK) return fail(PortError{PortError::Kind::Busy, path + ": the port is in use"});
        return fail(os_error(err, path));
    }

    termios t{};
    if (::tcgetattr(fd, &t) < 0) return fail(os_error(errno, path));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    switch (s.data_bits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return fail(PortError{PortError::Kind::InvalidInput, path + ": unsupported data bits"});
    }
    if (s.parity != Parity::None) t.c_cflag |= PARENB | (s.parity == Parity::Odd ? PARODD : 0);
    if (s.stop_bits == 2)
        t.c_cflag |= CSTOPB;
    else if (s.stop_bits != 1)
        return fail(PortError{PortError::Kind::InvalidInput, path + ": unsupported stop bits"});
    if (s.flow_control == FlowControl::Hardware) t.c_cflag |= CRTSCTS;
    if (s.flow_control == FlowControl::Software) t.c_iflag |= IXON | IXOFF;
    // Reads return what is there; waiting is done with poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const BaudEntry* baud = nullptr;
    for (const auto& b : kBauds)
        if (b.baud == s.baud_rate) baud = &b;
    if (!baud) return fail(PortError{PortError::Kind::InvalidInput, path + ": unsupported baud rate"});
    if (::cfsetispeed(&t, baud->speed) < 0 || ::cfsetospeed(&t, baud->speed) < 0) return fail(os_error(errno, path));
    if (::tcsetattr(fd, TCSANOW, &t) < 0) return fail(os_error(errno, path));

    auto port = std::make_unique<PosixPort>(fd, std::make_shared<Family>(), true, s.timeout);
    // tcsetattr succeeds when any one change took; check that all of them did.
    auto now = port->settings();
    if (!now) return unexpected(now.error());
    PortSettings want = s;
    if (!(now.value() == want))
        return unexpected(PortError{PortError::Kind::InvalidInput, path + ": the device refused the line settings"});
    return std::unique_ptr<Port>(std::move(port));
}

// Only the non-throwing forms of the file-system calls: the lister runs on the monitor thread and
// on pool workers, where an exception would end the program. A directory that cannot be read to
// its end, at its start or half-way, is a failed listing.
Expected<std::vector<PortInfo>, PortError> list_posix_ports(const PortDirectories& dirs) {
    auto failed = [&](const std::error_code& e) {
        return unexpected(PortError{PortError::Kind::Io, dirs.tty_class_dir + ": " + e.message()});
    };
    std::error_code walk, ec;
    const fs::path cls(dirs.tty_class_dir);
    fs::directory_iterator it(cls, walk);
    if (walk) return failed(walk);

    std::set<std::string> consoles;
    if (auto active = read_attribute(cls / "console" / "active")) {
        std::istringstream words(*active);
        for (std::string w; words >> w;) consoles.insert(w);
    }

    std::vector<PortInfo> ports;
    for (; it != fs::directory_iterator(); it.increment(walk)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        const fs::path base = entry.path();
        if (name == "console" || consoles.count(name)) continue;
        if (!fs::exists(base / "device", ec)) continue;
        if (read_attribute(base / "console") == std::optional<std::string>("Y")) continue;
        if (auto type = read_attribute(base / "type")) {
            char* end = nullptr;
            long v = std::strtol(type->c_str(), &end, 10);
            if (end == type->c_str() || v == 0) continue;
        }
        const std::string node = (fs::path(dirs.dev_dir) / name).string();
        struct stat st {};
        if (::stat(node.c_str(), &st) < 0 || !S_ISCHR(st.st_mode)) continue;
        std::string kind;
        fs::path driver = fs::read_symlink(base / "device" / "driver", ec);
        if (!ec) kind = driver.filename().string();
        ports.push_back(PortInfo{node, kind});
    }
    if (walk) return failed(walk);
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
}

std::shared_ptr<PortSystem> make_posix_port_system(PortDirectories dirs) {
    return std::make_shared<PosixPortSystem>(std::move(dirs));
}

}  // namespace serial
