// SerialManager on real pseudo-terminals and a hand-moved clock: the monitor's timing, the
// connection attempt, the write and its wait, readers and their events, unplug and replug.
#include "support.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace serial_test;
using serial::SerialManager;

namespace {

using Ms = std::chrono::milliseconds;
using Durations = std::vector<serial::Clock::Duration>;

// Tests build the manager only through start(), after putting their ports and attributes in place,
// so the monitor's first listing already sees them.
class Link : public ::testing::Test, public LinkFixture {
protected:
    std::shared_ptr<SerialManager> mgr;

    void start() {
        mgr = SerialManager::create(app, SerialManager::Options{ports, clock, {}}).value();
        app.manage<SerialManager>(mgr);
        // Waits until the monitor has registered its first 500 ms sleep. Moving the clock before
        // that could let a step pass the monitor by.
        ASSERT_TRUE(clock->wait_sleepers({Ms(500)}));
    }
    void TearDown() override { shut_down(mgr); }

    // Runs mgr->write on its own thread, which takes part in the clock's steps.
    struct Write {
        // Joined by the destructor, so the thread never outlives the Write it stores its result
        // into.
        std::thread thread;
        // Registered before the thread starts, so no clock step can be taken while the writer is
        // not yet counted.
        std::shared_ptr<Sleeper> sleeper;
        std::promise<serial::Expected<std::size_t, serial::SerialError>> result;
        std::future<serial::Expected<std::size_t, serial::SerialError>> future = result.get_future();
        ~Write() {
            if (thread.joinable()) thread.join();
        }
    };
    std::unique_ptr<Write> write_async(Bytes bytes) {
        auto w = std::make_unique<Write>();
        w->sleeper = add_sleeper();
        // The thread captures a raw pointer because the unique_ptr is moved out on return. The
        // heap object keeps its address, and ~Write joins before it is freed.
        auto* raw = w.get();
        w->thread = std::thread([this, raw, bytes = std::move(bytes)] {
            auto r = mgr->write(bytes);
            // Marked done before the result is published, so a test that sees the future ready
            // also sees the writer gone from the clock's participants.
            raw->sleeper->done = true;
            raw->result.set_value(std::move(r));
        });
        return w;
    }
    // Polls with a zero wait, so a test can check a write without blocking on it.
    static bool ready(std::unique_ptr<Write>& w) { return w->future.wait_for(Ms(0)) == std::future_status::ready; }
};

// Rounds to whole milliseconds so that sums like 0.05 + 55 × 0.1 compare exactly. For example,
// at(5.55) is 5550 ms.
serial::Clock::Duration at(double seconds) {
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

TEST_F(Link, MonitorTriesFirstAt500msThenEvery5sWhileDownAndOnlyChecksWhileUp) {
    start();
    // Stops 1 ms short of the monitor's first wake, so no listing is expected yet.
    clock->advance(Ms(499));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(ports->list_times().empty());

    step();  // 0.5 s
    EXPECT_EQ(ports->list_times(), (Durations{at(0.5)}));
    // The only sleeper is the monitor, next due at 0.5 + 5 s.
    EXPECT_EQ(clock->sleepers(), (std::multiset<serial::Clock::Duration>{at(5.5)}));
    EXPECT_EQ(probe(mgr).snapshot().last_error, std::optional<std::string>("串口未连接: 未发现可用串口"));

    step();  // 5.5 s
    EXPECT_EQ(ports->list_times(), (Durations{at(0.5), at(5.5)}));

    Pty device;
    tty.add("ttyUSB0", device.path());
    step();  // 10.5 s: one port now
    EXPECT_EQ(ports->open_times(), (Durations{at(10.5)}));
    auto s = probe(mgr).snapshot();
    EXPECT_TRUE(s.link_up);
    EXPECT_TRUE(s.has_port);
    EXPECT_FALSE(s.connecting);
    EXPECT_EQ(s.port_name, std::optional<std::string>(tty.node("ttyUSB0")));
    EXPECT_EQ(s.last_error, std::nullopt);

    // While the link is up the monitor still wakes every 5 s, but it neither lists nor opens.
    // list_times keeps the three attempts made while down, and the next wake is 30.5 s.
    for (int i = 0; i < 3; ++i) step();  // 15.5, 20.5, 25.5: the link is up
    EXPECT_EQ(ports->list_times().size(), 3u);
    EXPECT_EQ(ports->open_times().size(), 1u);
    EXPECT_EQ(clock->sleepers(), (std::multiset<serial::Clock::Duration>{at(30.5)}));
}

TEST_F(Link, RunningClearedDuringTheFirstWaitEndsTheMonitorWithoutAnyAttempt) {
    start();
    // The flag is cleared before the 500 ms wait ends, so the monitor sees it on waking and stops
    // before any listing.
    mgr->running().store(false);
    monitor_running = false;
    clock->advance(Ms(500));
    EXPECT_TRUE(probe(mgr).wait_monitor_stopped(Ms(2000)));
    EXPECT_TRUE(ports->list_times().empty());
}

TEST_F(Link, RunningClearedLaterEndsTheMonitorAfterTheSleepUnderWay) {
    start();
    step();  // first attempt at 0.5 s
    mgr->running().store(false);
    // 0.5 + 4.999 s leaves the monitor inside its 5 s sleep, and it must not stop early. The final
    // 1 ms reaches 5.5 s, where it ends without listing again.
    clock->advance(Ms(4999));
    EXPECT_FALSE(probe(mgr).wait_monitor_stopped(Ms(50)));
    monitor_running = false;
    clock->advance(Ms(1));
    EXPECT_TRUE(probe(mgr).wait_monitor_stopped(Ms(2000)));
    EXPECT_EQ(ports->list_times(), (Durations{at(0.5)}));
}

TEST_F(Link, OnlyExactlyOneListedPortIsOpened) {
    Pty a, b;
    start();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, const Pty*>> ports;
    };
    // Zero and two ports fail alike: the manager opens a port only when exactly one is listed.
    const std::vector<Case> cases = {
        {"no port", {}},
        {"two ports", {{"ttyUSB0", &a}, {"ttyUSB1", &b}}},
    };
    for (const auto& c : cases) {
        for (auto& [name, pty] : c.ports) tty.add(name, pty->path());
        auto e = mgr->connect();
        ASSERT_FALSE(e) << c.what;
        EXPECT_EQ(e.error().text(), "串口未连接: 未发现可用串口") << c.what;
        auto s = probe(mgr).snapshot();
        EXPECT_EQ(s.last_error, std::optional<std::string>("串口未连接: 未发现可用串口")) << c.what;
        EXPECT_FALSE(s.connecting) << c.what;
        EXPECT_FALSE(s.link_up) << c.what;
        // Removing the entries leaves the class directory empty for the next case and for the
        // final check that nothing was ever opened.
        for (auto& [name, pty] : c.ports) tty.remove(name);
    }
    EXPECT_TRUE(ports->open_times().empty());
}

TEST_F(Link, TheConsoleAndPlaceholdersAreNeverOpenedAndTheOnePortIs) {
    Pty console, placeholder, lights;
    tty.set_console("ttyS0");
    // The same attributes as the kept ttyS2 in the lister tests, but this entry is named in the
    // console list.
    tty.add("ttyS0", console.path(), {"serial8250", "4", std::nullopt, true});
    tty.add("ttyS1", placeholder.path(), {"serial8250", "0", std::nullopt, true});
    tty.add("ttyUSB0", lights.path());
    start();
    EXPECT_TRUE(mgr->connect());
    EXPECT_EQ(probe(mgr).snapshot().port_name, std::optional<std::string>(tty.node("ttyUSB0")));

    auto n = mgr->write(Bytes{0xA0, 0x01, 0x01, 0xA2});
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(n.value(), 4u);
    EXPECT_EQ(lights.receive(4), (Bytes{0xA0, 0x01, 0x01, 0xA2}));
    // The console is given 50 ms for any stray bytes. The placeholder is checked after that wait,
    // so it needs none of its own.
    EXPECT_TRUE(console.drain(50ms).empty());
    EXPECT_TRUE(placeholder.drain(0ms).empty());
}

TEST_F(Link, AFailedOpenIsADeviceErrorThatTouchesNothingElse) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    // Opening the node first with default settings makes the manager's own open fail as busy.
    auto holder = serial::open_posix_port(device.path(), {});  // someone else has the port
    ASSERT_TRUE(holder);
    start();
    auto e = mgr->connect();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), serial::SerialError::Kind::Device);
    // The device text carries the node's path and the port system's own reason after the prefix.
    EXPECT_EQ(e.error().text(), "串口设备错误: " + tty.node("ttyUSB0") + ": the port is in use");
    auto s = probe(mgr).snapshot();
    EXPECT_EQ(s.last_error, std::optional<std::string>(e.error().text()));
    EXPECT_FALSE(s.link_up);
    EXPECT_FALSE(s.has_port);
    EXPECT_EQ(s.port_name, std::nullopt);

    // Releasing the holder lets the next attempt open the port; success clears the stored error.
    holder.value().reset();
    EXPECT_TRUE(mgr->connect());
    EXPECT_EQ(probe(mgr).snapshot().last_error, std::nullopt);
}

