// The window "main" around the web view, the builder that makes the application from its context,
// and the run: the GTK loop, the setup hook before the window shows, stop signals, the exit.
#include "shell/app_state.hpp"
#include "shell/rendering_env.hpp"
#include "shell/reply.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace shell {

namespace {

// How long a requested close may take before the window is closed by force, and how long the
// loop may run on after that before the run is finished without it: a stopped program is gone
// within a second and a half of the signal, whatever its window was doing.
constexpr guint kCloseBoundMs = 1000;
constexpr guint kQuitBoundMs = 500;
// How long the exit waits for the page's server to end its thread. A server still busy after
// that (a client that keeps it reading) ends with the process.
constexpr std::chrono::milliseconds kServerStopBound{1000};

class RunningApp : public App {
public:
    explicit RunningApp(AppHandle h) : handle_(std::move(h)) {}
    AppHandle handle() const override { return handle_; }

private:
    AppHandle handle_;
};

// The context's icon becomes GTK's default window icon, which every window without an icon of
// its own shows (title bar, task switcher): the fallback for a theme without ours.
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

// The end of every run: the exit event, then the process ends. Once only, whichever path gets
// here first.
[[noreturn]] void finish(BuiltApp::State* self) {
    // A worker may still answer a page call (a write that waits for the link): nothing of it
    // reaches WebKit now, nor on the worker's thread.
    stop_replies();
    static bool finishing = false;
    if (!finishing) {
        finishing = true;
        self->report(RunEventKind::Exit);
        if (!self->server->stop(kServerStopBound))
            g_warning("the page's server did not end within %lld ms; exiting without it",
                      static_cast<long long>(kServerStopBound.count()));
        g_message("exit with code 0");
    }
    std::fflush(nullptr);
    _exit(0);
}

// Set once the window has been closed by force: the loop was told to quit, and should it still
// be running this long after (a nested loop that the quit ended instead of ours), the run is
// finished from here.
gboolean on_quit_overdue(gpointer data) { finish(static_cast<BuiltApp::State*>(data)); }

// The window did not close on request within the bound (the close goes through the delete
// event, which GTK drops while another window holds a grab: an open context menu or pop-up):
// it is destroyed as it is, and the loop quits.
gboolean close_by_force(gpointer data) {
    auto* self = static_cast<BuiltApp::State*>(data);
    self->stop_timer = 0;
    if (self->window) {
        self->report(RunEventKind::WindowEvent, std::string(app::kMainWindowLabel), "close-requested");
        gtk_widget_destroy(self->window);  // "destroy" reports, asks for the exit and quits
    } else {
        gtk_main_quit();
    }
    g_timeout_add(kQuitBoundMs, on_quit_overdue, self);
    return G_SOURCE_REMOVE;
}

// Being asked to stop (a session ending, Ctrl+C) closes the window like the user does, so the
// run-event callback still sees the exit. A close that has not ended the window within the bound,
// or a second request, closes it by force.
gboolean on_stop_signal(gpointer data) {
    auto* self = static_cast<BuiltApp::State*>(data);
    if (self->stop_requested) {
        if (self->stop_timer) g_source_remove(self->stop_timer);
        close_by_force(self);
        return G_SOURCE_CONTINUE;
    }
    self->stop_requested = true;
    if (self->window && gtk_widget_get_realized(self->window))
        gtk_window_close(GTK_WINDOW(self->window));  // GTK ignores this for a window not yet realized
    else if (self->window)
        gtk_widget_destroy(self->window);
    else
        gtk_main_quit();
    self->stop_timer = g_timeout_add(kCloseBoundMs, close_by_force, self);
    return G_SOURCE_CONTINUE;
}

// Another start of the program in this session asked for the window: it comes to the front,
// from the task bar or from under other windows. (The first activation is this run's own and
// has no window yet: the window shows once the setup hook has run.)
void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<BuiltApp::State*>(data);
    if (!self->window) return;
    g_message("another start of the program: its window is brought to the front");
    gtk_window_present(GTK_WINDOW(self->window));
}

