// Who may call what: the caller check, the split between the shell's built-in commands and the
// program's own commands, and the permitted-command lookup for built-in ones. No WebKit here.
#pragma once

#include "context/app_context.hpp"

#include <array>
#include <string>
#include <string_view>


namespace shell {

// Areas of the shell's built-in commands. A built-in command is named "<area>:<operation>";
// every other name is one of the program's own commands and goes to the command router.
inline constexpr std::array<std::string_view, 9> kBuiltinAreas = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

bool is_builtin_command(std::string_view name);

// "scheme://host:port" of an absolute http(s) URI, the port always written out and scheme and
// host in lower case; empty when `uri` is not such a URI.
std::string origin_of(std::string_view uri);

// The page that sent a call, as the window layer sees it.
struct Caller {
    std::string window_label;
    std::string origin;      // origin of the top-level document of the calling web view
    bool top_level = false;  // the call came from the bridge of that top-level document
};

enum class Route { Refused, Builtin, Own };

struct Decision {
    Route route = Route::Refused;
    std::string refusal;  // the rejection text when route == Refused
};

// Texts the page receives.
std::string not_found_text(std::string_view command);          // own command nobody took
std::string not_permitted_text(std::string_view command, std::string_view window_label);
std::string not_available_text(std::string_view command);      // permitted, not built here
std::string foreign_caller_text(std::string_view command);

class Admission {
public:
    // `own_origin` as origin_of() writes it; `permitted` must outlive the admission.
    Admission(std::string own_origin, const app::PermittedCommands& permitted, std::string window_label = std::string(app::kMainWindowLabel));

    // Only the top-level document of our own origin in our window may call anything. Its
    // built-in commands must be on the permitted list; its own commands always go to the router.
    Decision decide(std::string_view command, const Caller& caller) const;
    // The same caller rule for event delivery.
    bool caller_admitted(const Caller& caller) const;

    const std::string& own_origin() const { return own_origin_; }

private:
    std::string own_origin_;
    const app::PermittedCommands* permitted_;
    std::string window_label_;
};

}  // namespace shell
