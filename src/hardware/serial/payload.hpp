// The payloads of the link's two events: "serial:received" {"bytes":[...]} and
// "serial:error" {"error":"..."}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace serial {

inline constexpr const char* kReceivedEvent = "serial:received";
inline constexpr const char* kErrorEvent = "serial:error";

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

nlohmann::json received_payload(std::span<const std::uint8_t> bytes);
// The text is made valid UTF-8 first, so writing the payload never throws.
nlohmann::json error_payload(std::string_view text);

// Compact JSON text of the payloads.
std::string serialize_received_payload(std::span<const std::uint8_t> bytes);
std::string serialize_error_payload(std::string_view text);

}  // namespace serial