TEST_F(Link, ASecondAttemptDuringOneIsTurnedAwayAtOnce) {
    start();
    // Holds the first attempt inside its listing. eventually() waits until it is really there, so
    // the second call surely overlaps it.
    ports->hold_listing(true);
    std::thread first([&] { (void)mgr->connect(); });
    ASSERT_TRUE(eventually([&] { return ports->listing() == 1; }));

    auto e = mgr->connect();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "串口未连接: 连接进行中");
    // The refused call leaves the first attempt's connecting state in place.
    EXPECT_TRUE(probe(mgr).snapshot().connecting);
    EXPECT_FALSE(mgr->is_connected());
    ports->hold_listing(false);
    first.join();

    // With a failure stored, the refusal carries that text, prefix and all.
    ports->hold_listing(true);
    std::thread second([&] { (void)mgr->connect(); });
    ASSERT_TRUE(eventually([&] { return ports->listing() == 1; }));
    auto again = mgr->connect();
    ASSERT_FALSE(again);
    // The first attempt failed with no port, and that text was stored. The refusal puts its own
    // prefix in front of the stored text, which already has one, so the prefix appears twice.
    EXPECT_EQ(again.error().text(), "串口未连接: 串口未连接: 未发现可用串口");
    ports->hold_listing(false);
    second.join();
    EXPECT_FALSE(probe(mgr).snapshot().connecting);
}

