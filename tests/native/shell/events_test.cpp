/*
 * Tests the event path from producers to the page. valid_event_name decides which names are
 * allowed, and ListenerRegistry maps an event and an optional target to listener ids. EventQueue
 * gathers events from any thread and tells the pusher when a drain must be scheduled.
 * dispatch_script turns a drained batch plus the registry into one call to the page's IPC
 * dispatcher under a nonce. The two threaded queue tests check that each batch asks for exactly
 * one drain and that every producer's order survives.
 */
#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using shell::EventQueue;
using shell::ListenerRegistry;
using shell::QueuedEvent;
using Json = nlohmann::json;

TEST(EventNames, Rules) {
    // Colons, hyphens, slashes and underscores are accepted; spaces, quotes, semicolons, newlines,
    // non-ASCII text and the empty string are not.
    for (const char* ok : {"serial:received", "serial:error", "a", "x-y/z_1"}) EXPECT_TRUE(shell::valid_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a'b", "a\"b", "事件", "a;b", "a\nb"}) EXPECT_FALSE(shell::valid_event_name(bad)) << bad;
}

TEST(ListenerRegistry, ReceiversByEventAndTarget) {
    ListenerRegistry r;
    auto any = r.add("serial:received");
    auto main = r.add("serial:received", "main");
    auto other = r.add("serial:received", "other");
    auto error = r.add("serial:error");

    using V = std::vector<std::uint64_t>;
    // With no target every listener of the event receives, in the order added. With a target, the
    // untargeted listeners receive plus those added for that exact target.
    EXPECT_EQ(r.receivers("serial:received", std::nullopt), (V{any, main, other}));  // emit to everyone
    EXPECT_EQ(r.receivers("serial:received", std::string("main")), (V{any, main}));
    EXPECT_EQ(r.receivers("serial:received", std::string("nobody")), (V{any}));
    EXPECT_EQ(r.receivers("serial:error", std::nullopt), (V{error}));
    EXPECT_TRUE(r.receivers("serial:gone", std::nullopt).empty());
}

TEST(ListenerRegistry, RemoveNeedsTheSameEventAndIdsAreNotReused) {
    ListenerRegistry r;
    auto a = r.add("e1");
    // remove needs both the event name and the id; a matching id under another event removes
    // nothing.
    EXPECT_FALSE(r.remove("e2", a));  // the id of another event's listener
    EXPECT_TRUE(r.remove("e1", a));
    EXPECT_FALSE(r.remove("e1", a));  // already gone
    auto b = r.add("e1");
    r.clear();  // a new document
    EXPECT_EQ(r.size(), 0u);
    auto c = r.add("e1");
    // clear empties the registry but does not restart the id counter, so c is greater than b and
    // the old id b can never match a new listener.
    EXPECT_GT(c, b);
    EXPECT_FALSE(r.remove("e1", b));  // a left-over unlisten cannot end the newer listener
    EXPECT_EQ(r.size(), 1u);
}

TEST(EventQueue, SchedulesOneDrainPerBatchAndKeepsOrderAcrossThreads) {
    EventQueue q;
    // push returns true only for the first event after construction or after a take, telling the
    // caller to schedule one drain; later pushes join that batch and return false.
    EXPECT_TRUE(q.push({"e", 0, std::nullopt}));
    EXPECT_FALSE(q.push({"e", 1, std::nullopt}));
    auto first = q.take();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].payload, 0);
    EXPECT_EQ(first[1].payload, 1);
    // A take with nothing pushed since the last one returns an empty batch.
    EXPECT_TRUE(q.take().empty());

    // Two producers and no drain meanwhile: only the first push of the batch schedules a drain,
    // whichever thread makes it, and each producer's events come out in its own order.
    constexpr int kEach = 2000;
    std::atomic<int> scheduled{0};
    auto produce = [&](const char* event) {
        for (int i = 0; i < kEach; ++i)
            if (q.push({event, i, std::nullopt})) ++scheduled;
    };
    std::thread p1(produce, "a");
    std::thread p2(produce, "b");
    p1.join();
    p2.join();
    // No take happened between the 4000 pushes, so exactly one of them returned true.
    EXPECT_EQ(scheduled.load(), 1);
    auto seen = q.take();
    ASSERT_EQ(seen.size(), 2u * kEach);
    int next_a = 0, next_b = 0;
    for (const auto& e : seen) {
        // The two producers interleave in any way, so order is checked per producer, each with its
        // own counter.
        int& next = e.event == "a" ? next_a : next_b;
        EXPECT_EQ(e.payload.get<int>(), next);
        ++next;
    }
}

