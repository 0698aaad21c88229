// The application context: everything the window shell needs before it opens a window. Built
// once from constants by `build_app_context` (on the context thread), then moved into the shell
// and never changed.
#pragma once

#include "context/asset_table.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A version by the rules of Semantic Versioning: "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty when there is none
    std::string build;        // build metadata, empty when there is none

    // Throws std::invalid_argument on a text that is not such a version.
    static SemVer parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// An absolute URL split into its parts (used for the development-server address).
struct Url {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;  // the scheme's default when the text names none
    std::string path;        // "/" when the text has none

    // Throws std::invalid_argument on a text that is not an absolute http(s) URL.
    static Url parse(std::string_view text);
    std::string to_string() const;
};

// The label of the program's one window. Commands, events and grants name it.
inline constexpr std::string_view kMainWindowLabel = "main";

struct WindowSettings {
    std::string label;
    std::string url;  // a path inside the application's own origin
    std::string title;
    double width = 800;
    double height = 600;
    bool maximized = false;

    // What the shell relies on (each is also its default).
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool use_https_scheme = false;  // the page's origin is plain http
    bool incognito = false;         // website data persists between runs
    bool javascript_enabled = true;

    // Left at the shell's defaults.
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool center = false;
    bool fullscreen = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool drag_drop_enabled = true;
    std::optional<std::string> background_color;
    std::optional<std::string> theme;
    std::optional<std::string> window_classname;
    std::optional<std::string> user_agent;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> proxy_url;
    std::optional<std::string> parent;
    std::optional<std::string> data_directory;
    std::optional<bool> devtools;
};

struct SecurityConfig {
    std::optional<std::string> csp;      // none: nothing is added to what is served
    bool global_script_interface = false;  // only the bridge's internal hooks are placed in the page
    bool isolation_page = false;
    bool local_file_protocol = false;
};

struct BuildConfig {
    std::string frontend_dist;  // the page folder whose files became the embedded assets
    Url dev_url;                // development server: parsed once, never loaded
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;

    const WindowSettings* window(std::string_view label) const;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Pixels of an icon: rows from the top down, four bytes per pixel (red, green, blue, alpha).
// Borrows constant data of the program.
struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The 32 x 32 default window icon compiled into the program (the 32-pixel image of its icon).
Icon default_window_icon();

enum class OriginKind { Local, Remote };

struct CommandGrant {
    OriginKind origin = OriginKind::Local;
    std::vector<std::string> windows;   // glob patterns over the calling window's label
    std::vector<std::string> webviews;  // glob patterns over the calling webview's label
    // No scope: no grant narrows what its command may touch.
};

// Glob match of a window label: "*" any run of characters, "?" one character, else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// Built-in shell commands that pages may call, "<area>:<operation>" -> grants.
class PermittedCommands {
public:
    struct Area {
        std::string name;                   // e.g. "event"
        std::vector<std::string> commands;  // full identifiers, e.g. "event:listen"
    };

    PermittedCommands() = default;
    // Grants `grant` for every command of every area.
    PermittedCommands(std::vector<Area> areas, const CommandGrant& grant);

    // True when `command` is on the list and one of its grants matches a caller in
    // `window_label` of the given origin kind.
    bool is_permitted(std::string_view window_label, std::string_view command,
                      OriginKind caller = OriginKind::Local) const;
    bool contains(std::string_view command) const;
    const std::vector<CommandGrant>* grants(std::string_view command) const;
    // Every permitted command, sorted.
    std::vector<std::string> list() const;
    const std::vector<Area>& areas() const { return areas_; }
    std::size_t size() const { return grants_.size(); }

private:
    std::vector<Area> areas_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> grants_;
};

// The identifiers of the events area, which the shell implements.
namespace commands {
inline constexpr std::string_view kListen = "event:listen";
inline constexpr std::string_view kUnlisten = "event:unlisten";
inline constexpr std::string_view kEmit = "event:emit";
inline constexpr std::string_view kEmitTo = "event:emit_to";
}  // namespace commands

// The list of permitted commands of this program: nine areas, 92 commands, each with one local
// grant for window "main".
PermittedCommands build_permitted_commands();

struct AppContext {
    AppConfig config;
    PackageInfo package;
    Icon default_window_icon;
    PermittedCommands permissions;
    AssetTable assets;
};

// Builds the context from constants and the given table. Throws if one of its fixed texts does
// not parse (which the program treats as a fatal start-up failure).
AppContext build_app_context(AssetTable assets);

}  // namespace app