TEST_F(Link, WriteWithTheLinkUpWritesAtOnce) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    start();
    step();  // connected at 0.5 s
    ASSERT_TRUE(mgr->is_connected());

    // The link is already up, so the write must finish without the test moving the clock.
    auto w = write_async({1, 2, 255});
    ASSERT_EQ(w->future.wait_for(Ms(3000)), std::future_status::ready) << "no clock step was needed";
    auto r = w->future.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r.value(), 3u);
    EXPECT_EQ(device.receive(3), (Bytes{1, 2, 255}));
    // The clock has not moved since the 0.5 s step, so the write is stamped at 0.5 s.
    EXPECT_EQ(ports->write_times(), (Durations{at(0.5)}));

    // An empty write succeeds and reports 0 bytes.
    auto empty = mgr->write(Bytes{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.value(), 0u);
}

TEST_F(Link, WriteWaits15sThenMakesOneAttemptOfItsOwn) {
    start();
    auto w = write_async({1, 2, 3});  // at 0 s
    ASSERT_TRUE(settled());
    // The writer's first check of the link is due 100 ms after it starts, at 0.1 s. The monitor's
    // first wake is still at 0.5 s.
    EXPECT_EQ(clock->sleepers(), (std::multiset<serial::Clock::Duration>{at(0.1), at(0.5)}));

    step_until(at(14.9));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(ready(w));
    // Up to 14.9 s the writer only waits, while the monitor lists at 0.5, 5.5 and 10.5 s.
    EXPECT_EQ(ports->list_times(), (Durations{at(0.5), at(5.5), at(10.5)})) << "only the monitor tried so far";

    step();  // 15.0 s: the deadline
    ASSERT_EQ(w->future.wait_for(Ms(3000)), std::future_status::ready);
    auto r = w->future.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "串口未连接: 未发现可用串口");
    // At 15 s after its start, the writer makes one attempt of its own, which adds the 15.0 s
    // listing and fails with no port.
    EXPECT_EQ(ports->list_times(), (Durations{at(0.5), at(5.5), at(10.5), at(15.0)}));
}

