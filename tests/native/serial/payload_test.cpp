// The JSON text of the two event payloads and of SerialError.
#include "hardware/serial/payload.hpp"
#include "hardware/serial/serial_error.hpp"

#include <gtest/gtest.h>

#include <vector>

using serial::SerialError;

// The received payload lists bytes as unsigned decimal numbers with no spaces, so 0xA0 becomes 160
// and 0xFF becomes 255. An empty input still yields the key with an empty array.
TEST(Payload, ReceivedIsACompactArrayOfNumbers) {
    const std::vector<std::uint8_t> b{0x01, 0xA0, 0xFF, 0x00};
    EXPECT_EQ(serial::serialize_received_payload(b), R"({"bytes":[1,160,255,0]})");
    EXPECT_EQ(serial::serialize_received_payload({}), R"({"bytes":[]})");
}

TEST(Payload, ErrorTextKeepsUtf8AndEscapesOnlyWhatJsonNeeds) {
    EXPECT_EQ(serial::serialize_error_payload("设备 \"断开\"\\\n"), "{\"error\":\"设备 \\\"断开\\\"\\\\\\n\"}");
}

// Each expected output has one replacement sequence per rejected byte. The lone byte and the last
// case give one, the cut-off and overlong pairs give two, and the three-byte surrogate form gives
// three.
TEST(Payload, InvalidUtf8IsReplacedNotThrown) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"ok", "ok"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut-off character
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"中\xF5", "中\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial::valid_utf8(c.in), c.out);
        std::string text;
        EXPECT_NO_THROW(text = serial::error_payload(c.in).dump());
        // The expected text is built by the JSON library itself, so this checks only that
        // error_payload carries the replaced string and never throws on the raw input.
        EXPECT_EQ(text, (nlohmann::json{{"error", c.out}}.dump()));
    }
}

// Each kind puts its fixed prefix and a colon-space in front of the detail, and the detail is
// copied byte for byte, including its leading and trailing spaces.
TEST(SerialErrorText, EachKindHasItsPrefixAndTheDetailUnchanged) {
    EXPECT_EQ(SerialError::not_connected("未发现可用串口").text(), "串口未连接: 未发现可用串口");
    EXPECT_EQ(SerialError::io(" Input/output error (os error 5) ").text(),
              "串口操作失败:  Input/output error (os error 5) ");
    EXPECT_EQ(SerialError::device("/dev/ttyUSB0: the port is in use").text(),
              "串口设备错误: /dev/ttyUSB0: the port is in use");
    // a stored text form as detail keeps its own prefix
    EXPECT_EQ(SerialError::not_connected(SerialError::device("x").text()).text(), "串口未连接: 串口设备错误: x");
}
