// One message of the page's bridge: read within its bounds and admitted (page_message.*), then
// answered at once (refusals, built-in commands) or handed to the command router as an
// Invocation.
#include "shell/app_state.hpp"
#include "shell/line_budget.hpp"
#include "shell/page_message.hpp"
#include "shell/reply.hpp"

#include <cstring>
#include <exception>
#include <mutex>

namespace shell {

namespace {

// A page (of ours or another origin) may send refused calls as fast as it can: a burst of lines,
// then one every half second, and what was left out summed up at most once a second.
std::mutex g_refusals_mutex;
LineBudget g_refusals{20, std::chrono::milliseconds(500)};

// Why, never the arguments: the refusal texts name the command and the reason only. A name the
// page made up is cut to a length a log line takes.
void log_refusal(const std::string& text) {
    std::uint64_t left_out = 0;
    bool take = false;
    {
        std::lock_guard lock(g_refusals_mutex);
        const auto now = LineBudget::Clock::now();
        left_out = g_refusals.summary(now);
        take = g_refusals.take(now);
    }
    if (left_out > 0) g_warning("refused page calls: %llu more left out of the log", static_cast<unsigned long long>(left_out));
    if (!take) return;
    constexpr std::size_t kLongest = 300;
    std::string cut = text.size() > kLongest ? text.substr(0, kLongest) + "…" : text;
    g_warning("refused a page call: %s", cut.c_str());
}

}  // namespace

void BuiltApp::State::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto refuse = [&](const std::string& text) {
        log_refusal(text);
        reply_with_error(reply, text);
    };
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
            reply_with_error(reply, r.error());  // the command's own failure, not a refusal
        return;
    }
    case Route::Own: {
        Invocation invocation(c.command, std::move(c.args), c.caller.window_label, c.caller.origin,
                              make_responder(reply, jsc_value_get_context(value)));
        bool taken = false;
        try {
            taken = router && router(invocation);
        } catch (const std::exception& e) {
            g_warning("the page command %s failed: %s", c.command.c_str(), e.what());
            invocation.reject("Command " + c.command + " failed: " + e.what());
            return;
        }
        if (!taken) {
            log_refusal(not_found_text(c.command));
            invocation.reject(not_found_text(c.command));
        }
        return;
    }
    }
}

}  // namespace shell