TEST_F(Link, WriteNoticesTheLinkWithinOne100msStepOfTheMonitorBringingItUp) {
    start();
    clock->advance(Ms(50));
    // Started at 0.05 s, the writer checks at 0.15, 0.25 s and so on, offset from the monitor's
    // wakes.
    auto w = write_async({0x10, 0x20});  // at 0.05 s
    ASSERT_TRUE(settled());
    EXPECT_EQ(clock->sleepers(), (std::multiset<serial::Clock::Duration>{at(0.15), at(0.5)}));

    Pty device;
    step_until(at(3.0));
    tty.add("ttyUSB0", device.path());
    step_until(at(5.5));  // the monitor connects at 5.5 s
    ASSERT_TRUE(settled());
    EXPECT_TRUE(mgr->is_connected());
    // The monitor connected at 5.5 s, but the writer has not reached its next check yet.
    EXPECT_FALSE(ready(w));

    step();  // 5.55 s: the writer's next test
    ASSERT_EQ(w->future.wait_for(Ms(3000)), std::future_status::ready);
    auto r = w->future.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r.value(), 2u);
    EXPECT_EQ(device.receive(2), (Bytes{0x10, 0x20}));
    // The writer's next check after 5.5 s comes at 0.05 + 55 × 0.1 = 5.55 s, which is when the
    // bytes go out.
    EXPECT_EQ(ports->write_times(), (Durations{at(5.55)}));
    EXPECT_EQ(ports->list_times(), (Durations{at(0.5), at(5.5)})) << "the writer made no attempt";
}

TEST_F(Link, WriteAtTheDeadlineDuringAnotherAttemptFailsAtOnce) {
    start();
    clock->advance(Ms(50));
    auto w = write_async({1});
    ASSERT_TRUE(settled());
    // The deadline is 0.05 + 15 = 15.05 s. Stopping at 14.95 s leaves one 100 ms step to reach it.
    step_until(at(14.95));
    ASSERT_TRUE(settled());

    // The competing attempt is held in its listing across the deadline, so the writer's own
    // attempt finds one under way.
    ports->hold_listing(true);
    std::thread other([&] { (void)mgr->connect(); });
    ASSERT_TRUE(eventually([&] { return ports->listing() == 1; }));
    step();  // 15.05 s
    ASSERT_EQ(w->future.wait_for(Ms(3000)), std::future_status::ready);
    auto r = w->future.get();
    ASSERT_FALSE(r);
    // The writer's own attempt gets the same refusal as any second attempt: the stored no-port
    // text from the monitor's failures, with a prefix added.
    EXPECT_EQ(r.error().text(), "串口未连接: 串口未连接: 未发现可用串口");
    ports->hold_listing(false);
    other.join();
}

