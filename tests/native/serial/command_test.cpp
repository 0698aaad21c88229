// The hooks' serial part and the write_serial command: setup, the router, the task per call,
// argument checks, and the exit event.
#include "commands/hardware_cmd/serial_hooks.hpp"
#include "commands/hardware_cmd/write_serial.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>

using namespace serial_test;
using serial::SerialManager;
using shell::Json;

namespace {

using Ms = std::chrono::milliseconds;

// What the page got for one call.
struct Answer {
    // Guards the result and the thread id, since the answer callback runs on a worker while the
    // test thread polls them.
    std::mutex mutex;
    std::optional<shell::CommandResult> result;  // absent until answered
    // The thread that ran the callback, so tests can check that the answer came from a worker and
    // not from the caller.
    std::thread::id thread;

    // Polls through eventually until a result is present; returns false when none arrives within
    // the timeout, which is 3 s unless one is given.
    bool wait(Ms timeout = Ms(3000)) {
        return eventually(
            [&] {
                std::lock_guard lock(mutex);
                return result.has_value();
            },
            timeout);
    }
    bool has() {
        std::lock_guard lock(mutex);
        return result.has_value();
    }
};

class Commands : public ::testing::Test, public LinkFixture {
protected:
    // Declared before hooks, so it is built first and hooks receives a live pool. ports and clock
    // come from LinkFixture, whose base part is constructed before either member.
    std::shared_ptr<hardware_cmd::TaskPool> pool = std::make_shared<hardware_cmd::TaskPool>();
    hardware_cmd::SerialHooks hooks{ports, clock, pool};
    // Every Answer handed out by call(), so TearDown can keep advancing the clock until each one
    // has been answered.
    std::vector<std::shared_ptr<Answer>> answers;

    // Null until a setup hook has registered a SerialManager with the app.
    std::shared_ptr<SerialManager> manager() { return app.try_state<SerialManager>(); }

    void set_up_link() {
        ASSERT_TRUE(hooks.setup(app));
        ASSERT_TRUE(manager());
        // The monitor's first 500 ms sleep is in place before any test steps the clock, so a later
        // step reaches the monitor's 0.5 s check.
        ASSERT_TRUE(clock->wait_sleepers({Ms(500)}));
    }
    // An invocation as the shell hands it over; a call that may wait on the clock counts as a
    // clock user until it is answered.
    shell::Invocation call(const std::string& name, Json args, std::shared_ptr<Answer> a, bool waits = false,
                           const std::string& window = "main") {
        answers.push_back(a);
        std::shared_ptr<Sleeper> s = waits ? add_sleeper() : nullptr;
        return shell::Invocation(name, std::move(args), window, "http://127.0.0.1:1420",
                                 [a, s](shell::CommandResult r) {
                                     {
                                         std::lock_guard lock(a->mutex);
                                         a->result = std::move(r);
                                         a->thread = std::this_thread::get_id();
                                     }
                                     // Marked done only after the result is stored and the lock
                                     // released, so a test that sees the sleeper finish can
                                     // already read the answer.
                                     if (s) s->done = true;
                                 });
    }
    void connect_device(Pty& device) {
        tty.add("ttyUSB0", device.path());
        step();  // the monitor connects at 0.5 s
        ASSERT_TRUE(manager()->is_connected());
    }

    void TearDown() override {
        auto mgr = manager();
        // The exit event is sent only when setup registered a link state; tests that never run
        // setup leave nothing to stop.
        if (mgr) hooks.on_run_event(app, {shell::RunEventKind::Exit, "", ""});
        // let every waiting call run out
        for (int i = 0; i < 40; ++i) {
            bool all = true;
            for (auto& a : answers) all = all && a->has();
            if (all) break;
            // Each round advances the clock by a second and then sleeps 5 ms of real time, so
            // workers waiting on the clock get to run. Forty rounds cover at most 40 s of clock
            // time.
            clock->advance(std::chrono::seconds(1));
            std::this_thread::sleep_for(Ms(5));
        }
        // The link is shut down first, and only then is the fixture's reference to the pool
        // dropped.
        shut_down(mgr);
        pool.reset();
    }
};

}  // namespace

