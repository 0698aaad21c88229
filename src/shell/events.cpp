/*
 * Keeps the page's listeners and the cross-thread event queue, and turns a drained batch into one
 * script call. Emitters push onto EventQueue from any thread. Only the push that finds no drain
 * pending returns true, so the caller schedules one drain per batch, and take hands the batch over
 * and clears that flag. dispatch_script then asks ListenerRegistry for each event's receivers and
 * writes the call to the bridge's dispatch.
 */
#include "shell/events.hpp"

#include "shell/page_message.hpp"

#include <glib.h>

#include <cstdio>

namespace shell {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    // Bytes are read as unsigned, so each byte of a non-ASCII UTF-8 character fails the test and
    // such names are refused.
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::uint64_t ListenerRegistry::add(std::string event, std::string target) {
    auto id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), std::move(target)});
    return id;
}

bool ListenerRegistry::remove(std::string_view event, std::uint64_t id) {
    auto it = listeners_.find(id);
    // The event must match as well: an id paired with another event's name leaves the listener in
    // place and returns false.
    if (it == listeners_.end() || it->second.event != event) return false;
    listeners_.erase(it);
    return true;
}

std::vector<std::uint64_t> ListenerRegistry::receivers(std::string_view event,
                                                       const std::optional<std::string>& target) const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, l] : listeners_) {
        if (l.event != event) continue;
        if (target && !l.target.empty() && l.target != *target) continue;
        ids.push_back(id);
    }
    return ids;
}

bool EventQueue::push(QueuedEvent event) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    // For example: push A returns true and a drain is scheduled, push B returns false, take yields
    // [A, B] and clears the flag, and the next push returns true again.
    if (drain_pending_) return false;
    drain_pending_ = true;
    return true;
}

std::deque<QueuedEvent> EventQueue::take() {
    std::lock_guard lock(mutex_);
    drain_pending_ = false;
    return std::exchange(queue_, {});
}

std::optional<std::string> dispatch_script(const std::deque<QueuedEvent>& batch, const ListenerRegistry& listeners,
                                           std::string_view nonce) {
    auto items = nlohmann::json::array();
    for (const auto& e : batch) {
        auto ids = listeners.receivers(e.event, e.target);
        // Events nobody listens to are skipped before the nesting check, so they are never warned
        // about.
        if (ids.empty()) continue;
        // Writing the payload out follows its nesting by recursion: one past the bound (a
        // page's emit carries whatever the page gave) is dropped, and said so, not written.
        if (!nests_within(e.payload)) {
            g_warning("event %s dropped: its payload nests deeper than %zu levels", e.event.c_str(), kMaxNesting);
            continue;
        }
        items.push_back({{"event", e.event}, {"payload", e.payload}, {"ids", ids}});
    }
    if (items.empty()) return std::nullopt;
    // ASCII-only JSON is a valid script expression as it stands.
    std::string script = "window.__QEBO_SHELL_IPC__&&window.__QEBO_SHELL_IPC__.dispatch(";
    script += nlohmann::json(std::string(nonce)).dump();
    script += ",";
    // The third argument forces ASCII escapes and the replace handler substitutes invalid UTF-8,
    // so malformed text in a payload does not make dump throw.
    script += items.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    script += ");";
    return script;
}

}  // namespace shell
