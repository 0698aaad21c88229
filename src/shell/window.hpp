// The GTK 3 + WebKitGTK window layer: the built application. Its parts: page calls and their
// replies (page_calls.cpp, reply.*), window-state queries (window_queries.cpp), the web view
// (view.cpp), the window, the builder and the run (window.cpp); app_state.hpp holds what they
// share.
#pragma once

#include "shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace shell {

// Where the web view keeps local storage, IndexedDB, the service worker and its caches:
// "<user data dir>/qebo-client" ($XDG_DATA_HOME, by default ~/.local/share); the caches in its
// "cache" folder.
std::string website_data_directory();

class BuiltApp {
public:
    struct State;
    explicit BuiltApp(std::unique_ptr<State> state);
    ~BuiltApp();
    BuiltApp(const BuiltApp&) = delete;
    BuiltApp& operator=(const BuiltApp&) = delete;

    AppHandle handle() const;
    // "http://127.0.0.1:<port>": the page's origin (empty when forwarded).
    std::string origin() const;
    // The port the page is served on, and the one it is usually served on: they differ when
    // another program held the usual one at the start.
    std::uint16_t port() const;
    std::uint16_t usual_port() const;
    // Another run of the program is open in this session: this start only brings its window to
    // the front (`run` does that, then ends with 0). Nothing was served or set up.
    bool forwarded() const;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace shell
