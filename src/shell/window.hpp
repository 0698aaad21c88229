// The GTK 3 + WebKitGTK window layer: the built application and what only the test executable
// may switch on.
#pragma once

#include "shell/shell.hpp"

#include <memory>
#include <string>

namespace shell {

// Lets a WebDriver session (WebKitWebDriver starts the test executable with "--automation")
// drive the window "main". Call before Builder::build. The program itself never calls it.
void allow_automation(bool allowed);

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
