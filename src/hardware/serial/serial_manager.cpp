/*
 * Keeps one serial link open when exactly one port is listed, and turns its input into app events.
 * create starts a monitor thread that calls connect at intervals while the link is down. connect
 * opens the port, records a numbered Link and starts a detached reader on a duplicate of the port.
 * mutex_ guards the link state; write waits for the link and drops it on failure. Book tracks when
 * readers and the monitor end, for the probe.
 */
#include "hardware/serial/serial_manager.hpp"

#include "hardware/serial/payload.hpp"
#include "hardware/serial/serial_manager_probe.hpp"

#include <glib.h>

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace serial {

// The record of one link, shared with its reader.
struct SerialManager::Link {
    Link(std::uint64_t g, std::string p) : generation(g), port(std::move(p)) {}
    // Taken from ++generation_ in connect; disconnect_link compares it, so a reader's late report
    // drops only its own link and never a newer one.
    const std::uint64_t generation;
    const std::string port;
    // Cleared by drop_link_locked before the port closes; the reader tests it on each loop, before
    // emitting and before reporting a failure.
    std::atomic<bool> current{true};
};

// Thread bookkeeping that outlives the manager if need be (readers hold no manager reference).
struct SerialManager::Book {
    std::mutex mutex;
    std::condition_variable changed;
    bool monitor_stopped = false;
    // Raised before each reader thread is spawned and lowered when the reader ends or its spawn
    // throws; the probe waits for zero.
    int readers = 0;

    void reader_started() {
        std::lock_guard lock(mutex);
        ++readers;
    }
    void reader_ended() {
        std::lock_guard lock(mutex);
        --readers;
        changed.notify_all();
    }
};

namespace {

// bytes_waiting is called first, so a hang-up shows as NoDevice even when there is no input. An
// empty queue waits up to kReaderIdle before the current flag is tested again.
void run_reader(std::unique_ptr<Port> port, shell::AppHandle app, std::shared_ptr<SerialManager::Link> link,
                std::shared_ptr<SerialManager::Book> book) {
    std::vector<std::uint8_t> buffer(SerialManager::kReadBufferSize, 0);
    std::optional<std::string> failure;
    while (link->current.load()) {
        auto waiting = port->bytes_waiting();
        if (!waiting) {
            failure = waiting.error().description;
            break;
        }
        if (waiting.value() == 0) {
            port->wait_readable(SerialManager::kReaderIdle);
            continue;
        }
        auto n = port->read(buffer);
        if (!n) {
            const auto kind = n.error().kind;
            // A read time-out or would-block only means no bytes came yet, so the loop goes on.
            if (kind == PortError::Kind::TimedOut || kind == PortError::Kind::WouldBlock) continue;
            failure = n.error().description;
            break;
        }
        if (n.value() == 0) continue;
        if (!link->current.load()) break;  // bytes of a dropped link go nowhere
        app.emit(kReceivedEvent, received_payload(std::span<const std::uint8_t>(buffer.data(), n.value())));
    }
    // A failure after the link was dropped or replaced is that drop noticed: nothing to report.
    if (failure && link->current.load()) {
        g_warning("serial link on %s lost: %s", link->port.c_str(), failure->c_str());
        app.emit(kErrorEvent, error_payload(*failure));
        // try_state yields nothing once the manager is gone; passing this link's generation keeps
        // a newer link opened meanwhile from being dropped.
        if (auto manager = app.try_state<SerialManager>()) manager->disconnect_link(link->generation);
    }
    // Closes the duplicate before the count drops, so a probe that sees zero readers sees no
    // reader descriptor left open.
    port.reset();
    book->reader_ended();
}

// A failed listing counts as an empty one, also one that throws.
std::vector<PortInfo> list_or_nothing(PortSystem& ports) {
    try {
        auto listing = ports.list();
        if (listing) return std::move(listing.value());
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

std::vector<std::string> collect_port_names(std::vector<PortInfo> listing) {
    std::vector<std::string> names;
    names.reserve(listing.size());
    for (auto& p : listing) names.push_back(std::move(p.name));
    return names;
}

SerialManager::SerialManager(shell::AppHandle app, Options options)
    : ports_(std::move(options.ports)),
      clock_(options.clock ? std::move(options.clock) : steady_clock()),
      settings_(options.settings),
      running_(std::make_shared<std::atomic<bool>>(true)),
      book_(std::make_shared<Book>()),
      app_(std::move(app)) {}

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Expected<std::shared_ptr<SerialManager>, std::string> SerialManager::create(shell::AppHandle app, Options options) {
    ThreadStarter start = options.start_thread ? std::move(options.start_thread) : &start_detached_thread;
    std::shared_ptr<SerialManager> self(new SerialManager(std::move(app), std::move(options)));
    try {
        // The monitor holds a shared_ptr to the manager for its whole run; book travels separately
        // so the monitor can mark its end after giving that reference up.
        start([self, book = self->book_]() mutable { run_monitor(std::move(self), std::move(book)); });
    } catch (const std::system_error& e) {
        // The manager never ran: drop its copy of the app handle so nothing keeps it alive.
        self->release_app_handle();
        return unexpected(std::string("failed to spawn thread: ") + e.code().message());
    }
    return self;
}

// Runs once the last reference goes, which can be the monitor's own at its end; the link is
// dropped without an event.
SerialManager::~SerialManager() {
    std::lock_guard lock(mutex_);
    // The shell that would carry the announcement may be going away with us.
    drop_link_locked(false);
}

void SerialManager::run_monitor(std::shared_ptr<SerialManager> self, std::shared_ptr<Book> book) {
    self->clock_->sleep_for(kFirstCheck);
    // connect's outcome is not needed here, because connect itself stores the error text and logs
    // each new failure note.
    while (self->running_->load()) {
        if (!self->is_connected()) (void)self->connect();
        self->clock_->sleep_for(kCheckInterval);
    }
    // The reference goes before monitor_stopped is set, so this reset may destroy the manager, and
    // a waiter that sees the flag knows the monitor no longer keeps it alive.
    self.reset();
    std::lock_guard lock(book->mutex);
    book->monitor_stopped = true;
    book->changed.notify_all();
}

bool SerialManager::is_connected() {
    std::lock_guard lock(mutex_);
    return link_up_;
}

void SerialManager::set_link_up_locked(bool up, bool announce) {
    // Only a real change of state is announced, so repeated drops emit one event; app_ is empty
    // after release_app_handle.
    if (link_up_ == up) return;
    link_up_ = up;
    if (announce && app_) app_->emit(kLinkEvent, link_payload(up));
}

void SerialManager::drop_link_locked(bool announce) {
    set_link_up_locked(false, announce);
    // Retire the link before closing its port: its reader then sees the closed port as the
    // drop it is, never as a failure to report.
    if (link_) {
        link_->current.store(false);
        link_.reset();
    }
    // Closing the primary marks its family closed, so the reader's duplicate fails its next call
    // as NoDevice and the reader ends.
    port_.reset();
}

void SerialManager::disconnect() {
    std::lock_guard lock(mutex_);
    if (link_up_) g_message("serial link on %s closed", port_name_.value_or("the port").c_str());
    drop_link_locked();
}

void SerialManager::disconnect_link(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (link_ && link_->generation == generation) drop_link_locked();
}

// Makes one attempt: list the ports, require exactly one, open it, then install the link and its
// reader. The lock is not held while listing or opening.
Expected<std::monostate, SerialError> SerialManager::connect() {
    {
        std::lock_guard lock(mutex_);
        if (link_up_) return std::monostate{};
        // A second caller during an attempt is refused with the last stored error, or with the
        // attempt-under-way text when none is stored.
        if (connecting_) return unexpected(SerialError::not_connected(last_error_.value_or(kAttemptUnderWayText)));
        connecting_ = true;
    }
    // An attempt that ends in an exception ends for the next caller too: a `connecting` left set
    // would turn every later attempt away.
    struct Unwinding {
        SerialManager& self;
        bool armed = true;
        ~Unwinding() {
            if (!armed) return;
            std::lock_guard lock(self.mutex_);
            self.connecting_ = false;
        }
    } unwinding{*this};

    Expected<std::monostate, SerialError> outcome = std::monostate{};
    // A failed or throwing listing counts as no ports, so the attempt fails as not connected.
    auto names = collect_port_names(list_or_nothing(*ports_));
    std::string failure_note;
    if (names.size() != 1) {
        outcome = unexpected(SerialError::not_connected(kNoPortText));
        if (names.empty()) {
            failure_note = "no serial port found; the link waits for one";
        } else {
            // For example, ports A and B give "2 serial ports found (A, B): the link takes a port
            // only when it is the only one".
            failure_note = std::to_string(names.size()) + " serial ports found (";
            for (std::size_t i = 0; i < names.size(); ++i) failure_note += (i ? ", " : "") + names[i];
            failure_note += "): the link takes a port only when it is the only one";
        }
    } else {
        auto opened = ports_->open(names.front(), settings_);
        if (!opened) {
            outcome = unexpected(SerialError::device(opened.error().description));
            failure_note = "serial port " + names.front() + " found, but it could not be opened: " + opened.error().description;
        } else {
            std::unique_ptr<Port> port = std::move(opened.value());
            auto dup = port->duplicate();  // refused: the link works without a reader
            std::shared_ptr<Link> link;
            std::optional<shell::AppHandle> app;
            {
                std::lock_guard lock(mutex_);
                // Any link still recorded is retired first, so its reader stops rather than
                // reporting its port's close as a failure.
                drop_link_locked();
                port_ = std::move(port);
                port_name_ = names.front();
                set_link_up_locked(true);
                last_error_.reset();
                // Each link gets a new generation, so reports from earlier readers match no
                // current link.
                link = std::make_shared<Link>(++generation_, names.front());
                link_ = link;
                app = app_;
                last_logged_failure_.clear();
                ++opened_links_;
                if (opened_links_ == 1)
                    g_message("serial port %s found and opened", names.front().c_str());
                else
                    g_message("serial port %s found and opened again: reconnection %llu", names.front().c_str(),
                              static_cast<unsigned long long>(opened_links_ - 1));
            }
            // The link is recorded before its reader reads anything, so a reader that fails at
            // once drops its own link and never leaves it counted as up.
            if (dup && app) {
                // Counted before the spawn, so the probe never sees zero readers while one is
                // running.
                book_->reader_started();
                try {
                    std::thread(run_reader, std::move(dup.value()), std::move(*app), link, book_).detach();
                } catch (const std::system_error&) {
                    book_->reader_ended();  // the link stays up without a reader
                }
            }
        }
    }

    std::lock_guard lock(mutex_);
    connecting_ = false;
    unwinding.armed = false;
    if (!outcome) last_error_ = outcome.error().text();
    // A note is logged only when it differs from the last one, so a monitor retrying every
    // interval logs a lasting state once; success clears the stored note.
    if (!failure_note.empty() && failure_note != last_logged_failure_) {
        last_logged_failure_ = failure_note;
        g_message("%s", failure_note.c_str());
    }
    return outcome;
}

Expected<std::monostate, SerialError> SerialManager::wait_for_connection() {
    const auto deadline = clock_->now() + kWaitLimit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (link_up_) return std::monostate{};
        }
        // When the link is still down at the deadline, one connect attempt on this thread decides
        // the result.
        if (clock_->now() >= deadline) return connect();
        clock_->sleep_for(kWaitStep);
    }
}

Expected<std::size_t, SerialError> SerialManager::write(std::span<const std::uint8_t> bytes) {
    if (auto up = wait_for_connection(); !up) return unexpected(std::move(up.error()));
    std::lock_guard lock(mutex_);
    if (!port_) return unexpected(SerialError::not_connected(kNoPortObjectText));
    // Writing under mutex_ keeps connect and drops from swapping the port mid-write, and keeps
    // writes from interleaving.
    auto written = port_->write(bytes);
    if (!written) {
        g_warning("serial write on %s failed: %s; the link is dropped and opened again at the next check",
                  port_name_.value_or("the port").c_str(), written.error().description.c_str());
        drop_link_locked();
        return unexpected(SerialError::io(written.error().description));
    }
    (void)port_->flush();
    return written.value();
}

LinkSnapshot SerialManagerProbe::snapshot() {
    std::lock_guard lock(m_.mutex_);
    return LinkSnapshot{m_.link_up_, m_.connecting_, m_.port_ != nullptr, m_.port_name_, m_.last_error_,
                        m_.link_ ? m_.link_->generation : 0};
}

bool SerialManagerProbe::wait_monitor_stopped(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_.book_->mutex);
    return m_.book_->changed.wait_for(lock, timeout, [&] { return m_.book_->monitor_stopped; });
}

bool SerialManagerProbe::wait_readers_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_.book_->mutex);
    return m_.book_->changed.wait_for(lock, timeout, [&] { return m_.book_->readers == 0; });
}

int SerialManagerProbe::live_readers() {
    std::lock_guard lock(m_.book_->mutex);
    return m_.book_->readers;
}

void SerialManager::release_app_handle() {
    std::lock_guard lock(mutex_);
    // After this no link event is emitted, and connect starts no reader because its copied app
    // handle is empty.
    app_.reset();
}

}  // namespace serial
