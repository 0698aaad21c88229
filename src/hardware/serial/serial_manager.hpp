// The serial link: one shared SerialManager per run.
//
// It holds the open port and the link's flags under one mutex, and an atomic `running` flag for
// the monitor thread, which keeps the link up: 500 ms after creation and then every 5 s it
// checks the link and makes a connection attempt while it is down. Each successful attempt
// starts a reader thread on a duplicate of the port handle that emits "serial:received" for
// every chunk read and one "serial:error" when its port fails. Every change of the link's state
// (up or down, whatever the cause) is announced as "serial:link"; `is_connected` answers the page
// that asks for the state it has missed.
//
// Links and readers: every successful attempt is a new link with its own generation number. A
// reader belongs to the link it was started for and is started only after that link has been
// recorded. Once its link is dropped (disconnect, failed write) or replaced, the reader ends
// quietly: it emits nothing more, releases its handle, and never disconnects a newer link. The
// port's exclusive lock is released as soon as the link drops, so a reopen is never blocked by
// an old reader that has not yet noticed.
//
// Lock rule: `mutex_` guards port_, port_name_, last_error_, link_up_, connecting_ and the link
// record; it is never held while ports are listed or opened, a handle duplicated or a thread
// started, and it is held across each port write and its flush.
#pragma once

#include "hardware/serial/clock.hpp"
#include "hardware/serial/port.hpp"
#include "hardware/serial/serial_error.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace serial {

// The one-port rule's error text.
inline constexpr const char* kNoPortText = "未发现可用串口";
inline constexpr const char* kAttemptUnderWayText = "连接进行中";
inline constexpr const char* kNoPortObjectText = "串口未连接";

// Runs `body` on a new detached thread; throws std::system_error when none can be started.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

class SerialManager {
public:
    struct Options {
        std::shared_ptr<PortSystem> ports;
        std::shared_ptr<Clock> clock = steady_clock();
        // 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, 1000 ms time-outs.
        PortSettings settings{};
        // Starts the monitor thread.
        ThreadStarter start_thread = &start_detached_thread;
    };

    static constexpr std::chrono::milliseconds kFirstCheck{500};
    static constexpr std::chrono::seconds kCheckInterval{5};
    static constexpr std::chrono::seconds kWaitLimit{15};
    static constexpr std::chrono::milliseconds kWaitStep{100};
    static constexpr std::size_t kReadBufferSize = 1024;
    // Longest pause of an idle reader between two looks at its port.
    static constexpr std::chrono::milliseconds kReaderIdle{10};

    // Creates the link state and starts its monitor thread (detached; it holds its own
    // reference). Without a monitor thread the link would never come up: the error is the text
    // "failed to spawn thread: <reason>", which the program treats as a fatal start-up failure.
    static Expected<std::shared_ptr<SerialManager>, std::string> create(shell::AppHandle app, Options options);

    SerialManager(const SerialManager&) = delete;
    SerialManager& operator=(const SerialManager&) = delete;
    ~SerialManager();

    // link_up, under the mutex.
    bool is_connected();
    // Marks the link down and closes the port (waits for a write in progress). Readers of the
    // dropped link end quietly.
    void disconnect();
    // Disconnects only when `generation` is still the current link (a reader's failure path).
    void disconnect_link(std::uint64_t generation);
    // One connection attempt (no retry, no wait).
    Expected<std::monostate, SerialError> connect();
    // Tests the link at once and then every 100 ms; after 15 s makes one attempt of its own.
    Expected<std::monostate, SerialError> wait_for_connection();
    // Waits for the link, then writes every byte under the mutex and flushes (a failed flush is
    // ignored). A failed write drops the link.
    Expected<std::size_t, SerialError> write(std::span<const std::uint8_t> bytes);

    // Cleared on exit; the monitor ends at its next test of it.
    std::atomic<bool>& running() { return *running_; }

    struct Link;
    struct Book;

private:
    // Looks inside for the tests (serial_manager_probe.hpp).
    friend class SerialManagerProbe;
    // Drops the manager's copy of the app handle, which otherwise keeps the shell's state
    // registry and the manager alive through each other.
    void release_app_handle();
    SerialManager(shell::AppHandle app, Options options);
    static void run_monitor(std::shared_ptr<SerialManager> self, std::shared_ptr<Book> book);
    // Under mutex_: link down, port closed, link record retired; a link that was up is announced
    // as down unless `announce` is false (the manager's own destruction).
    void drop_link_locked(bool announce = true);
    // Under mutex_: sets link_up_, announcing a change as "serial:link". Sent while the mutex is
    // held, so the page hears the changes in the order they were made.
    void set_link_up_locked(bool up, bool announce = true);

    const std::shared_ptr<PortSystem> ports_;
    const std::shared_ptr<Clock> clock_;
    const PortSettings settings_;
    const std::shared_ptr<std::atomic<bool>> running_;
    const std::shared_ptr<Book> book_;

    std::mutex mutex_;
    std::optional<shell::AppHandle> app_;
    std::unique_ptr<Port> port_;
    std::optional<std::string> port_name_;
    std::optional<std::string> last_error_;
    bool link_up_ = false;
    bool connecting_ = false;
    std::shared_ptr<Link> link_;
    std::uint64_t generation_ = 0;
    // What the log last said of a failed attempt (each different one is said once, not at every
    // check of the monitor), and how many links were opened.
    std::string last_logged_failure_;
    std::uint64_t opened_links_ = 0;
};

// One name per listed port, in the listing's order.
std::vector<std::string> collect_port_names(std::vector<PortInfo> listing);

}  // namespace serial
