#include "shell/reply.hpp"

#include "shell/page_message.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace shell {

namespace {

// The bridge parses the JSON text on its side.
void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* answer = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

// Answers reach WebKit through sources on the default main context, which only the GTK loop
// dispatches, on the main thread. Never through g_main_context_invoke: once the loop has returned
// no thread owns that context, and GLib would run the callback at once on the answering thread.
// When the run ends, posting stops: later answers are dropped (with their WebKit references,
// which the process gives up as it ends). The lock also orders what the answering thread wrote
// before what the main loop reads in a way ThreadSanitizer sees; GLib's own locks it does not.
std::mutex g_posting_mutex;
bool g_posting_stopped = false;

bool post_to_main_loop(GSourceFunc callback, gpointer data) {
    std::lock_guard lock(g_posting_mutex);
    if (g_posting_stopped) return false;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return true;
}

// On the main loop, first thing in every posted callback.
bool posting_stopped() {
    std::lock_guard lock(g_posting_mutex);
    return g_posting_stopped;
}

using References = std::pair<WebKitScriptMessageReply*, JSCContext*>;

gboolean release_references(gpointer data) {
    std::unique_ptr<References> refs(static_cast<References*>(data));
    if (posting_stopped()) return G_SOURCE_REMOVE;
    if (refs->first) webkit_script_message_reply_unref(refs->first);
    if (refs->second) g_object_unref(refs->second);
    return G_SOURCE_REMOVE;
}

// The page's answer to one call, delivered on the main loop whatever thread answered.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;

    ~PendingReply() {
        // Only reached unanswered if an answer never came; release on the main loop.
        if (!reply && !js) return;
        auto* refs = new References(reply, js);
        if (!post_to_main_loop(release_references, refs)) delete refs;
    }
};

struct ReplyTask {
    std::shared_ptr<PendingReply> pending;
    Expected<std::string, std::string> text;  // the JSON text of the result, or the rejection text
};

gboolean deliver_reply(gpointer data) {
    std::unique_ptr<ReplyTask> task(static_cast<ReplyTask*>(data));
    if (posting_stopped()) return G_SOURCE_REMOVE;
    auto& p = *task->pending;
    if (p.reply) {
        if (task->text)
            reply_with_text(p.reply, p.js, task->text.value());
        else
            reply_with_error(p.reply, task->text.error());
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.js);
        p.reply = nullptr;
        p.js = nullptr;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

Invocation::Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(js));
    return [pending](CommandResult result) {
        // The JSON text is written on the answering thread, off the main loop.
        Expected<std::string, std::string> text =
            result ? page_json_text(result.value()) : unexpected(std::move(result.error()));
        auto* task = new ReplyTask{pending, std::move(text)};
        if (!post_to_main_loop(deliver_reply, task)) delete task;
    };
}

void stop_replies() {
    std::lock_guard lock(g_posting_mutex);
    g_posting_stopped = true;
}

void reply_with_value(WebKitScriptMessageReply* reply, JSCContext* js, const Json& value) {
    auto text = page_json_text(value);
    if (text)
        reply_with_text(reply, js, text.value());
    else
        reply_with_error(reply, text.error());
}

void reply_with_error(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

}  // namespace shell
