// The window layer's answers to the read-only "window:*" and "webview:*" commands and to
// "window:toggle_maximize", read from GTK on the main loop. Sizes are in physical pixels.
#include "shell/app_state.hpp"

namespace shell {

namespace {

Json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

}  // namespace

// Arguments are ignored and commands are matched top to bottom. A missing window gives an error
// result. An unmatched command gives nullopt, and so do window:outer_size before a GdkWindow
// exists and webview:webview_size without a view.
std::optional<CommandResult> BuiltApp::State::window_command(std::string_view command, const Json&) {
    if (!window) return unexpected("Command " + std::string(command) + ": the window is gone");
    GtkWindow* w = GTK_WINDOW(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    // Before the widget is realized there is no GdkWindow, so state stays 0 and the minimized,
    // fullscreen and always-on-top queries answer false.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    // GTK reports sizes in logical units, and each size answer multiplies them by this factor:
    // 800x600 at scale 2 becomes 1600x1200.
    int scale = gtk_widget_get_scale_factor(window);
    auto ok = [](Json v) { return std::optional<CommandResult>(std::move(v)); };

    // Only the main window's label is ever listed.
    if (command == "window:get_all_windows") return ok(Json::array({app::kMainWindowLabel}));
    if (command == "window:title") return ok(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (command == "window:is_maximized") return ok(bool(gtk_window_is_maximized(w)));
    if (command == "window:is_minimized") return ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "window:is_fullscreen") return ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "window:is_focused") return ok(bool(gtk_window_is_active(w)));
    if (command == "window:is_decorated") return ok(bool(gtk_window_get_decorated(w)));
    if (command == "window:is_resizable") return ok(bool(gtk_window_get_resizable(w)));
    // Both the setting and GTK resizability must hold, so a non-resizable window reports false
    // even when the settings allow maximizing.
    if (command == "window:is_maximizable") return ok(settings->maximizable && bool(gtk_window_get_resizable(w)));
    if (command == "window:is_minimizable") return ok(settings->minimizable);
    if (command == "window:is_closable") return ok(bool(gtk_window_get_deletable(w)));
    if (command == "window:is_visible") return ok(bool(gtk_widget_get_visible(window)));
    if (command == "window:is_enabled") return ok(bool(gtk_widget_get_sensitive(window)));
    if (command == "window:is_always_on_top") return ok((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "window:scale_factor") return ok(scale);
    if (command == "window:inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return ok(size_json(width * scale, height * scale));
    }
    if (command == "window:outer_size" && gdk) {
        GdkRectangle frame{};
        // Frame extents cover the window-manager frame as well, which is what separates outer_size
        // from inner_size.
        gdk_window_get_frame_extents(gdk, &frame);
        return ok(size_json(frame.width * scale, frame.height * scale));
    }
    // The only command here that changes the window; it flips whatever GTK currently reports and
    // answers null.
    if (command == "window:toggle_maximize") {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return ok(nullptr);
    }
    if (command == "webview:get_all_webviews")
        return ok(Json::array({{{"label", app::kMainWindowLabel}, {"windowLabel", app::kMainWindowLabel}}}));
    // The webview's size is its widget allocation, scaled like the window sizes.
    if (command == "webview:webview_size" && view) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &a);
        return ok(size_json(a.width * scale, a.height * scale));
    }
    return std::nullopt;
}

}  // namespace shell
