/*
 * Prints start-up marks on standard output, each "qebo-trace NAME MS" with wall-clock
 * milliseconds. Some marks come from direct calls when tracing starts and after the context and
 * shell steps. The rest come from GLib emission hooks on window mapping, web-process
 * initialisation and page load changes. The hooks are class-wide, so they need no pointer to the
 * window or view the program creates later. When the load commits, the script read from the trace
 * file runs in the page, and its result is printed as one JSON line. start_startup_trace must run
 * before the window and view exist, since hooks only see emissions made after they are added.
 */
#include "startup_trace.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testexe {

namespace {

// Filled once by start_startup_trace and handed to the page by on_load_changed; it falls back to
// "return null;" when the file gives nothing.
std::string g_page_script;  // body of an async function that resolves with the page's timings

// g_get_real_time counts microseconds since the epoch, so dividing by 1000 gives milliseconds,
// printed with three decimals.
double now_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// Flushed at once so a reader on a pipe sees each mark when it happens, not when the buffer fills
// or the process ends.
void mark(const char* name) {
    std::printf("qebo-trace %s %.3f\n", name, now_ms());
    std::fflush(stdout);
}

// Marks only the first emission of each hooked signal: later maps and loads are not start-up.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    // Returning TRUE keeps an emission hook and FALSE removes it, which is how each hook marks
    // only its first emission. map-event is hooked on every widget, so non-window widgets are
    // passed over without using up the hook.
    if (!GTK_IS_WINDOW(g_value_get_object(&values[0]))) return TRUE;
    mark("window-mapped");
    return FALSE;
}

// Removes itself after the first web-process initialisation.
gboolean on_web_process(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    mark("web-process-spawned");
    return FALSE;
}

// Completion of the page script: on failure the error is printed and freed; on success the value
// is printed as JSON, then the text and the value are released.
void on_page_timings(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        std::printf("qebo-trace page-error %s\n", error ? error->message : "no result");
        g_clear_error(&error);
    } else {
        char* json = jsc_value_to_json(value, 0);
        std::printf("qebo-trace page %s\n", json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    std::fflush(stdout);
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    // values[0] is the emitting view and values[1] the load event.
    switch (static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]))) {
    case WEBKIT_LOAD_STARTED:
        mark("load-started");
        return TRUE;
    case WEBKIT_LOAD_REDIRECTED:
        // Redirects get no mark but must keep the hook for the events that follow.
        return TRUE;
    case WEBKIT_LOAD_COMMITTED:
        mark("load-committed");
        // Asked as soon as the document exists; the script waits for the first paint itself.
        webkit_web_view_call_async_javascript_function(view, g_page_script.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, &on_page_timings, nullptr);
        return TRUE;
    case WEBKIT_LOAD_FINISHED:
        mark("load-finished");
        // Finishing is the last start-up event, so the hook removes itself here and later
        // navigations print nothing.
        return FALSE;
    }
    // Any other value keeps the hook.
    return TRUE;
}

}  // namespace

void start_startup_trace(const char* page_script_path) {
    mark("main");
    // A missing or unreadable file leaves the text empty, which the fallback below catches.
    std::ifstream in(page_script_path);
    std::stringstream text;
    text << in.rdbuf();
    g_page_script = text.str();
    if (g_page_script.empty()) g_page_script = "return null;";

    // The classes must exist before their signals can be hooked; no display is needed for that.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
    // Hooked on GtkWidget, not GtkWindow, because map-event is declared there; on_map filters down
    // to windows.
    g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, &on_map, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("initialize-web-extensions", WEBKIT_TYPE_WEB_CONTEXT), 0,
                               &on_web_process, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, &on_load_changed, nullptr,
                               nullptr);
}

// Only build_context and build_shell are wrapped, and the other steps keep Steps' defaults. Each
// mark is printed after its step returns, so it times completion.
app::startup::Steps traced_steps() {
    app::startup::Steps steps;
    steps.build_context = [](app::AssetTable assets) {
        app::AppContext context = app::context_thread_body(std::move(assets));
        mark("context-built");
        return context;
    };
    steps.build_shell = [](shell::Builder& builder, app::AppContext context) {
        auto built = builder.build(std::move(context));
        mark("shell-built");
        return built;
    };
    return steps;
}

}  // namespace testexe
