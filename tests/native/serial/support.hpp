// Test fixtures of the serial link: real pseudo-terminals, temporary tty-class and device
// directories, a clock the test moves by hand, a port system that records what it is asked,
// and an event sink that records what the link emits.
#pragma once

#include "../eintr.hpp"
#include "hardware/serial/clock.hpp"
#include "hardware/serial/port.hpp"
#include "hardware/serial/serial_manager.hpp"
#include "hardware/serial/serial_manager_probe.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace serial_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline serial::SerialManagerProbe probe(const std::shared_ptr<serial::SerialManager>& manager) {
    return serial::SerialManagerProbe(*manager);
}

// Waits (real time) until `pred` holds; false on time-out.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A pseudo-terminal: the test plays the device on the master side; the link opens the slave.
class Pty {
public:
    Pty() {
        int m = -1, s = -1;
        char name[256] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) < 0) throw std::runtime_error("openpty failed");
        master_ = m;
        slave_ = s;  // kept open so the master never sees the slave side closed between opens
        path_ = name;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        unplug();
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    // The device goes away: the slave side is hung up.
    void unplug() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void send(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = eintr::retry([&] { return ::write(master_, bytes.data() + done, bytes.size() - done); });
            if (r > 0) {
                done += static_cast<std::size_t>(r);
            } else {
                pollfd p{master_, POLLOUT, 0};
                eintr::poll(&p, 1, 100);
            }
        }
    }

    // Reads until `n` bytes have arrived or `timeout` has passed.
    Bytes receive(std::size_t n, std::chrono::milliseconds timeout = 3000ms) const {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buf[4096];
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            ssize_t r = eintr::retry([&] { return ::read(master_, buf, std::min(sizeof buf, n - out.size())); });
            if (r > 0) {
                out.insert(out.end(), buf, buf + r);
            } else {
                pollfd p{master_, POLLIN, 0};
                eintr::poll(&p, 1, 20);
            }
        }
        return out;
    }

    // Everything that arrives within `quiet` of silence.
    Bytes drain(std::chrono::milliseconds quiet = 100ms) const {
        Bytes out;
        std::uint8_t buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (eintr::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            ssize_t r = eintr::retry([&] { return ::read(master_, buf, sizeof buf); });
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A temporary tty class directory and device directory, laid out as Linux lays out
// /sys/class/tty and /dev.
class TtyDirs {
public:
    struct Entry {
        std::string driver = "usb-serial";
        std::optional<std::string> type;             // serial_core's UART type attribute
        std::optional<std::string> console_attr;     // newer kernels' per-port console flag
        bool device = true;                          // a device behind the tty
    };

    TtyDirs() {
        char tmpl[] = "/tmp/qebo-serial-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        fs::create_directories(root_ / "class");
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "devices");
        fs::create_directories(root_ / "class" / "console");
    }
    ~TtyDirs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    serial::PortDirectories dirs() const { return {(root_ / "class").string(), (root_ / "dev").string()}; }
    std::string node(const std::string& name) const { return (root_ / "dev" / name).string(); }

    // One tty entry; `target` is the device node it stands for (a pseudo-terminal slave).
    void add(const std::string& name, const std::string& target) { add(name, target, Entry{}); }
    void add(const std::string& name, const std::string& target, const Entry& e) {
        const fs::path cls = root_ / "class" / name;
        fs::create_directories(cls);
        if (e.device) {
            const fs::path dev = root_ / "devices" / name;
            const fs::path drv = root_ / "drivers" / e.driver;
            fs::create_directories(dev);
            fs::create_directories(drv);
            fs::create_directory_symlink(drv, dev / "driver");
            fs::create_directory_symlink(dev, cls / "device");
        }
        if (e.type) write(cls / "type", *e.type);
        if (e.console_attr) write(cls / "console", *e.console_attr);
        point(name, target);
    }

    // Points the device node at another target (a new device on the same name).
    void point(const std::string& name, const std::string& target) {
        const fs::path n = root_ / "dev" / name;
        std::error_code ec;
        fs::remove(n, ec);
        fs::create_symlink(target, n);
    }
    void remove(const std::string& name) {
        std::error_code ec;
        fs::remove_all(root_ / "class" / name, ec);
        fs::remove(root_ / "dev" / name, ec);
    }
    void set_console(const std::string& active) { write(root_ / "class" / "console" / "active", active + "\n"); }

private:
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream out(p);
        out << text << "\n";
    }
    fs::path root_;
};