TEST_F(Commands, SetupRegistersTheLinkByTypeAndStartsItsMonitor) {
    set_up_link();
    step();
    // There is exactly one listing, at 500 ms: the monitor's first check after setup.
    EXPECT_EQ(ports->list_times().size(), 1u);
    EXPECT_EQ(ports->list_times()[0], Ms(500));
}

TEST_F(Commands, SetupWithoutAMonitorThreadReportsItAndRegistersNothing) {
    bool asked = false;
    // The thread starter throws EAGAIN as a failed std::thread spawn would, so setup has to turn
    // the system_error into its answer.
    hardware_cmd::SerialHooks failing{ports, clock, pool, [&](std::function<void()>) {
                                          asked = true;
                                          throw std::system_error(EAGAIN, std::generic_category());
                                      }};
    auto result = failing.setup(app);
    EXPECT_TRUE(asked);
    ASSERT_FALSE(result);
    // The setup prefix, followed by the generic category's message for EAGAIN.
    EXPECT_EQ(result.error(), "failed to spawn thread: Resource temporarily unavailable");
    EXPECT_EQ(manager(), nullptr);
    EXPECT_TRUE(ports->list_times().empty());
}

TEST_F(Commands, TheRouterTakesExactlyWriteSerial) {
    set_up_link();
    Pty device;
    connect_device(device);

    // Names that differ by case, one letter, a space, a hyphen or a trailing NUL (the length 13
    // keeps the NUL in the string), plus the empty name, an unrelated plugin command and near
    // forms of serial_link_state. Each one must be left with the shell untouched.
    const std::vector<std::string> near_misses = {
        "Write_serial", "WRITE_SERIAL", "write_seria", "write_serial ", " write_serial", "write_serialx",
        "write-serial", std::string("write_serial\0", 13), "", "plugin:event|listen",
        "serial_link_stat", "serial_link_state ", "Serial_link_state",
    };
    for (const auto& name : near_misses) {
        auto a = std::make_shared<Answer>();
        auto inv = call(name, Json{{"data", {1}}}, a);
        EXPECT_FALSE(hooks.route(inv)) << name;
        EXPECT_FALSE(inv.answered()) << name << ": left with the shell, unanswered";
        EXPECT_EQ(inv.command(), name);
        EXPECT_FALSE(a->has()) << name;
    }

    auto a = std::make_shared<Answer>();
    auto inv = call("write_serial", Json{{"data", {1, 2, 255}}}, a);
    EXPECT_TRUE(hooks.route(inv));
    ASSERT_TRUE(a->wait());
    ASSERT_TRUE(*a->result) << a->result->error();
    // The answer is the byte count as an unsigned integer.
    EXPECT_TRUE(a->result->value().is_number_unsigned());
    EXPECT_EQ(a->result->value().dump(), "3");
    EXPECT_EQ(device.receive(3), (Bytes{1, 2, 255}));
    EXPECT_TRUE(device.drain(50ms).empty()) << "the near misses wrote nothing";
}

