// Events from the native side to the page: the page's listeners as the shell knows them, and the
// one FIFO queue that carries emitted events to the main loop. No WebKit here.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Event names: letters, digits, '-', '/', ':' and '_', at least one character.
bool valid_event_name(std::string_view name);

// The listeners of the current document. Main thread only. Ids are never reused within a run,
// so an unlisten left over from an earlier document cannot end a newer listener.
class ListenerRegistry {
public:
    struct Listener {
        std::string event;
        std::string target;  // empty: listens to events for any target
    };

    std::uint64_t add(std::string event, std::string target = {});
    // False when no listener with this id listens to `event`.
    bool remove(std::string_view event, std::uint64_t id);
    // Listeners of `event` that receive it: all of them when `target` is absent (an emit to
    // everyone); else those listening for any target or for exactly `target`.
    std::vector<std::uint64_t> receivers(std::string_view event, const std::optional<std::string>& target) const;
    // A new document starts with no listeners.
    void clear() { listeners_.clear(); }
    std::size_t size() const { return listeners_.size(); }

private:
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

struct QueuedEvent {
    std::string event;
    nlohmann::json payload;
    std::optional<std::string> target;  // absent: to every listener
};

// Filled from any thread, emptied on the main loop; order of push is order of delivery.
class EventQueue {
public:
    // True when the queue was empty before, i.e. the caller must schedule a drain.
    bool push(QueuedEvent event);
    // Everything queued so far, oldest first; the next push schedules a new drain.
    std::deque<QueuedEvent> take();

private:
    std::mutex mutex_;
    std::deque<QueuedEvent> queue_;
    bool drain_pending_ = false;
};

// The script that hands a batch of events to the page's bridge, in order, each with the ids of
// its receivers; absent when no event of the batch has a receiver.
std::optional<std::string> dispatch_script(const std::deque<QueuedEvent>& batch, const ListenerRegistry& listeners,
                                           std::string_view nonce);

}  // namespace shell