// The main loop's side as the window layer runs it: a drain runs once for every push that asked
// for one, while two threads keep pushing. No event is left without a drain to come, no drain is
// asked for in vain, and each producer's events arrive in its own order across the drains.
TEST(EventQueue, EveryEventReachesADrainWhilePushesAndDrainsInterleave) {
    EventQueue q;
    constexpr int kEach = 5000;
    std::mutex m;
    std::condition_variable cv;
    // Incremented for each push that returned true, decremented as the loop runs a drain for it.
    int asked = 0;  // drains asked for and not yet run
    int producers_left = 2;

    auto produce = [&](const char* event) {
        for (int i = 0; i < kEach; ++i) {
            // A true return is recorded under m and wakes the loop.
            if (q.push({event, i, std::nullopt})) {
                std::lock_guard lock(m);
                ++asked;
                cv.notify_one();
            }
        }
        std::lock_guard lock(m);
        --producers_left;
        cv.notify_one();
    };

    std::vector<QueuedEvent> seen;
    int drains = 0, empty_drains = 0;
    std::thread loop([&] {
        std::unique_lock lock(m);
        for (;;) {
            // Wakes either for an owed drain or once both producers have finished.
            cv.wait(lock, [&] { return asked > 0 || producers_left == 0; });
            // The loop ends only when no drain is owed and both producers are done, so a request
            // still pending is served before leaving.
            if (asked == 0) break;
            --asked;
            // take runs with m released, so producers keep pushing and recording requests while a
            // drain is in progress.
            lock.unlock();
            auto batch = q.take();
            ++drains;
            if (batch.empty()) ++empty_drains;
            for (auto& e : batch) seen.push_back(std::move(e));
            lock.lock();
        }
    });
    std::thread p1(produce, "a");
    std::thread p2(produce, "b");
    p1.join();
    p2.join();
    loop.join();

    // A drain that finds nothing would mean a drain was requested for events an earlier drain had
    // already taken.
    EXPECT_EQ(empty_drains, 0) << "of " << drains << " drains";
    // Every pushed event must have been covered by a requested drain, leaving nothing behind.
    EXPECT_TRUE(q.take().empty()) << "events left with no drain to come";
    ASSERT_EQ(seen.size(), 2u * kEach);
    int next_a = 0, next_b = 0;
    for (const auto& e : seen) {
        int& next = e.event == "a" ? next_a : next_b;
        EXPECT_EQ(e.payload.get<int>(), next);
        ++next;
    }
}

// Checks that the script is the dispatch call head with the given nonce, then a JSON array, then
// ");", and returns that array parsed; a wrong head or tail fails the test.
Json batch_of(const std::string& script, const std::string& nonce) {
    const std::string head = "window.__QEBO_SHELL_IPC__&&window.__QEBO_SHELL_IPC__.dispatch(\"" + nonce + "\",";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
    EXPECT_EQ(script.substr(script.size() - 2), ");");
    return Json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

TEST(DispatchScript, CarriesEventsInOrderWithTheirReceiversOnly) {
    ListenerRegistry r;
    auto a = r.add("serial:received");
    auto m = r.add("serial:received", "main");
    std::deque<QueuedEvent> batch{
        {"serial:received", Json{{"bytes", {1, 2}}}, std::nullopt},
        {"nobody:listens", 1, std::nullopt},
        {"serial:received", Json{{"bytes", {3}}}, std::string("elsewhere")},
    };
    auto script = shell::dispatch_script(batch, r, "abc123");
    ASSERT_TRUE(script);
    auto items = batch_of(*script, "abc123");
    // The event nobody listens to is left out, so three queued events give two items.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["payload"]["bytes"], Json({1, 2}));
    EXPECT_EQ(items[0]["ids"], Json({a, m}));
    EXPECT_EQ(items[1]["payload"]["bytes"], Json({3}));
    // The event aimed at "elsewhere" goes only to the untargeted listener a, not to m.
    EXPECT_EQ(items[1]["ids"], Json({a}));

    std::deque<QueuedEvent> unheard{{"nobody:listens", 1, std::nullopt}};
    // A batch in which no event has a receiver yields no script at all.
    EXPECT_FALSE(shell::dispatch_script(unheard, r, "abc123"));
}

TEST(DispatchScript, TextThatCouldEndTheScriptStaysInsideTheString) {
    ListenerRegistry r;
    r.add("serial:error");
    // Holds a quote and parenthesis that would close the call, a line separator, a closing script
    // tag, non-ASCII text and a byte 0xff that is not valid UTF-8.
    std::string nasty = "\");alert(1);//\u2028</script>串口未连接: \xff";
    std::deque<QueuedEvent> batch{{"serial:error", Json{{"error", nasty}}, std::nullopt}};
    auto script = shell::dispatch_script(batch, r, "n");
    ASSERT_TRUE(script);
    // Every byte must be below 0x80, so all non-ASCII text is written as escapes.
    for (unsigned char c : *script) EXPECT_LT(c, 0x80) << "the script is ASCII only";
    auto items = batch_of(*script, "n");
    auto text = items[0]["payload"]["error"].get<std::string>();
    // The leading quote comes back as part of the parsed string, showing it was escaped inside the
    // JSON text rather than ending it.
    EXPECT_EQ(text.substr(0, 11), "\");alert(1)");
    EXPECT_NE(text.find("串口未连接: "), std::string::npos);
}

}  // namespace
