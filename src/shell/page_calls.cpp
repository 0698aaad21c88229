// One message of the page's bridge: read within its bounds and admitted (page_message.*), then
// answered at once (refusals, built-in commands) or handed to the command router as an
// Invocation.
#include "shell/app_state.hpp"
#include "shell/page_message.hpp"
#include "shell/reply.hpp"

#include <cstring>
#include <exception>

namespace shell {

void BuiltApp::State::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto refuse = [&](const std::string& text) { reply_with_error(reply, text); };
    if (!jsc_value_is_string(value)) return refuse(malformed_message_text());

    Caller caller;
    caller.window_label = std::string(app::kMainWindowLabel);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    caller.origin = uri ? origin_of(uri) : std::string();

    char* raw = jsc_value_to_string(value);
    auto call = read_page_call(std::string_view(raw, std::strlen(raw)), std::move(caller), nonce, *admission);
    g_free(raw);
    if (!call) return refuse(call.error());
    PageCall& c = call.value();

    switch (c.route) {
    case Route::Refused:  // never: read_page_call answers a refused caller with its refusal
        return refuse(malformed_message_text());
    case Route::Builtin: {
        CommandResult r = builtins->call(c.command, c.args);
        if (r)
            reply_with_value(reply, jsc_value_get_context(value), r.value());
        else
            refuse(r.error());
        return;
    }
    case Route::Own: {
        Invocation invocation(c.command, std::move(c.args), c.caller.window_label, c.caller.origin,
                              make_responder(reply, jsc_value_get_context(value)));
        bool taken = false;
        try {
            taken = router && router(invocation);
        } catch (const std::exception& e) {
            invocation.reject("Command " + c.command + " failed: " + e.what());
            return;
        }
        if (!taken) invocation.reject(not_found_text(c.command));
        return;
    }
    }
}

}  // namespace shell
