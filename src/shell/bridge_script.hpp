// The page-side bridge, injected at document start into the top-level document of our own
// origin. It defines `window.__QEBO_SHELL__`:
//   isDesktopShell: true
//   invoke(command, args = {}) -> Promise: resolves with the command's JSON result, rejects with
//                                 the command's error text (a string)
//   listen(event, handler)     -> Promise<unlisten>: handler({event, id, payload}) per event;
//                                 calling unlisten() drops the handler and ends the subscription
//   emit(event, payload)       -> Promise: the event goes to every listener
// Calls carry a per-run secret that only this script knows, so a message posted by anything but
// the bridge of the top-level document (an embedded frame, say) is refused.
#pragma once

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kMessageHandlerName = "qebo";

// `own_origin`: "http://127.0.0.1:<port>"; the bridge installs itself only in a document of it.
std::string bridge_script(std::string_view nonce, std::string_view own_origin);

// A fresh random secret for one run (hex text).
std::string make_nonce();

}  // namespace shell
