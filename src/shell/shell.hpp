// Our small webview window-shell layer: the types the program's own code meets.
//
// Threads: the builder, `run`, the setup hook, the command router and the run-event callback
// all live on the main (GTK) thread. An AppHandle and an Invocation may be used from any thread;
// everything they do that touches WebKit is queued to the main loop.
#pragma once

#include "shell/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace app {
struct AppContext;
}

namespace shell {

using Json = nlohmann::json;

// The answer to one page call: the command's JSON result, or the text its promise rejects with.
using CommandResult = Expected<Json, std::string>;

// Where emitted events go. The window layer queues them for the page; tests record them.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread. Delivery to the page keeps the order of the calls.
    virtual void emit(const std::string& event, const Json& payload) = 0;
};

// Copyable handle to the running application: emit events to every page listener and look up
// shared state by type. Safe to copy to and use from any thread.
class AppHandle {
public:
    AppHandle() : core_(std::make_shared<Core>()) {}
    explicit AppHandle(std::shared_ptr<EventSink> sink) : AppHandle() { core_->sink = std::move(sink); }

    void emit(const std::string& event, const Json& payload) const {
        std::shared_ptr<EventSink> sink;
        {
            std::lock_guard lock(core_->mutex);
            sink = core_->sink;
        }
        if (sink) sink->emit(event, payload);
    }

    // Registers `value` as the shared state of type T. Returns false (and keeps the old value)
    // when a value of that type is registered already.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        std::lock_guard lock(core_->mutex);
        return core_->states.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
            .second;
    }

    // The shared state of type T, or nullptr when none is registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(core_->mutex);
        auto it = core_->states.find(std::type_index(typeid(T)));
        if (it == core_->states.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    void set_sink(std::shared_ptr<EventSink> sink) const {
        std::lock_guard lock(core_->mutex);
        core_->sink = std::move(sink);
    }

private:
    struct Core {
        std::mutex mutex;
        std::shared_ptr<EventSink> sink;
        std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    };
    std::shared_ptr<Core> core_;
};

// One command call from the page. Move-only; answered exactly once: a second answer is ignored,
// and an invocation dropped unanswered rejects itself so the page's promise never hangs.
class Invocation {
public:
    using Responder = std::function<void(CommandResult)>;

    Invocation(std::string command, Json args, std::string window_label, std::string origin, Responder responder)
        : command_(std::move(command)),
          args_(std::move(args)),
          window_label_(std::move(window_label)),
          origin_(std::move(origin)),
          responder_(std::move(responder)) {}
    // A moved-from invocation is answered: it never answers nor rejects, also not when it is
    // destroyed. The standard leaves a moved-from std::function in an unspecified state (some
    // libraries keep a copy of the target), so it is emptied here.
    Invocation(Invocation&& other) noexcept
        : command_(std::move(other.command_)),
          args_(std::move(other.args_)),
          window_label_(std::move(other.window_label_)),
          origin_(std::move(other.origin_)),
          responder_(std::move(other.responder_)) {
        other.responder_ = nullptr;
    }
    Invocation& operator=(Invocation&& other) noexcept {
        if (this != &other) {
            drop();
            command_ = std::move(other.command_);
            args_ = std::move(other.args_);
            window_label_ = std::move(other.window_label_);
            origin_ = std::move(other.origin_);
            responder_ = std::move(other.responder_);
            other.responder_ = nullptr;
        }
        return *this;
    }
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    ~Invocation() { drop(); }

    const std::string& command() const { return command_; }
    const Json& args() const { return args_; }
    const std::string& window_label() const { return window_label_; }
    const std::string& origin() const { return origin_; }
    bool answered() const { return !responder_; }

    void resolve(Json value) { answer(std::move(value)); }
    void reject(std::string text) { answer(unexpected(std::move(text))); }

private:
    void answer(CommandResult result) {
        if (!responder_) return;
        auto responder = std::move(responder_);
        responder_ = nullptr;
        responder(std::move(result));
    }
    void drop() {
        if (responder_) reject("command " + command_ + " ended without an answer");
    }

    std::string command_;
    Json args_;
    std::string window_label_;
    std::string origin_;
    Responder responder_;
};

enum class RunEventKind { Ready, WindowEvent, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    std::string window_label;  // for window events
    std::string detail;        // e.g. "close-requested", "destroyed"
};

// The application as the setup hook sees it.
class App {
public:
    virtual ~App() = default;
    virtual AppHandle handle() const = 0;
};

using SetupHook = std::function<void(App&)>;
// Returns true when the command was taken (the router then owns the invocation and moves it
// out); false leaves it with the shell, which rejects it with "Command <name> not found".
using CommandRouter = std::function<bool(Invocation&)>;
using RunEventCallback = std::function<void(const AppHandle&, const RunEvent&)>;

struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class BuiltApp;  // defined by the window layer

// How the web view of "main" is made.
struct ViewOptions {
    // Lets a WebDriver session (WebKitWebDriver starts the test executable with "--automation")
    // drive the view. Only the test executable sets it.
    bool automation = false;
    // The usual port of the page's origin; 0 is the program's own (AssetServer::kDefaultPort).
    // Only the test executable sets another, so a test can hold it without meeting other runs.
    std::uint16_t origin_port = 0;
};

class Builder {
public:
    Builder();  // defaults: a setup hook that does nothing, a router that takes nothing
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandRouter router);
    Builder& view(ViewOptions options);
    // Builds the application from the context; throws BuildError.
    std::unique_ptr<BuiltApp> build(app::AppContext context);

private:
    SetupHook setup_;
    CommandRouter router_;
    ViewOptions view_;
};

// Runs the GTK event loop on the calling (main) thread; ends the process when the loop ends.
[[noreturn]] void run(std::unique_ptr<BuiltApp> app, RunEventCallback on_run_event);

}  // namespace shell