TEST_F(Link, ReaderEmitsEveryChunkInOrder) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    start();
    step();
    ASSERT_TRUE(mgr->is_connected());
    // Exactly one reader runs for the one link.
    ASSERT_EQ(probe(mgr).live_readers(), 1);

    device.send({0x01, 0xA0, 0xFF});
    ASSERT_TRUE(sink->wait_for([&] { return sink->received().size() == 3; }));
    auto first = sink->named("serial:received").at(0).payload;
    EXPECT_EQ(first.dump(), R"({"bytes":[1,160,255]})");

    // More than one buffer's worth comes in pieces of at most 1024 bytes, all of it, in order.
    Bytes big(5000);
    // A period of 251 does not divide the 1024-byte pieces, so a dropped, repeated or reordered
    // piece changes the bytes that are compared.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
    device.send(big);
    ASSERT_TRUE(sink->wait_for([&] { return sink->received().size() == 3 + big.size(); }));
    Bytes all = sink->received();
    EXPECT_EQ(Bytes(all.begin() + 3, all.end()), big);
    // The check covers every event, including the first three-byte one.
    for (auto& e : sink->named("serial:received")) {
        EXPECT_GE(e.payload.at("bytes").size(), 1u);
        EXPECT_LE(e.payload.at("bytes").size(), 1024u);
    }
    EXPECT_TRUE(sink->named("serial:error").empty());
}

TEST_F(Link, UnplugGivesOneErrorAndTheMonitorFindsTheNewDevice) {
    auto old_device = std::make_unique<Pty>();
    tty.add("ttyUSB0", old_device->path());
    start();
    step();  // connected at 0.5 s
    ASSERT_TRUE(mgr->is_connected());

    old_device->unplug();
    ASSERT_TRUE(sink->wait_for([&] { return sink->named("serial:error").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return !mgr->is_connected(); }));
    // Once the readers have ended, the extra 100 ms gives any second error event time to appear
    // before the count is checked.
    ASSERT_TRUE(probe(mgr).wait_readers_ended(Ms(2000)));
    std::this_thread::sleep_for(100ms);
    auto errors = sink->named("serial:error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = errors[0].payload.at("error").get<std::string>();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("串口"), std::string::npos) << "the event carries the port's own text: " << text;
    // The link is down and the port is released, so the monitor's next wake will list and open
    // again.
    EXPECT_FALSE(probe(mgr).snapshot().has_port);

    Pty new_device;
    // Repoints the same class entry at a new pseudo-terminal, as when a device is plugged back in
    // under the same name.
    tty.point("ttyUSB0", new_device.path());
    step();  // 5.5 s
    ASSERT_TRUE(mgr->is_connected());
    // Opens happen only at monitor wakes: the first at 0.5 s, the reopen at 5.5 s.
    EXPECT_EQ(ports->open_times(), (Durations{at(0.5), at(5.5)}));

    auto w = write_async({0xA5, 0x5A});
    ASSERT_EQ(w->future.wait_for(Ms(3000)), std::future_status::ready);
    auto r = w->future.get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(new_device.receive(2), (Bytes{0xA5, 0x5A}));
    new_device.send({0x42});
    EXPECT_TRUE(sink->wait_for([&] { return sink->received() == Bytes{0x42}; }));
    // The new link raises no error of its own; the only error is still the unplug.
    EXPECT_EQ(sink->named("serial:error").size(), 1u);
}

TEST_F(Link, AnOldReaderNeitherBlocksTheReopenNorDisconnectsTheNewLink) {
    Pty a, b;
    tty.add("ttyUSB0", a.path());
    start();
    ASSERT_TRUE(mgr->connect());
    // The generation tells links apart, so a late call from an old link can be told from one about
    // the current link.
    const auto first = probe(mgr).snapshot().generation;

    // Dropped and reopened at once, before the old reader has had any time to notice.
    mgr->disconnect();
    ASSERT_TRUE(mgr->connect()) << probe(mgr).snapshot().last_error.value_or("");
    const auto second = probe(mgr).snapshot().generation;
    EXPECT_NE(first, second);
    // Device a is still the listed node, so the new link reads it too. The bytes arrive, with no
    // error from the old reader.
    a.send({1, 2, 3});
    ASSERT_TRUE(sink->wait_for([&] { return sink->received() == Bytes{1, 2, 3}; }));

    // A failure path of the first link's reader would disconnect only its own link.
    mgr->disconnect_link(first);
    EXPECT_TRUE(mgr->is_connected());

    // Replaced by a new device; then the old device goes away.
    mgr->disconnect();
    tty.point("ttyUSB0", b.path());
    ASSERT_TRUE(mgr->connect());
    // Unplugging a after the switch to b ends only the old reader: no error event, and the link
    // stays up.
    a.unplug();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(mgr->is_connected());
    EXPECT_TRUE(sink->named("serial:error").empty());
    // The count settles back to one live reader, the one on b.
    EXPECT_TRUE(eventually([&] { return probe(mgr).live_readers() == 1; }));
    auto n = mgr->write(Bytes{9, 9});
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(b.receive(2), (Bytes{9, 9}));
}

TEST_F(Link, AFullOutputQueueFailsTheWriteWithinTheTimeOutAndDropsTheLink) {
    Pty device;  // never reads
    tty.add("ttyUSB0", device.path());
    start();
    ASSERT_TRUE(mgr->connect());

    const auto t0 = std::chrono::steady_clock::now();
    // 1 MiB to a pseudo-terminal that never reads fills its queue, so the write can only end by
    // timing out.
    auto r = mgr->write(Bytes(1 << 20, 0x33));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r) << "reported " << r.value() << " bytes";
    EXPECT_EQ(r.error().kind(), serial::SerialError::Kind::Io);
    // rfind(text, 0) == 0 checks that the error text starts with this message.
    EXPECT_EQ(r.error().text().rfind("串口操作失败: write timed out after 1000 ms", 0), 0u) << r.error().text();
    // The lower bound allows for timer granularity just under the 1000 ms time-out.
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 5000ms);  // the time-out plus scheduling on a loaded sanitizer run

    auto s = probe(mgr).snapshot();
    EXPECT_FALSE(s.link_up);
    EXPECT_FALSE(s.has_port);
    EXPECT_EQ(s.port_name, std::optional<std::string>(tty.node("ttyUSB0")));
    // A dropped link keeps its port name but stores no error: the failure reaches only the writer.
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_TRUE(probe(mgr).wait_readers_ended(Ms(2000)));
    EXPECT_TRUE(sink->named("serial:error").empty()) << "the reader of a dropped link ends quietly";
}

