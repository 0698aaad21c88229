// The shell's built-in commands that this layer provides: the events area and the read-only
// application area. Window commands are answered by the window layer through `Host`.
#pragma once

#include "shell/events.hpp"
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {
struct AppContext;
}

namespace shell {

inline constexpr std::string_view kShellVersion = "1.0.0";

class Builtins {
public:
    struct Host {
        // Queues an event for the page (the same queue native emits use).
        std::function<void(QueuedEvent)> emit;
        // Window and webview commands; absent when the window layer does not provide `command`.
        std::function<std::optional<CommandResult>(std::string_view command, const nlohmann::json& args)> window;
    };

    // `context` and `listeners` must outlive this object; calls come on the main thread.
    Builtins(const app::AppContext& context, ListenerRegistry& listeners, Host host);

    // Runs an admitted built-in command. A command this shell does not provide rejects with
    // not_available_text().
    CommandResult call(std::string_view command, const nlohmann::json& args);

private:
    CommandResult events(std::string_view op, const nlohmann::json& args);
    std::optional<CommandResult> application(std::string_view op);

    const app::AppContext& context_;
    ListenerRegistry& listeners_;
    Host host_;
};

}  // namespace shell
