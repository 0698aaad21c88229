// Answers to the page's calls. WebKit's reply objects are touched on the main loop only, so an
// answer from any thread is posted there first.
#pragma once

#include "shell/shell.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// The responder of an Invocation answering `reply` from any thread.
Invocation::Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js);

// Answers `reply` at once (main loop): the JSON text of `value`, or the rejection text.
void reply_with_value(WebKitScriptMessageReply* reply, JSCContext* js, const Json& value);
void reply_with_error(WebKitScriptMessageReply* reply, const std::string& text);

}  // namespace shell
