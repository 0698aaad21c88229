#include "shell/window.hpp"

#include "context/app_context.hpp"
#include "context/asset_server.hpp"
#include "shell/admission.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtins.hpp"
#include "shell/events.hpp"
#include "shell/recovery.hpp"
#include "shell/navigation.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace shell {

namespace {

std::atomic<bool> g_automation{false};

constexpr const char* kMainLabel = "main";

// What the window shows once the page's process has died too often to load it again.
constexpr const char* kCrashText = "页面多次意外退出，已停止重新加载。请关闭程序后重新打开。";

// The page's answer to one call, delivered on the main loop whatever thread answered.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;

    ~PendingReply() {
        // Only reached unanswered if an answer never came; release on the main loop.
        if (!reply && !js) return;
        auto* r = reply;
        auto* j = js;
        g_main_context_invoke(
            nullptr,
            +[](gpointer data) -> gboolean {
                auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
                if (pair->first) webkit_script_message_reply_unref(pair->first);
                if (pair->second) g_object_unref(pair->second);
                delete pair;
                return G_SOURCE_REMOVE;
            },
            new std::pair<WebKitScriptMessageReply*, JSCContext*>(r, j));
    }
};

struct ReplyTask {
    std::shared_ptr<PendingReply> pending;
    bool ok;
    std::string text;  // JSON of the result, or the rejection text
};

gboolean deliver_reply(gpointer data) {
    std::unique_ptr<ReplyTask> task(static_cast<ReplyTask*>(data));
    auto& p = *task->pending;
    if (p.reply) {
        if (task->ok) {
            JSCValue* value = jsc_value_new_string(p.js, task->text.c_str());
            webkit_script_message_reply_return_value(p.reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(p.reply, task->text.c_str());
        }
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.js);
        p.reply = nullptr;
        p.js = nullptr;
    }
    return G_SOURCE_REMOVE;
}

Invocation::Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(js));
    return [pending](bool ok, Json value) {
        std::string text;
        if (ok)
            text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        else
            text = value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
        g_main_context_invoke(nullptr, deliver_reply, new ReplyTask{pending, ok, std::move(text)});
    };
}

}  // namespace

// Everything the running application holds. Lives until the process ends.
struct BuiltApp::State : EventSink {
    app::AppContext context;
    SetupHook setup;
    CommandRouter router;
    RunEventCallback on_run_event;
    AppHandle handle;
    std::unique_ptr<app::AssetServer> server;
    std::string origin;
    std::string nonce = make_nonce();
    std::unique_ptr<Admission> admission;
    ListenerRegistry listeners;
    EventQueue queue;
    std::unique_ptr<Builtins> builtins;
    const app::WindowSettings* settings = nullptr;
    bool automation = false;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    ReloadBudget reloads;

    State(app::AppContext ctx) : context(std::move(ctx)) {}

    // EventSink: any thread.
    void emit(const std::string& event, const Json& payload) override { queue_event({event, payload, std::nullopt}); }

    void queue_event(QueuedEvent e) {
        if (queue.push(std::move(e))) g_idle_add(&State::drain, this);
    }

    static gboolean drain(gpointer data) {
        auto* self = static_cast<State*>(data);
        auto batch = self->queue.take();
        if (!self->view) return G_SOURCE_REMOVE;
        if (auto script = dispatch_script(batch, self->listeners, self->nonce))
            webkit_web_view_evaluate_javascript(self->view, script->c_str(), static_cast<gssize>(script->size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
    }

    void report(RunEventKind kind, std::string label = {}, std::string detail = {}) {
        if (on_run_event) on_run_event(handle, RunEvent{kind, std::move(label), std::move(detail)});
    }

    std::string page_url() const {
        std::string path = settings->url;
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        return origin + "/" + path;
    }

    std::optional<BuiltinResult> window_command(std::string_view command, const Json& args);
    void create_window();
    void show_crash_text();
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
};

namespace {

class RunningApp : public App {
public:
    explicit RunningApp(AppHandle h) : handle_(std::move(h)) {}
    AppHandle handle() const override { return handle_; }

private:
    AppHandle handle_;
};

Json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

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

}  // namespace

std::optional<BuiltinResult> BuiltApp::State::window_command(std::string_view command, const Json&) {
    if (!window) return BuiltinResult::failure("Command " + std::string(command) + ": the window is gone");
    GtkWindow* w = GTK_WINDOW(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int scale = gtk_widget_get_scale_factor(window);
    auto ok = [](Json v) { return std::optional<BuiltinResult>(BuiltinResult::success(std::move(v))); };

    if (command == "window:get_all_windows") return ok(Json::array({kMainLabel}));
    if (command == "window:title") return ok(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (command == "window:is_maximized") return ok(bool(gtk_window_is_maximized(w)));
    if (command == "window:is_minimized") return ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "window:is_fullscreen") return ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "window:is_focused") return ok(bool(gtk_window_is_active(w)));
    if (command == "window:is_decorated") return ok(bool(gtk_window_get_decorated(w)));
    if (command == "window:is_resizable") return ok(bool(gtk_window_get_resizable(w)));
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
        gdk_window_get_frame_extents(gdk, &frame);
        return ok(size_json(frame.width * scale, frame.height * scale));
    }
    if (command == "window:toggle_maximize") {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return ok(nullptr);
    }
    if (command == "webview:get_all_webviews")
        return ok(Json::array({{{"label", kMainLabel}, {"windowLabel", kMainLabel}}}));
    if (command == "webview:webview_size" && view) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &a);
        return ok(size_json(a.width * scale, a.height * scale));
    }
    return std::nullopt;
}

