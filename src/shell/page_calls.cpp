// One message of the page's bridge: parsed, its caller formed, admitted, then answered at once
// (refusals, built-in commands) or handed to the command router as an Invocation.
#include "shell/app_state.hpp"
#include "shell/reply.hpp"

#include <cstring>
#include <exception>

namespace shell {

void BuiltApp::State::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto refuse = [&](const std::string& text) { reply_with_error(reply, text); };
    if (!jsc_value_is_string(value)) return refuse("Malformed shell message");
    char* raw = jsc_value_to_string(value);
    Json message = Json::parse(raw, raw + std::strlen(raw), nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string())
        return refuse("Malformed shell message");
    std::string command = message["command"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();

    Caller caller;
    caller.window_label = std::string(app::kMainWindowLabel);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    caller.origin = uri ? origin_of(uri) : std::string();
    caller.top_level = message.contains("secret") && message["secret"].is_string() &&
                       message["secret"].get<std::string>() == nonce;

    Decision decision = admission->decide(command, caller);
    switch (decision.route) {
    case Route::Refused:
        return refuse(decision.refusal);
    case Route::Builtin: {
        CommandResult r = builtins->call(command, args);
        if (r)
            reply_with_value(reply, jsc_value_get_context(value), r.value());
        else
            refuse(r.error());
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

}  // namespace shell
