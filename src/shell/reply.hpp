// Answers to the page's calls. WebKit's reply objects are touched on the main loop only, so an
// answer from any thread is posted there first, and one that comes after the loop is dropped.
#pragma once

#include "shell/shell.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// The responder of an Invocation answering `reply` from any thread. Until stop_replies(), the
// answer is delivered on the main loop; after it, the answer is dropped.
Invocation::Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js);

// The run is ending (main thread, before the exit event): from now on no answer reaches WebKit,
// whichever thread gives it.
void stop_replies();

// Answers `reply` at once (main loop): the JSON text of `value`, or the rejection text.
void reply_with_value(WebKitScriptMessageReply* reply, JSCContext* js, const Json& value);
void reply_with_error(WebKitScriptMessageReply* reply, const std::string& text);

}  // namespace shell