TEST_F(Commands, TheRouterReturnsBeforeTheTaskAnswersAndTwoCallsAreTwoTasks) {
    set_up_link();
    auto first = std::make_shared<Answer>();
    auto second = std::make_shared<Answer>();
    auto inv1 = call("write_serial", Json{{"data", {1, 2, 3}}}, first, true);
    auto inv2 = call("write_serial", Json{{"data", {4, 5, 6, 7, 8}}}, second, true);
    EXPECT_TRUE(hooks.route(inv1));
    EXPECT_TRUE(hooks.route(inv2));
    EXPECT_FALSE(first->has());
    EXPECT_FALSE(second->has());

    // Both wait for the link at the same time, each on its own worker.
    ASSERT_TRUE(settled());
    // Each worker sleeps 100 ms while waiting for the link, beside the monitor's 500 ms sleep. Two
    // 100 ms entries at once show that the calls wait side by side, not one after the other.
    EXPECT_EQ(clock->sleepers(), (std::multiset<serial::Clock::Duration>{Ms(100), Ms(100), Ms(500)}));

    Pty device;
    tty.add("ttyUSB0", device.path());
    // The monitor connects at 500 ms, so by 600 ms both waiting workers can find the link up and
    // write.
    step_until(Ms(600));
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(second->wait());
    ASSERT_TRUE(*first->result) << first->result->error();
    ASSERT_TRUE(*second->result) << second->result->error();
    EXPECT_EQ(first->result->value(), Json(3));
    EXPECT_EQ(second->result->value(), Json(5));
    EXPECT_NE(first->thread, std::this_thread::get_id());
    EXPECT_NE(first->thread, second->thread);

    Bytes got = device.receive(8);
    // The two writes may land in either order but never interleave, so only these two sequences
    // pass.
    EXPECT_TRUE(got == (Bytes{1, 2, 3, 4, 5, 6, 7, 8}) || got == (Bytes{4, 5, 6, 7, 8, 1, 2, 3}));
}

TEST_F(Commands, DataThatIsNotAnArrayOfBytesIsRefusedBeforeTheBodyRuns) {
    set_up_link();
    // Refused inputs: out-of-range and negative numbers, fractional and even integral floats,
    // strings, null, bools, nested arrays, non-array data, missing data, a top-level array and a
    // miscased key.
    const std::vector<Json> bad = {
        Json{{"data", {256}}},
        Json{{"data", {-1}}},
        Json{{"data", {1.5}}},
        Json{{"data", {1.0}}},
        Json{{"data", {"1"}}},
        Json{{"data", {nullptr}}},
        Json{{"data", {true}}},
        Json{{"data", {Json::array({1})}}},
        Json{{"data", "0102"}},
        Json{{"data", Json::object()}},
        Json{{"data", nullptr}},
        Json::object(),
        Json::array({1, 2}),
        Json{{"Data", {1}}},
    };
    for (const auto& args : bad) {
        auto a = std::make_shared<Answer>();
        auto inv = call("write_serial", args, a);
        ASSERT_TRUE(hooks.route(inv));
        ASSERT_TRUE(a->wait()) << args.dump();
        ASSERT_FALSE(*a->result) << args.dump();
        EXPECT_EQ(a->result->error(), hardware_cmd::invalid_data_text()) << args.dump();
    }
    // no wait for the link, no connection attempt
    EXPECT_EQ(clock->sleepers(), (std::multiset<serial::Clock::Duration>{Ms(500)}));
    EXPECT_TRUE(ports->list_times().empty());
}

TEST_F(Commands, OtherKeysAreIgnoredAndAnEmptyListWritesNothing) {
    set_up_link();
    Pty device;
    connect_device(device);
    struct Case {
        Json args;
        Bytes sent;
    };
    // Extra keys beside data are ignored. An empty list resolves with 0 and sends nothing, and
    // zero bytes are sent like any other byte.
    const std::vector<Case> cases = {
        {Json{{"data", {1, 2, 255}}, {"hw", "ignored"}, {"extra", true}}, {1, 2, 255}},
        {Json{{"data", Json::array()}}, {}},
        {Json{{"data", {0, 0}}}, {0, 0}},
    };
    for (const auto& c : cases) {
        auto a = std::make_shared<Answer>();
        auto inv = call("write_serial", c.args, a);
        ASSERT_TRUE(hooks.route(inv));
        ASSERT_TRUE(a->wait());
        ASSERT_TRUE(*a->result) << a->result->error();
        EXPECT_EQ(a->result->value(), Json(c.sent.size()));
        EXPECT_EQ(device.drain(50ms), c.sent) << c.args.dump();
    }
}

