// The payloads of the link's events: "serial:received" {"bytes":[...]},
// "serial:error" {"error":"..."} and "serial:link" {"connected":true|false}, the last one sent
// whenever the link comes up or goes down, so the page can show whether the light device is
// there without waiting for a command.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace serial {

inline constexpr const char* kReceivedEvent = "serial:received";
inline constexpr const char* kErrorEvent = "serial:error";
inline constexpr const char* kLinkEvent = "serial:link";

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

nlohmann::json received_payload(std::span<const std::uint8_t> bytes);
// The text is made valid UTF-8 first, so writing the payload never throws.
nlohmann::json error_payload(std::string_view text);

nlohmann::json link_payload(bool connected);

// Compact JSON text of the payloads.
std::string serialize_received_payload(std::span<const std::uint8_t> bytes);
std::string serialize_error_payload(std::string_view text);

}  // namespace serial
