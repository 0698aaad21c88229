// What the page hands the native side, read within bounds: one bridge message (its text parsed
// without recursion, its caller admitted before its arguments are taken), and the JSON texts
// that go back (answers, event payloads). Any document of the web view may post to the message
// handler, a frame of another site too, so nothing here may take the program down whatever it
// is sent. No WebKit here.
#pragma once

#include "shell/admission.hpp"
#include "shell/expected.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// The longest message text the shell reads, and the deepest nesting of arrays and objects it
// takes in one (the message's own object counts as the first level). The page's own calls stay
// far below both: a light command's bytes, an event's small payload.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxNesting = 64;

// Texts the page receives for a message it may not send.
std::string malformed_message_text();
std::string message_too_long_text();
std::string message_too_deep_text();

// `text` as JSON when it is at most `max_bytes` long and nests at most `max_nesting` deep, else
// why not. The parse stops at the first level past the bound and never recurses, so neither the
// parse nor the value it leaves can exhaust the stack.
Expected<nlohmann::json, std::string> parse_bounded(std::string_view text, std::size_t max_bytes = kMaxMessageBytes,
                                                    std::size_t max_nesting = kMaxNesting);

// Whether `value` nests at most `max_nesting` deep; looked at without recursion, and no deeper
// than the bound.
bool nests_within(const nlohmann::json& value, std::size_t max_nesting = kMaxNesting);

// One admitted call of the page.
struct PageCall {
    std::string command;
    Caller caller;
    Route route = Route::Builtin;  // never Refused
    nlohmann::json args;           // an empty object when the message named none
};

// One bridge message `text` ({secret, command, args}) from `caller` (window label and origin
// known, `top_level` set here from the secret). Read within the bounds above; admitted from its
// command and secret alone; only an admitted call's arguments are taken, moved out of the
// message. Else the text the page's promise rejects with.
Expected<PageCall, std::string> read_page_call(std::string_view text, Caller caller, std::string_view nonce,
                                               const Admission& admission);

// The JSON text of a result that goes back to the page (ASCII only, so a script may carry it
// as it stands when `ascii` is set); else the rejection text when it nests deeper than the
// bound, which writing it out would follow by recursion.
Expected<std::string, std::string> page_json_text(const nlohmann::json& value, bool ascii = false);

}  // namespace shell
