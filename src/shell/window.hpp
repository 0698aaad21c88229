// The GTK 3 + WebKitGTK window layer: the built application. Its parts: page calls and their
// replies (page_calls.cpp, reply.*), window-state queries (window_queries.cpp), the web view
// (view.cpp), the window, the builder and the run (window.cpp); app_state.hpp holds what they
// share.
#pragma once

#include "shell/shell.hpp"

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
    // "http://127.0.0.1:<port>": the page's origin.
    std::string origin() const;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace shell