TEST_F(Commands, ACallWithNoLinkStateRegisteredIsRefusedWithoutLookingAtData) {
    // the setup hook has not run
    for (const Json& args : {Json{{"data", {1}}}, Json{{"data", "bad"}}}) {
        auto a = std::make_shared<Answer>();
        auto inv = call("write_serial", args, a);
        ASSERT_TRUE(hooks.route(inv));
        ASSERT_TRUE(a->wait());
        ASSERT_FALSE(*a->result);
        EXPECT_EQ(a->result->error(), hardware_cmd::state_missing_text());
    }
    EXPECT_TRUE(ports->list_times().empty());
}

TEST_F(Commands, TheLinkStateIsAnsweredOnAWorkerAsItIsNow) {
    set_up_link();
    auto ask = [&](const std::string& window = "main") {
        auto a = std::make_shared<Answer>();
        auto inv = call("serial_link_state", Json::object(), a, false, window);
        EXPECT_TRUE(hooks.route(inv));
        EXPECT_TRUE(a->wait());
        return a;
    };
    auto before = ask();
    ASSERT_TRUE(*before->result) << before->result->error();
    EXPECT_EQ(before->result->value().dump(), R"({"connected":false})");
    EXPECT_NE(before->thread, std::this_thread::get_id());

    Pty device;
    connect_device(device);
    auto up = ask();
    ASSERT_TRUE(*up->result) << up->result->error();
    EXPECT_EQ(up->result->value().dump(), R"({"connected":true})");

    // The window check applies to this command as well, with a text that names both the command
    // and the window.
    auto foreign = ask("popup");
    ASSERT_FALSE(*foreign->result);
    EXPECT_EQ(foreign->result->error(), "command serial_link_state is not available to window popup");

    // A later ask reports the state as it is at that moment, with no clock step needed after the
    // disconnect.
    manager()->disconnect();
    auto down = ask();
    ASSERT_TRUE(*down->result) << down->result->error();
    EXPECT_EQ(down->result->value().dump(), R"({"connected":false})");
}

TEST_F(Commands, WithoutALinkStateTheLinkIsDown) {
    // No setup hook yet: nothing registered.
    auto a = std::make_shared<Answer>();
    auto inv = call("serial_link_state", Json::object(), a);
    ASSERT_TRUE(hooks.route(inv));
    ASSERT_TRUE(a->wait());
    ASSERT_TRUE(*a->result);
    EXPECT_EQ(a->result->value().dump(), R"({"connected":false})");
}

TEST_F(Commands, ACallFromAnotherWindowIsRefused) {
    set_up_link();
    Pty device;
    connect_device(device);
    auto a = std::make_shared<Answer>();
    // A window other than main is refused, and no byte reaches the device.
    auto inv = call("write_serial", Json{{"data", {1}}}, a, false, "popup");
    ASSERT_TRUE(hooks.route(inv));
    ASSERT_TRUE(a->wait());
    EXPECT_FALSE(*a->result);
    EXPECT_TRUE(device.drain(50ms).empty());
}

TEST_F(Commands, AFailedWriteReachesThePageAsTheErrorText) {
    set_up_link();
    auto a = std::make_shared<Answer>();
    auto inv = call("write_serial", Json{{"data", {1}}}, a, true);
    ASSERT_TRUE(hooks.route(inv));
    ASSERT_TRUE(settled());
    // No device ever appears. Once 15 s of clock time have passed, the call fails and the link's
    // error text reaches the page unchanged.
    step_until(std::chrono::seconds(15));
    ASSERT_TRUE(a->wait());
    ASSERT_FALSE(*a->result);
    EXPECT_EQ(a->result->error(), "串口未连接: 未发现可用串口");
}

