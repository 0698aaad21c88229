// The window "main" around the web view, the builder that makes the application from its context,
// and the run: the GTK loop, the setup hook before the window shows, stop signals, the exit.
#include "shell/app_state.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace shell {

namespace {

class RunningApp : public App {
public:
    explicit RunningApp(AppHandle h) : handle_(std::move(h)) {}
    AppHandle handle() const override { return handle_; }

private:
    AppHandle handle_;
};

// The context's icon becomes GTK's default window icon, which every window without an icon of
// its own shows (title bar, task switcher).
void apply_default_icon(const app::Icon& icon) {
    const std::size_t stride = std::size_t(icon.width) * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != stride * icon.height) return;
    // The pixels are constant data of the program: borrowed, never copied.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(stride));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<BuiltApp::State*>(self)->report(RunEventKind::WindowEvent, std::string(app::kMainWindowLabel),
                                                "close-requested");
    return FALSE;  // the window closes
}

void on_window_destroyed(GtkWidget*, gpointer self) {
    auto* s = static_cast<BuiltApp::State*>(self);
    s->window = nullptr;
    s->view = nullptr;
    s->report(RunEventKind::WindowEvent, std::string(app::kMainWindowLabel), "destroyed");
    // The last window is gone: the application exits.
    s->report(RunEventKind::ExitRequested);
    gtk_main_quit();
}

// The window is mapped only after the setup hook: a start-up failure there ends the program
// before any window shows.
gboolean start_running(gpointer data) {
    auto* self = static_cast<BuiltApp::State*>(data);
    self->create_window();
    RunningApp running(self->handle);
    self->setup(running);
    if (self->window && self->settings->visible) gtk_widget_show_all(self->window);
    self->report(RunEventKind::Ready);
    return G_SOURCE_REMOVE;
}

// Being asked to stop (a session ending, Ctrl+C) closes the window like the user does, so the
// run-event callback still sees the exit.
gboolean on_stop_signal(gpointer data) {
    auto* self = static_cast<BuiltApp::State*>(data);
    if (self->window)
        gtk_window_close(GTK_WINDOW(self->window));
    else
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void BuiltApp::State::create_window() {
    create_view();
    apply_default_icon(context.default_window_icon);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, settings->title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(settings->width), static_cast<int>(settings->height));
    gtk_window_set_decorated(w, settings->decorations);
    gtk_window_set_resizable(w, settings->resizable);
    gtk_window_set_deletable(w, settings->closable);
    gtk_window_set_accept_focus(w, settings->focusable);
    gtk_window_set_focus_on_map(w, settings->focus);
    if (settings->maximized) gtk_window_maximize(w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);

    webkit_web_view_load_uri(view, page_url().c_str());
}

std::string website_data_directory() { return std::string(g_get_user_data_dir()) + "/qebo-client"; }

BuiltApp::BuiltApp(std::unique_ptr<State> state) : state_(std::move(state)) {}
BuiltApp::~BuiltApp() = default;
AppHandle BuiltApp::handle() const { return state_->handle; }
std::string BuiltApp::origin() const { return state_->origin; }

Builder::Builder() : setup_([](App&) {}), router_([](Invocation&) { return false; }) {}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandRouter router) {
    router_ = std::move(router);
    return *this;
}

Builder& Builder::view(ViewOptions options) {
    view_ = options;
    return *this;
}

std::unique_ptr<BuiltApp> Builder::build(app::AppContext context) {
    if (!context.config.window(app::kMainWindowLabel)) throw BuildError("the configuration has no window \"main\"");
    if (!gtk_init_check(nullptr, nullptr)) throw BuildError("cannot open the display");

    auto state = std::make_unique<BuiltApp::State>(std::move(context));
    state->setup = setup_;
    state->router = router_;
    state->view_options = view_;
    state->settings = state->context.config.window(app::kMainWindowLabel);
    state->server = std::make_unique<app::AssetServer>(state->context.assets);
    try {
        state->server->start();
    } catch (const std::exception& e) {
        throw BuildError(std::string("cannot serve the page: ") + e.what());
    }
    state->origin = state->server->origin();
    state->admission = std::make_unique<Admission>(origin_of(state->origin + "/"), state->context.permissions,
                                                   std::string(app::kMainWindowLabel));
    BuiltApp::State* raw = state.get();
    state->builtins = std::make_unique<Builtins>(
        state->context, state->listeners,
        Builtins::Host{[raw](QueuedEvent e) { raw->queue_event(std::move(e)); },
                       [raw](std::string_view command, const Json& args) { return raw->window_command(command, args); }});
    return std::make_unique<BuiltApp>(std::move(state));
}

void run(std::unique_ptr<BuiltApp> app, RunEventCallback on_run_event) {
    // The application lives until the process ends.
    BuiltApp::State* s = &app.release()->state();
    s->on_run_event = std::move(on_run_event);
    // Every emit from now on goes to the page's queue. The sink is never destroyed.
    s->handle.set_sink(std::shared_ptr<EventSink>(std::shared_ptr<EventSink>{}, s));

    g_idle_add(start_running, s);
    g_unix_signal_add(SIGTERM, on_stop_signal, s);
    g_unix_signal_add(SIGINT, on_stop_signal, s);
    g_unix_signal_add(SIGHUP, on_stop_signal, s);
    gtk_main();

    s->report(RunEventKind::Exit);
    s->server->stop();
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace shell