void BuiltApp::State::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto refuse = [&](const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); };
    if (!jsc_value_is_string(value)) return refuse("Malformed shell message");
    char* raw = jsc_value_to_string(value);
    Json message = Json::parse(raw, raw + std::strlen(raw), nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string())
        return refuse("Malformed shell message");
    std::string command = message["command"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();

    Caller caller;
    caller.window_label = kMainLabel;
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    caller.origin = uri ? origin_of(uri) : std::string();
    caller.top_level = message.contains("secret") && message["secret"].is_string() &&
                       message["secret"].get<std::string>() == nonce;

    Decision decision = admission->decide(command, caller);
    switch (decision.route) {
    case Route::Refused:
        return refuse(decision.refusal);
    case Route::Builtin: {
        BuiltinResult r = builtins->call(command, args);
        if (r.ok) {
            std::string text = r.value.dump(-1, ' ', false, Json::error_handler_t::replace);
            JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
        } else {
            refuse(r.value.is_string() ? r.value.get<std::string>() : r.value.dump());
        }
        return;
    }
    case Route::Own: {
        Invocation invocation(command, std::move(args), caller.window_label, caller.origin,
                              make_responder(reply, jsc_value_get_context(value)));
        bool taken = false;
        try {
            taken = router && router(invocation);
        } catch (const std::exception& e) {
            invocation.reject("Command " + command + " failed: " + e.what());
            return;
        }
        if (!taken) invocation.reject(not_found_text(command));
        return;
    }
    }
}

namespace {

// A new document starts without listeners; events for the old one are dropped.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<BuiltApp::State*>(self)->listeners.clear();
}

// The main frame stays on our origin: no frame loads a local file or a scheme other than the
// web's, and the main frame shows no document of another origin (WebKit does not say at the
// navigation which frame it is for; the answer's decision does). A refused navigation leaves
// the page as it was.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    const std::string& own = static_cast<BuiltApp::State*>(self)->admission->own_origin();
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (may_start_loading(uri ? uri : "", own)) return FALSE;  // WebKit's own handling
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // One window: links that ask for another one open nowhere.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        if (may_show_in_main_frame(uri ? uri : "", own)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// A web process that dies would leave staff with an empty window: load the page again, but
// only a few times in a row, so a page that keeps crashing its process ends on a plain text
// instead of a reload loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* s = static_cast<BuiltApp::State*>(self);
    s->listeners.clear();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (s->reloads.take(std::chrono::steady_clock::now())) {
        // Back on the screen it showed (the view keeps the page's last address, route included).
        const char* shown = webkit_web_view_get_uri(view);
        std::string address = address_after_crash(shown ? shown : "", s->admission->own_origin(), s->page_url());
        webkit_web_view_load_uri(view, address.c_str());
        return;
    }
    // The view is replaced once WebKit has finished telling about its process.
    g_idle_add(+[](gpointer data) -> gboolean {
        static_cast<BuiltApp::State*>(data)->show_crash_text();
        return G_SOURCE_REMOVE;
    }, s);
}

// Files dragged onto the window are the shell's to handle: the page takes files only through
// its file picker, and WebKit would otherwise open a dropped file in place of the page. Drags
// that carry addresses are refused unless they started inside the page itself.
bool is_outside_address_drag(GtkWidget* view, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) == view) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!is_outside_address_drag(view, context)) return FALSE;
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!is_outside_address_drag(view, context)) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

}  // namespace