TEST_F(Link, TwoWritesAtOnceReachThePortOneAfterTheOther) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    start();
    ASSERT_TRUE(mgr->connect());

    // each larger than the pseudo-terminal's queue, so both take several transfers
    const Bytes one(40000, 0x11), two(40000, 0x22);
    Bytes got;
    // The reader drains both writes in the background. Without it, neither 40000-byte write could
    // get past the queue.
    std::thread reader([&] { got = device.receive(one.size() + two.size(), 10000ms); });
    auto w1 = write_async(one);
    auto w2 = write_async(two);
    const bool both = w1->future.wait_for(Ms(5000)) == std::future_status::ready &&
                      w2->future.wait_for(Ms(5000)) == std::future_status::ready;
    if (!both) clock->advance(std::chrono::seconds(30));  // a failed write left the other waiting
    reader.join();
    ASSERT_TRUE(both);
    auto r1 = w1->future.get();
    auto r2 = w2->future.get();
    ASSERT_TRUE(r1) << r1.error().text();
    ASSERT_TRUE(r2) << r2.error().text();
    EXPECT_EQ(r1.value(), one.size());
    EXPECT_EQ(r2.value(), two.size());
    ASSERT_EQ(got.size(), one.size() + two.size());
    // one run of each value, never mixed
    std::size_t changes = 0;
    // Counts the places where a byte differs from the one before. Two unbroken runs give exactly
    // one change; any interleaving gives more.
    for (std::size_t i = 1; i < got.size(); ++i) changes += got[i] != got[i - 1];
    EXPECT_EQ(changes, 1u);
}

TEST_F(Link, DisconnectTwiceIsHarmlessAndKeepsThePortName) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    start();
    ASSERT_TRUE(mgr->connect());
    mgr->disconnect();
    // The second disconnect finds nothing to drop and changes no state.
    mgr->disconnect();
    auto s = probe(mgr).snapshot();
    EXPECT_FALSE(s.link_up);
    EXPECT_FALSE(s.has_port);
    EXPECT_FALSE(s.connecting);
    EXPECT_EQ(s.port_name, std::optional<std::string>(tty.node("ttyUSB0")));
    EXPECT_FALSE(mgr->is_connected());
}

