#include "shell/reply.hpp"

#include <memory>
#include <utility>

namespace shell {

namespace {

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The bridge parses the JSON text on its side.
void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* answer = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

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
    Expected<std::string, std::string> text;  // the JSON text of the result, or the rejection text
};

gboolean deliver_reply(gpointer data) {
    std::unique_ptr<ReplyTask> task(static_cast<ReplyTask*>(data));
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
            result ? Expected<std::string, std::string>(json_text(result.value())) : unexpected(std::move(result.error()));
        g_main_context_invoke(nullptr, deliver_reply, new ReplyTask{pending, std::move(text)});
    };
}

void reply_with_value(WebKitScriptMessageReply* reply, JSCContext* js, const Json& value) {
    reply_with_text(reply, js, json_text(value));
}

void reply_with_error(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

}  // namespace shell
