// The web view of "main": its website data, the page bridge and message handler, its settings,
// and the signals that keep the page ours (navigation policy, drops) and bring it back after its
// process dies.
#include "shell/app_state.hpp"
#include "shell/recovery.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace shell {

namespace {

// Where a refused address led, for the log: its origin or its scheme, never its path or query,
// which may carry what the page had in it.
std::string where_to(const char* uri) {
    std::string origin = origin_of(uri ? uri : "");
    if (!origin.empty()) return origin;
    std::string text = uri ? uri : "";
    auto colon = text.find(':');
    if (colon == std::string::npos || colon > 32) return "an address without a scheme";
    return text.substr(0, colon) + ":";
}

// What the window shows once the page's process has died too often to load it again.
constexpr const char* kCrashText = "页面多次意外退出，已停止重新加载。请关闭程序后重新打开。";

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
        g_warning("refused a navigation to %s (no frame loads a local file or an address of another kind)",
                  where_to(uri).c_str());
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // One window: links that ask for another one open nowhere.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        g_warning("refused a new window for %s: the program has one window", where_to(uri).c_str());
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        if (may_show_in_main_frame(uri ? uri : "", own)) return FALSE;
        g_warning("refused a navigation of the window to %s: the window shows only the program's own origin",
                  where_to(uri).c_str());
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
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went past its memory limit" : "it crashed";
    if (s->reloads.take(std::chrono::steady_clock::now())) {
        g_warning("the page's process ended (%s): the page is loaded again, attempt %zu of %zu within %lld s", why,
                  s->reloads.used(), s->reloads.max_reloads(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(s->reloads.window()).count()));
        // Back on the screen it showed (the view keeps the page's last address, route included).
        const char* shown = webkit_web_view_get_uri(view);
        std::string address = address_after_crash(shown ? shown : "", s->admission->own_origin(), s->page_url());
        webkit_web_view_load_uri(view, address.c_str());
        return;
    }
    g_critical("the page's process ended (%s) again: %zu reloads within %lld s were used; the window shows a "
               "plain text and the page is not loaded again until the program starts anew",
               why, s->reloads.max_reloads(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(s->reloads.window()).count()));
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
    g_warning("refused an address dropped on the window from outside it");
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

// The entries of a text field's menu that edit it; every other one (a browser's Back, Reload,
// Open Link, Inspect, the input methods...) is not for a billing desk.
bool is_editing_entry(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return true;
    default:
        return false;
    }
}

// A desktop window, not a browser: no menu outside text fields, and in one only its editing
// entries. Returning TRUE shows nothing.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    std::vector<WebKitContextMenuItem*> others;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (webkit_context_menu_item_is_separator(entry) ||
            !is_editing_entry(webkit_context_menu_item_get_stock_action(entry)))
            others.push_back(entry);
    }
    for (WebKitContextMenuItem* entry : others) webkit_context_menu_remove(menu, entry);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// A WebDriver session drives our own view ("main"), never a new one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<BuiltApp::State*>(self)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "qebo-client");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
    static_cast<BuiltApp::State*>(self)->on_message(value, reply);
    return TRUE;
}

// The page (or a WebDriver session) asked to close its window.
void on_view_close(WebKitWebView*, gpointer self) {
    auto* s = static_cast<BuiltApp::State*>(self);
    if (s->window) gtk_widget_destroy(s->window);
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

void BuiltApp::State::create_view() {
    std::string data_dir = website_data_directory();
    // The service worker's Cache Storage lives under the cache directory, and the page relies on
    // it between runs like on local storage: keep it with the rest of the website data.
    std::string cache_dir = data_dir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    if (view_options.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(),
                                                                            nullptr);
    g_signal_connect(content, "script-message-with-reply-received::qebo", G_CALLBACK(on_script_message), this);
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
    // fastest and used the least CPU. Never touching GL is as safe on a real GPU. It also keeps
    // the web process flat on a busy floor (tests/soak/memory.mjs, 300 tables for 60 simulated
    // minutes: 290 → 287 MiB, where with compositing it grew by about 1 MiB a simulated minute).
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "settings", web_settings, "is-controlled-by-automation",
                                        view_options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    g_object_unref(web_context);

    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
}

}  // namespace shell