TEST_F(Link, APortWhoseHandleCannotBeDuplicatedIsUpWithoutAReader) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    // With duplicates refused, no reader can be started. The link must still come up and be usable
    // for writing.
    ports->refuse_duplicates();
    start();
    ASSERT_TRUE(mgr->connect());
    auto s = probe(mgr).snapshot();
    EXPECT_TRUE(s.link_up);
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_EQ(probe(mgr).live_readers(), 0);

    auto n = mgr->write(Bytes{5, 6});
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(device.receive(2), (Bytes{5, 6}));
    device.send({7});
    // Gives a reader, if there were one, time to emit the byte 7. Then the events are checked to
    // hold only the link coming up.
    std::this_thread::sleep_for(100ms);
    // nothing is read: the one event is the link coming up
    auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "serial:link");
    EXPECT_EQ(events[0].payload.dump(), R"({"connected":true})");
}

namespace {
// The "serial:link" states announced so far, in order.
std::vector<bool> link_states(RecordingSink& sink) {
    std::vector<bool> out;
    // Each announcement's single "connected" flag, in the order the sink recorded them.
    for (auto& e : sink.named("serial:link")) out.push_back(e.payload.at("connected").get<bool>());
    return out;
}
}  // namespace

TEST_F(Link, EveryChangeOfTheLinkIsAnnouncedOnceAndInOrder) {
    Pty device;
    tty.add("ttyUSB0", device.path());
    start();
    EXPECT_TRUE(link_states(*sink).empty()) << "a link that never came up announces nothing";
    ASSERT_TRUE(mgr->connect());
    // Only changes are announced, so repeated connects and disconnects add nothing.
    ASSERT_TRUE(mgr->connect());  // already up: no change
    EXPECT_EQ(link_states(*sink), (std::vector<bool>{true}));
    mgr->disconnect();
    mgr->disconnect();  // already down: no change
    EXPECT_EQ(link_states(*sink), (std::vector<bool>{true, false}));

    // A failed write drops the link: announced as down.
    ASSERT_TRUE(mgr->connect());
    auto r = mgr->write(Bytes(1 << 20, 0x33));  // the device never reads: the write times out
    ASSERT_FALSE(r);
    // The timed-out write drops the link, which is announced as down, just like an explicit
    // disconnect.
    EXPECT_EQ(link_states(*sink), (std::vector<bool>{true, false, true, false}));

    // A failed attempt changes nothing that is announced.
    tty.remove("ttyUSB0");
    EXPECT_FALSE(mgr->connect());
    EXPECT_EQ(link_states(*sink), (std::vector<bool>{true, false, true, false}));
    // Every link payload holds the one "connected" key and nothing more.
    for (auto& e : sink->named("serial:link")) EXPECT_EQ(e.payload.size(), 1u) << e.payload.dump();
}

TEST_F(Link, AnUnplugIsAnnouncedAfterItsErrorAndThePlugInAgainWhenTheMonitorFindsIt) {
    auto old_device = std::make_unique<Pty>();
    tty.add("ttyUSB0", old_device->path());
    start();
    step();  // connected at 0.5 s
    ASSERT_EQ(link_states(*sink), (std::vector<bool>{true}));

    old_device->unplug();
    ASSERT_TRUE(sink->wait_for([&] { return link_states(*sink).size() == 2; }));
    auto events = sink->events();
    // Events in order: link up, then the unplug's error, then link down. The error comes before
    // the down announcement.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].name, "serial:error");
    EXPECT_EQ(events[2].name, "serial:link");
    EXPECT_EQ(events[2].payload.dump(), R"({"connected":false})");

    Pty new_device;
    tty.point("ttyUSB0", new_device.path());
    step();  // 5.5 s
    ASSERT_TRUE(mgr->is_connected());
    // The reopen at the monitor's 5.5 s wake is announced as up once more.
    EXPECT_EQ(link_states(*sink), (std::vector<bool>{true, false, true}));
}