// The application by the configuration's identifier on the session bus, so the program runs
// once per user and its page's origin (and what it stores) stays one. Without a session bus
// GLib registers it as a plain local application, and every start runs as its own.
GtkApplication* register_application(const std::string& id, bool& remote) {
    remote = false;
    if (!g_application_id_is_valid(id.c_str())) {
        g_warning("the identifier \"%s\" is no application id: the program runs without one", id.c_str());
        return nullptr;
    }
    GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        g_warning("the application %s could not register (%s): this start runs as its own", id.c_str(),
                  error ? error->message : "no reason given");
        g_clear_error(&error);
        g_object_unref(application);
        return nullptr;
    }
    remote = g_application_get_is_remote(G_APPLICATION(application));
    if (!remote && !g_application_get_dbus_connection(G_APPLICATION(application)))
        g_message("no session bus: this start runs as its own, not as the one run of the session");
    return application;
}

// A theme that has our icon by the identifier gives it in every size the desktop asks for.
void apply_theme_icon(GtkWindow* window, const std::string& id) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme || !gtk_icon_theme_has_icon(theme, id.c_str())) return;
    gtk_window_set_icon_name(window, id.c_str());
}

}  // namespace

void BuiltApp::State::create_window() {
    create_view();
    apply_default_icon(context.default_window_icon);
    if (application) {
        window = gtk_application_window_new(application);
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    } else {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    }
    GtkWindow* w = GTK_WINDOW(window);
    apply_theme_icon(w, context.config.identifier);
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
std::uint16_t BuiltApp::port() const { return state_->server ? state_->server->port() : 0; }
std::uint16_t BuiltApp::usual_port() const { return state_->usual_port; }
bool BuiltApp::forwarded() const { return state_->forwarded; }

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
    // GTK and WebKit read their drawing paths from the environment once, GTK here.
    apply_rendering_environment();
    // The window's class on X11 (WM_CLASS) and its application id are the identifier, which
    // is also the name of the desktop entry: desktops match the window to it either way.
    const std::string id = context.config.identifier;
    g_set_prgname(id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) throw BuildError("cannot open the display");
    // After GTK's start, which sets the class from the program's name with a capital first.
    gdk_set_program_class(id.c_str());

    auto state = std::make_unique<BuiltApp::State>(std::move(context));
    state->setup = setup_;
    state->router = router_;
    state->view_options = view_;
    state->settings = state->context.config.window(app::kMainWindowLabel);
    state->application = register_application(id, state->forwarded);
    // A start that only hands over to the running one serves nothing: the usual port is that
    // run's.
    if (state->forwarded) return std::make_unique<BuiltApp>(std::move(state));

    state->usual_port = view_.origin_port ? view_.origin_port : app::AssetServer::kDefaultPort;
    state->server = std::make_unique<app::AssetServerThread>(state->context.assets);
    try {
        state->server->start(state->usual_port);
    } catch (const std::exception& e) {
        throw BuildError(std::string("cannot serve the page: ") + e.what());
    }
    state->origin = state->server->origin();
    if (state->server->port() != state->usual_port)
        g_warning("the usual port %u of the page's origin is held by another program: the page is served on port %u "
                  "this time, and what it stored under http://127.0.0.1:%u (login, local tables, queued changes) is "
                  "out of view until that port is free again; nothing of it is deleted",
                  unsigned(state->usual_port), unsigned(state->server->port()), unsigned(state->usual_port));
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
    if (s->forwarded) {
        // The running one brings its window to the front; the call is on the bus before this
        // process ends.
        g_message("another run of the program is open in this session: its window is brought to the front, "
                  "and this start ends");
        g_application_activate(G_APPLICATION(s->application));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(s->application)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_message("exit with code 0");
        std::fflush(nullptr);
        _exit(0);
    }
    if (s->application) g_signal_connect(s->application, "activate", G_CALLBACK(on_activate), s);
    s->on_run_event = std::move(on_run_event);
    // Every emit from now on goes to the page's queue. The sink is never destroyed.
    s->handle.set_sink(std::shared_ptr<EventSink>(std::shared_ptr<EventSink>{}, s));

    g_idle_add(start_running, s);
    g_unix_signal_add(SIGTERM, on_stop_signal, s);
    g_unix_signal_add(SIGINT, on_stop_signal, s);
    g_unix_signal_add(SIGHUP, on_stop_signal, s);
    gtk_main();
    finish(s);
}

}  // namespace shell
