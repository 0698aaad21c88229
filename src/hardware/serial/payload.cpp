/*
 * Builds the JSON payloads of the serial link's events and their compact text. Error text is
 * repaired to valid UTF-8 first, so serialising it cannot fail on bad bytes.
 */
#include "hardware/serial/payload.hpp"

namespace serial {

// Each byte that cannot begin a complete valid sequence becomes one U+FFFD, and only that byte is
// skipped. So E2 82 41 gives two U+FFFD (for E2, then the lone 82) followed by "A".
std::string valid_utf8(std::string_view s) {
    static constexpr const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (cont(i + 1) && cont(i + 2)) {
                const auto c1 = static_cast<unsigned char>(s[i + 1]);
                // no overlong forms, no surrogates
                if (!(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0)) len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
                const auto c1 = static_cast<unsigned char>(s[i + 1]);
                if (!(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90)) len = 4;
            }
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

nlohmann::json received_payload(std::span<const std::uint8_t> bytes) {
    nlohmann::json arr = nlohmann::json::array();
    arr.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
    // Each byte becomes a number 0..255, so the bytes 0x48 0x0A are written as {"bytes":[72,10]}.
    // The array is reserved to the byte count first.
    for (auto b : bytes) arr.push_back(static_cast<unsigned>(b));
    return nlohmann::json{{"bytes", std::move(arr)}};
}

nlohmann::json error_payload(std::string_view text) { return nlohmann::json{{"error", valid_utf8(text)}}; }

nlohmann::json link_payload(bool connected) { return nlohmann::json{{"connected", connected}}; }

std::string serialize_received_payload(std::span<const std::uint8_t> bytes) {
    // Indent -1 gives compact output. error_handler_t::replace makes dump substitute invalid UTF-8
    // instead of throwing.
    return received_payload(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serialize_error_payload(std::string_view text) {
    return error_payload(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace serial