TEST_F(Commands, OnlyTheExitEventStopsTheLink) {
    set_up_link();
    Pty device;
    connect_device(device);
    auto mgr = manager();
    // These events, a close request among them, leave the link running and connected; only Exit
    // stops it.
    for (auto kind : {shell::RunEventKind::Ready, shell::RunEventKind::WindowEvent, shell::RunEventKind::ExitRequested}) {
        hooks.on_run_event(app, {kind, "main", "close-requested"});
        EXPECT_TRUE(mgr->running().load());
        EXPECT_TRUE(mgr->is_connected());
    }
    hooks.on_run_event(app, {shell::RunEventKind::Exit, "", ""});
    EXPECT_FALSE(mgr->running().load());
    EXPECT_FALSE(mgr->is_connected());
    EXPECT_FALSE(probe(mgr).snapshot().has_port);
    monitor_running = false;
    // The clock is advanced 5 s so the monitor's sleep ends and it can notice the stop.
    clock->advance(std::chrono::seconds(5));
    EXPECT_TRUE(probe(mgr).wait_monitor_stopped(Ms(2000)));
    EXPECT_TRUE(probe(mgr).wait_readers_ended(Ms(2000)));
    // the port is free again
    EXPECT_TRUE(serial::open_posix_port(tty.node("ttyUSB0"), {}));
}

TEST_F(Commands, TheExitEventWithoutALinkStateDoesNothing) {
    shell::AppHandle other{sink};
    hooks.on_run_event(other, {shell::RunEventKind::Exit, "", ""});
    EXPECT_FALSE(other.try_state<SerialManager>());
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(Commands, ExitDuringAWriteWaitsForTheWriteAndItsFlushThenClosesThePort) {
    set_up_link();
    Pty device;
    connect_device(device);
    // Each port write takes 300 ms, so the exit event arrives while a write is still in progress.
    ports->slow_writes(Ms(300));

    auto a = std::make_shared<Answer>();
    const Json data = Json::array();
    Bytes sent;
    for (int i = 0; i < 50; ++i) sent.push_back(static_cast<std::uint8_t>(i));
    auto inv = call("write_serial", Json{{"data", sent}}, a);
    ASSERT_TRUE(hooks.route(inv));
    // Exit is sent only after the log shows that the write has begun.
    ASSERT_TRUE(eventually([&] {
        auto log = ports->log();
        return std::find(log.begin(), log.end(), "port write begins") != log.end();
    }));

    ports->note("exit begins");
    hooks.on_run_event(app, {shell::RunEventKind::Exit, "", ""});
    ports->note("exit returned");

    auto log = ports->log();
    // Only these marks are compared, in order. Exit must block until the write ends and the port
    // is flushed and closed, and only then return.
    const std::vector<std::string> expected = {"port write begins", "exit begins", "port write ends",
                                               "port flushed",      "port closed", "exit returned"};
    std::vector<std::string> seen;
    for (auto& l : log)
        if (std::find(expected.begin(), expected.end(), l) != expected.end()) seen.push_back(l);
    EXPECT_EQ(seen, expected);

    // The write that exit waited for still resolves with its full count of 50.
    ASSERT_TRUE(a->wait());
    ASSERT_TRUE(*a->result) << a->result->error();
    EXPECT_EQ(a->result->value(), Json(50));
    EXPECT_EQ(device.receive(50), sent);
    EXPECT_TRUE(probe(manager()).wait_readers_ended(Ms(2000)));
    EXPECT_TRUE(serial::open_posix_port(tty.node("ttyUSB0"), {}));
}

TEST(TaskPool, RunsEveryTaskEvenWhenEarlierOnesBlock) {
    // At most eight workers, more than the four tasks that will block.
    hardware_cmd::TaskPool pool(8);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        pool.spawn([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
            ++done;
        });
    std::atomic<bool> quick{false};
    // This task runs even though four earlier tasks hold workers blocked on the condition
    // variable.
    pool.spawn([&] { quick = true; });
    EXPECT_TRUE(eventually([&] { return quick.load(); })) << "a blocked task holds back no other";
    EXPECT_EQ(done.load(), 0);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(eventually([&] { return done.load() == 4; }));
    // However many tasks ran, the pool never grew past its limit of 8.
    EXPECT_LE(pool.workers(), 8u);
}