void BuiltApp::State::show_crash_text() {
    if (!window) return;
    if (view) {
        gtk_widget_destroy(GTK_WIDGET(view));
        view = nullptr;
    }
    GtkWidget* label = gtk_label_new(kCrashText);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_widget_show(label);
}

void BuiltApp::State::create_window() {
    std::string data_dir = website_data_directory();
    // The service worker's Cache Storage lives under the cache directory, and the page relies on
    // it between runs like on local storage: keep it with the rest of the website data.
    std::string cache_dir = data_dir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "qebo-client");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                                  return static_cast<State*>(s)->view;
                                              }),
                                              self);
                         }),
                         this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(),
                                                                            nullptr);
    g_signal_connect(content, "script-message-with-reply-received::qebo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<State*>(self)->on_message(value, reply);
                         return TRUE;
                     }),
                     this);
    std::string source = bridge_script(nonce, origin);
    const std::string allow = "http://127.0.0.1/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(web_settings, settings->javascript_enabled);
    webkit_settings_set_enable_developer_extras(web_settings, settings->devtools.value_or(false));
    // The page is flat 2-D with a few short transitions, and the venues' machines often have no
    // usable GPU. Measured on a software display (bench/real-window.mjs): with accelerated
    // compositing the web process rasterises and composites through the software GL driver,
    // which answered clicks slowest, used the most CPU on an idle floor, stalled transitions and
    // could crash in its GPU painting worker; painting on the CPU without compositing answered
    // fastest and used the least CPU. Never touching GL is as safe on a real GPU.
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "settings", web_settings, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    g_object_unref(web_context);

    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    // The page (or a WebDriver session) asked to close its window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* s = static_cast<State*>(self);
                         if (s->window) gtk_widget_destroy(s->window);
                     }),
                     this);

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

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<State*>(self)->report(RunEventKind::WindowEvent, kMainLabel, "close-requested");
                         return FALSE;  // the window closes
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* s = static_cast<State*>(self);
                         s->window = nullptr;
                         s->view = nullptr;
                         s->report(RunEventKind::WindowEvent, kMainLabel, "destroyed");
                         // The last window is gone: the application exits.
                         s->report(RunEventKind::ExitRequested);
                         gtk_main_quit();
                     }),
                     this);

    webkit_web_view_load_uri(view, page_url().c_str());
}

void allow_automation(bool allowed) { g_automation = allowed; }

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

std::unique_ptr<BuiltApp> Builder::build(app::AppContext context) {
    if (!context.config.window(kMainLabel)) throw BuildError("the configuration has no window \"main\"");
    if (!gtk_init_check(nullptr, nullptr)) throw BuildError("cannot open the display");

    auto state = std::make_unique<BuiltApp::State>(std::move(context));
    state->setup = setup_;
    state->router = router_;
    state->automation = g_automation;
    state->settings = state->context.config.window(kMainLabel);
    state->server = std::make_unique<app::AssetServer>(state->context.assets);
    try {
        state->server->start();
    } catch (const std::exception& e) {
        throw BuildError(std::string("cannot serve the page: ") + e.what());
    }
    state->origin = state->server->origin();
    state->admission = std::make_unique<Admission>(origin_of(state->origin + "/"), state->context.permissions, kMainLabel);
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

    g_idle_add(+[](gpointer data) -> gboolean {
        auto* self = static_cast<BuiltApp::State*>(data);
        // The window is mapped only after the setup hook: a start-up failure there ends the
        // program before any window shows.
        self->create_window();
        RunningApp running(self->handle);
        self->setup(running);
        if (self->window && self->settings->visible) gtk_widget_show_all(self->window);
        self->report(RunEventKind::Ready);
        return G_SOURCE_REMOVE;
    },
               s);
    // Being asked to stop (a session ending, Ctrl+C) closes the window like the user does, so
    // the run-event callback still sees the exit.
    auto close_on_signal = +[](gpointer data) -> gboolean {
        auto* self = static_cast<BuiltApp::State*>(data);
        if (self->window)
            gtk_window_close(GTK_WINDOW(self->window));
        else
            gtk_main_quit();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, close_on_signal, s);
    g_unix_signal_add(SIGINT, close_on_signal, s);
    g_unix_signal_add(SIGHUP, close_on_signal, s);
    gtk_main();

    s->report(RunEventKind::Exit);
    s->server->stop();
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace shell