// A clock that moves only when the test says so. Sleepers block until the test's time reaches
// their wake-up time.
class ManualClock final : public serial::Clock {
public:
    TimePoint now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(Duration d) override {
        std::unique_lock lock(mutex_);
        const TimePoint wake = now_ + d;
        auto it = sleepers_.insert(wake);
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= wake; });
        sleepers_.erase(it);
        changed_.notify_all();
    }

    // Time since the clock was made.
    Duration elapsed() {
        std::lock_guard lock(mutex_);
        return now_ - TimePoint{};
    }
    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
        changed_.notify_all();
    }
    // Waits (real time) until exactly these wake-up times (relative to the start) are pending:
    // every thread has done its work for the current instant and sleeps again.
    bool wait_sleepers(std::multiset<Duration> wakes, std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::multiset<Duration> now;
            for (auto w : sleepers_) now.insert(w - TimePoint{});
            return now == wakes;
        });
    }
    std::multiset<Duration> sleepers() {
        std::lock_guard lock(mutex_);
        std::multiset<Duration> out;
        for (auto w : sleepers_) out.insert(w - TimePoint{});
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    std::multiset<TimePoint> sleepers_;
};

// Records every event the link emits.
class RecordingSink final : public shell::EventSink {
public:
    struct Event {
        std::string name;
        shell::Json payload;
    };
    void emit(const std::string& event, const shell::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
        changed_.notify_all();
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> named(const std::string& name) {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // All bytes of the "serial:received" events so far, in order.
    Bytes received() {
        Bytes out;
        for (auto& e : named("serial:received"))
            for (auto& b : e.payload.at("bytes")) out.push_back(b.get<std::uint8_t>());
        return out;
    }
    bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3000ms) {
        return eventually(pred, timeout);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A port system around the real POSIX one that records what the link asks of it and when (on
// the test's clock), and the order of port operations.
class RecordingPorts final : public serial::PortSystem {
public:
    RecordingPorts(serial::PortDirectories dirs, std::shared_ptr<serial::Clock> clock)
        : real_(serial::make_posix_port_system(std::move(dirs))), clock_(std::move(clock)) {}

    serial::Expected<std::vector<serial::PortInfo>, serial::PortError> list() override {
        note_time(list_times_);
        {
            std::unique_lock lock(mutex_);
            ++listing_;
            gate_changed_.notify_all();
            gate_changed_.wait(lock, [&] { return !hold_; });
            --listing_;
        }
        return real_->list();
    }
    // While held, every listing waits; `listing()` tells how many wait.
    void hold_listing(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        gate_changed_.notify_all();
    }
    int listing() {
        std::lock_guard lock(mutex_);
        return listing_;
    }
    serial::Expected<std::unique_ptr<serial::Port>, serial::PortError> open(const std::string& name,
                                                                           const serial::PortSettings& s) override {
        note_time(open_times_);
        auto p = real_->open(name, s);
        if (!p) return p;
        return std::unique_ptr<serial::Port>(std::make_unique<Logged>(std::move(p.value()), this, "port"));
    }

    std::vector<serial::Clock::Duration> list_times() {
        std::lock_guard lock(mutex_);
        return list_times_;
    }
    std::vector<serial::Clock::Duration> open_times() {
        std::lock_guard lock(mutex_);
        return open_times_;
    }
    std::vector<serial::Clock::Duration> write_times() {
        std::lock_guard lock(mutex_);
        return write_times_;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void note(const std::string& what) {
        std::lock_guard lock(mutex_);
        log_.push_back(what);
    }
    void refuse_duplicates() {
        std::lock_guard lock(mutex_);
        refuse_duplicates_ = true;
    }
    // Makes each write of the stored port take at least this long (real time) before it starts.
    void slow_writes(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        write_delay_ = d;
    }

private:
    class Logged final : public serial::Port {
    public:
        Logged(std::unique_ptr<serial::Port> p, RecordingPorts* owner, std::string role)
            : p_(std::move(p)), owner_(owner), role_(std::move(role)) {}
        ~Logged() override {
            p_.reset();
            owner_->note(role_ + " closed");
        }
        serial::Expected<std::uint32_t, serial::PortError> bytes_waiting() override { return p_->bytes_waiting(); }
        void wait_readable(std::chrono::milliseconds t) override { p_->wait_readable(t); }
        serial::Expected<std::size_t, serial::PortError> read(std::span<std::uint8_t> b) override { return p_->read(b); }
        serial::Expected<std::size_t, serial::PortError> write(std::span<const std::uint8_t> b) override {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(owner_->mutex_);
                owner_->write_times_.push_back(owner_->clock_->now() - serial::Clock::TimePoint{});
                owner_->log_.push_back(role_ + " write begins");
                delay = owner_->write_delay_;
            }
            std::this_thread::sleep_for(delay);
            auto r = p_->write(b);
            owner_->note(role_ + " write ends");
            return r;
        }
        serial::Expected<std::monostate, serial::PortError> flush() override {
            auto r = p_->flush();
            owner_->note(role_ + " flushed");
            return r;
        }
        serial::Expected<std::unique_ptr<serial::Port>, serial::PortError> duplicate() override {
            {
                std::lock_guard lock(owner_->mutex_);
                if (owner_->refuse_duplicates_)
                    return serial::unexpected(serial::PortError{serial::PortError::Kind::Io, "no duplicate"});
            }
            auto d = p_->duplicate();
            if (!d) return d;
            return std::unique_ptr<serial::Port>(std::make_unique<Logged>(std::move(d.value()), owner_, "duplicate"));
        }
        serial::Expected<serial::PortSettings, serial::PortError> settings() override { return p_->settings(); }

    private:
        std::unique_ptr<serial::Port> p_;
        RecordingPorts* owner_;
        std::string role_;
    };

    void note_time(std::vector<serial::Clock::Duration>& v) {
        std::lock_guard lock(mutex_);
        v.push_back(clock_->now() - serial::Clock::TimePoint{});
    }

    std::shared_ptr<serial::PortSystem> real_;
    std::shared_ptr<serial::Clock> clock_;
    std::mutex mutex_;
    std::vector<serial::Clock::Duration> list_times_, open_times_, write_times_;
    std::vector<std::string> log_;
    std::chrono::milliseconds write_delay_{0};
    bool refuse_duplicates_ = false;
    std::condition_variable gate_changed_;
    bool hold_ = false;
    int listing_ = 0;
};

// A link on a hand-moved clock with recorded ports and events, torn down completely.
class LinkFixture {
public:
    TtyDirs tty;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    shell::AppHandle app{sink};
    std::shared_ptr<RecordingPorts> ports = std::make_shared<RecordingPorts>(tty.dirs(), clock);

    // Threads other than the monitor that sleep on the clock until they finish.
    struct Sleeper {
        std::atomic<bool> done{false};
    };
    std::vector<std::shared_ptr<Sleeper>> sleepers;
    bool monitor_running = true;

    std::shared_ptr<Sleeper> add_sleeper() {
        auto s = std::make_shared<Sleeper>();
        sleepers.push_back(s);
        return s;
    }
    std::size_t participants() {
        std::size_t n = monitor_running ? 1 : 0;
        for (auto& s : sleepers) n += s->done ? 0 : 1;
        return n;
    }
    // Every thread that uses the clock is asleep with a wake-up still ahead.
    bool settled() {
        return eventually([&] {
            auto s = clock->sleepers();
            return s.size() == participants() && (s.empty() || *s.begin() > clock->elapsed());
        });
    }
    // Moves the clock to the earliest pending wake-up and lets everything settle again.
    void step() {
        auto s = clock->sleepers();
        ASSERT_FALSE(s.empty());
        clock->advance(*s.begin() - clock->elapsed());
        ASSERT_TRUE(settled()) << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(clock->elapsed()).count();
    }
    void step_until(serial::Clock::Duration t) {
        while (clock->elapsed() < t) {
            auto s = clock->sleepers();
            ASSERT_FALSE(s.empty());
            if (*s.begin() > t) {
                clock->advance(t - clock->elapsed());
                break;
            }
            step();
        }
    }

    // Ends the monitor and every reader, and breaks the manager <-> registry cycle.
    void shut_down(const std::shared_ptr<serial::SerialManager>& mgr) {
        if (!mgr) return;
        mgr->running().store(false);
        mgr->disconnect();
        for (int i = 0; i < 20 && !probe(mgr).wait_monitor_stopped(std::chrono::milliseconds(0)); ++i) {
            clock->advance(std::chrono::seconds(10));
            probe(mgr).wait_monitor_stopped(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(probe(mgr).wait_monitor_stopped(std::chrono::milliseconds(2000)));
        EXPECT_TRUE(probe(mgr).wait_readers_ended(std::chrono::milliseconds(2000)));
        probe(mgr).release_app_handle();
    }
};

}  // namespace serial_test
