/*
 * Builds the fixed table of command names the page may call, grouped into nine areas. The table is
 * handed to PermittedCommands together with one CommandGrant naming the local origin and the main
 * window's label. Each command string is made by area() from an area name and an operation.
 * Nothing here is read at run time, so changing what the page may call means editing these lists.
 */
#include "context/app_context.hpp"

namespace app {

namespace {

// Prefixes each operation with the area name and a colon, so area("event", {"listen", "emit"})
// gives "event:listen" and "event:emit". Operations keep their listed order. The name is moved
// into the area first and then read from there for every prefix.
PermittedCommands::Area area(std::string name, std::initializer_list<const char*> operations) {
    PermittedCommands::Area a;
    a.name = std::move(name);
    for (const char* op : operations) a.commands.push_back(a.name + ":" + op);
    return a;
}

}  // namespace

PermittedCommands build_permitted_commands() {
    // Areas are pushed in alphabetical order of name (app, event, image, menu, path, resources,
    // tray, webview, window), 92 commands in all.
    std::vector<PermittedCommands::Area> areas;
    areas.push_back(area("app", {
                                    "name",
                                    "version",
                                    "identifier",
                                    "bundle_type",
                                    "shell_version",
                                    "supports_multiple_windows",
                                    "register_listener",
                                    "remove_listener",
                                }));
    areas.push_back(area("event", {"listen", "unlisten", "emit", "emit_to"}));
    areas.push_back(area("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
    // Menu has 22 operations, two of them ending in _for_macos. These are listed like any other
    // and get the same "menu:" prefix.
    areas.push_back(area("menu", {
                                     "new",
                                     "create_default",
                                     "get",
                                     "append",
                                     "prepend",
                                     "insert",
                                     "remove",
                                     "remove_at",
                                     "items",
                                     "popup",
                                     "text",
                                     "is_enabled",
                                     "is_checked",
                                     "set_text",
                                     "set_enabled",
                                     "set_checked",
                                     "set_accelerator",
                                     "set_icon",
                                     "set_as_app_menu",
                                     "set_as_window_menu",
                                     "set_as_help_menu_for_macos",
                                     "set_as_windows_menu_for_macos",
                                 }));
    areas.push_back(area("path", {
                                     "resolve_directory",
                                     "resolve",
                                     "join",
                                     "normalize",
                                     "dirname",
                                     "basename",
                                     "extname",
                                     "is_absolute",
                                 }));
    // A single command here, "resources:close".
    areas.push_back(area("resources", {"close"}));
    areas.push_back(area("tray", {
                                     "new",
                                     "get_by_id",
                                     "remove_by_id",
                                     "set_icon",
                                     "set_menu",
                                     "set_tooltip",
                                     "set_title",
                                     "set_visible",
                                     "set_icon_as_template",
                                     "set_icon_with_as_template",
                                     "set_show_menu_on_left_click",
                                     "set_temp_dir_path",
                                 }));
    // Four webview operations, toggle_devtools among them.
    areas.push_back(area("webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}));
    // Window has 28 operations: queries such as title, inner_size or is_focused, plus
    // toggle_maximize. No string here names a setter like set_title, so such a command is not
    // among these names.
    areas.push_back(area("window", {
                                       "get_all_windows",
                                       "title",
                                       "theme",
                                       "scale_factor",
                                       "inner_position",
                                       "outer_position",
                                       "inner_size",
                                       "outer_size",
                                       "cursor_position",
                                       "current_monitor",
                                       "primary_monitor",
                                       "available_monitors",
                                       "monitor_from_point",
                                       "is_maximized",
                                       "is_minimized",
                                       "is_fullscreen",
                                       "is_focused",
                                       "is_decorated",
                                       "is_resizable",
                                       "is_maximizable",
                                       "is_minimizable",
                                       "is_closable",
                                       "is_visible",
                                       "is_enabled",
                                       "is_always_on_top",
                                       "activity_name",
                                       "scene_identifier",
                                       "toggle_maximize",
                                   }));

    // One grant goes with all nine areas, with origin OriginKind::Local and, as its only window,
    // kMainWindowLabel copied into a string.
    CommandGrant grant;
    grant.origin = OriginKind::Local;
    grant.windows = {std::string(kMainWindowLabel)};
    return PermittedCommands(std::move(areas), grant);
}

}  // namespace app
