// What the running application holds, shared by the parts of the window layer. Private to
// src/shell: the program's code meets only shell.hpp and window.hpp.
#pragma once

#include "context/app_context.hpp"
#include "context/asset_server_thread.hpp"
#include "shell/admission.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtins.hpp"
#include "shell/events.hpp"
#include "shell/navigation.hpp"
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Lives until the process ends.
struct BuiltApp::State : EventSink {
    app::AppContext context;
    SetupHook setup;
    CommandRouter router;
    RunEventCallback on_run_event;
    AppHandle handle;
    std::unique_ptr<app::AssetServerThread> server;
    std::string origin;
    std::string nonce = make_nonce();
    std::unique_ptr<Admission> admission;
    ListenerRegistry listeners;
    EventQueue queue;
    std::unique_ptr<Builtins> builtins;
    const app::WindowSettings* settings = nullptr;
    ViewOptions view_options;

    // The application of the session, by the configuration's identifier; null when it could
    // not register (the window is then a plain one).
    GtkApplication* application = nullptr;
    bool forwarded = false;
    std::uint16_t usual_port = 0;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    ReloadBudget reloads;
    // window.cpp: a stop signal came; the timer that closes the window by force if it is still
    // open after the bound.
    bool stop_requested = false;
    guint stop_timer = 0;

    explicit State(app::AppContext ctx) : context(std::move(ctx)) {}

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

    // window_queries.cpp: the read-only "window:*"/"webview:*" commands and toggle_maximize.
    std::optional<CommandResult> window_command(std::string_view command, const Json& args);
    // page_calls.cpp: one message of the page's bridge, admitted and answered.
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    // view.cpp: the web view with its bridge, policies and recovery; the text after too many
    // crashes.
    void create_view();
    void show_crash_text();
    // window.cpp: the window "main" around the view.
    void create_window();
};

}  // namespace shell
