// Bridge messages as any document of the web view may post them, and the JSON texts that go back
// to the page: bounded in length and nesting, never read by recursion, admitted before their
// arguments are taken. The deepest cases are far past what a thread's stack survives when
// followed by recursion (also under AddressSanitizer, whose frames are larger).
#include "shell/events.hpp"
#include "shell/page_message.hpp"

#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using shell::Caller;
using shell::kMaxMessageBytes;
using shell::kMaxNesting;
using shell::Route;
using Json = nlohmann::json;

// Used as the array depth directly; the object cases take a fifth of it, since each object level
// is several bytes longer.
constexpr std::size_t kFarPast = 300'000;

// `depth` arrays, each the only element of the one around it.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects, each the member "a" of the one around it, the innermost holding 1.
std::string nested_objects(std::size_t depth) {
    std::string text;
    // Each outer level opens {"a": and the innermost holds 1; for depth 2 this gives
    // {"a":{"a":1}}. A depth of 0 is never passed.
    for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
    text += "{\"a\":1}";
    text += std::string(depth - 1, '}');
    return text;
}

// The same as a value, built without recursion.
Json nested_value(std::size_t depth) {
    // Depth 1 is [], and each pass wraps the value in one more array: depth 3 gives [[[]]]. Moving
    // the old value in avoids copying a deep value.
    Json value = Json::array();
    for (std::size_t i = 1; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// A message whose arguments make it nest `depth` deep in all (its own object is the first level).
std::string message_nested(std::size_t depth, const std::string& secret = "s3cret",
                           const std::string& command = "write_serial") {
    // The message object is level one, so its args nest depth - 1 deep: depth 3 gives args [[]].
    return R"({"secret":")" + secret + R"(","command":")" + command + R"(","args":)" + nested_arrays(depth - 1) + "}";
}

// A JSON text of exactly `size` bytes: one string.
std::string text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

TEST(ParseBounded, TakesTextsWithinBothBoundsAndStopsAtEitherOne) {
    enum Verdict { Ok, TooLong, TooDeep, Malformed };
    struct Case {
        std::string name, text;
        Verdict verdict;
    };
    // The "deep and long" case shows the length is judged before the depth. The malformed cases
    // cover empty, cut-short, trailing and non-JSON text.
    const std::vector<Case> cases = {
        {"arrays at the bound", nested_arrays(kMaxNesting), Ok},
        {"objects at the bound", nested_objects(kMaxNesting), Ok},
        {"arrays one past", nested_arrays(kMaxNesting + 1), TooDeep},
        {"objects one past", nested_objects(kMaxNesting + 1), TooDeep},
        {"arrays far past", nested_arrays(kFarPast), TooDeep},
        {"objects far past", nested_objects(kFarPast / 5), TooDeep},
        {"opened far past and never closed", std::string(kFarPast, '['), TooDeep},
        {"wide and shallow", [] {
             // 100,000 sibling arrays only two levels deep are accepted: width does not count
             // towards the nesting bound.
             std::string t = "[0";
             for (int i = 0; i < 100'000; ++i) t += ",[1]";
             return t + "]";
         }(), Ok},
        {"exactly the longest text", text_of_size(kMaxMessageBytes), Ok},
        {"one byte longer", text_of_size(kMaxMessageBytes + 1), TooLong},
        {"deep and long: the length is judged first", std::string(kMaxMessageBytes + 1, '['), TooLong},
        {"empty", "", Malformed},
        {"cut short", R"({"command":"x","args":[1,)", Malformed},
        {"trailing bytes", R"({"command":"x"} x)", Malformed},
        {"not JSON", "nul", Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shell::parse_bounded(c.text);
        switch (c.verdict) {
        case Ok: EXPECT_TRUE(r.has_value()); break;
        // Each refusal is one fixed text, compared exactly.
        case TooLong: ASSERT_FALSE(r.has_value()); EXPECT_EQ(r.error(), shell::message_too_long_text()); break;
        case TooDeep: ASSERT_FALSE(r.has_value()); EXPECT_EQ(r.error(), shell::message_too_deep_text()); break;
        case Malformed: ASSERT_FALSE(r.has_value()); EXPECT_EQ(r.error(), shell::malformed_message_text()); break;
        }
    }
    // The too-long and too-deep texts name their numeric bounds.
    EXPECT_NE(shell::message_too_long_text().find(std::to_string(kMaxMessageBytes)), std::string::npos);
    EXPECT_NE(shell::message_too_deep_text().find(std::to_string(kMaxNesting)), std::string::npos);
}

TEST(ParseBounded, BuildsTheValueThePlainParserBuilds) {
    // Covers duplicate keys, the largest unsigned 64-bit number, an escaped surrogate pair,
    // escaped quote and backslash, the empty string, and bare scalars at the top level.
    for (const char* text : {
             R"({"secret":"s","command":"write_serial","args":{"data":[1,2,255]}})",
             R"({"a":1,"a":2,"b":{"a":[{"c":null}]},"d":[[],{}]})",  // the last of two equal keys wins
             R"([true,false,null,-12,18446744073709551615,1.5e3,"\u00e9\ud83d\ude00","\\\"",""])",
             R"("text")", "42", "null",
         }) {
        SCOPED_TRACE(text);
        auto r = shell::parse_bounded(text);
        ASSERT_TRUE(r.has_value());
        // The bounded reader must build the same value the plain parser builds from the same text.
        EXPECT_EQ(r.value(), Json::parse(text));
    }
}

TEST(NestsWithin, MeasuresWithoutRecursion) {
    // Each value is made where it is looked at: copying a deep one would itself recurse.
    struct Case {
        std::string name;
        std::function<Json()> value;
        std::size_t bound;
        bool within;
    };
    const std::vector<Case> cases = {
        {"at the bound", [] { return nested_value(kMaxNesting); }, kMaxNesting, true},
        {"one past", [] { return nested_value(kMaxNesting + 1); }, kMaxNesting, false},
        {"far past", [] { return nested_value(kFarPast); }, kMaxNesting, false},
        {"a scalar", [] { return Json(7); }, 0, true},
        {"an empty array is a level", [] { return Json::array(); }, 0, false},
        {"many shallow members", [] { return Json::parse(R"({"a":[1,[2]],"b":{"c":[]},"d":3})"); }, 3, true},
        {"the deepest member counts", [] { return Json::parse(R"({"a":[1,[2]],"b":{"c":[[]]},"d":3})"); }, 3, false},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::nests_within(c.value(), c.bound), c.within) << c.name;
}

class PageCall : public ::testing::Test {
protected:
    const std::string own = "http://127.0.0.1:47321";
    app::PermittedCommands permitted = app::build_permitted_commands();
    // Admits calls for the own origin, the permitted command set and the window label "main".
    shell::Admission admission{own, permitted, "main"};
    Caller caller(std::string origin) { return Caller{"main", std::move(origin), false}; }
    shell::Expected<shell::PageCall, std::string> read(const std::string& text, std::string origin = {}) {
        // An empty origin stands for the own origin, and "s3cret" is the secret a message must
        // carry to be admitted.
        return shell::read_page_call(text, caller(origin.empty() ? own : origin), "s3cret", admission);
    }
};

TEST_F(PageCall, AnAdmittedCallCarriesItsCommandRouteAndArguments) {
    struct Case {
        std::string text, command;
        Route route;
        Json args;
    };
    // write_serial takes the Own route and app: and event: commands the Builtin route. Key order
    // in the text does not matter, and a missing args becomes an empty object. The kMaxNesting
    // message is admitted with args kMaxNesting - 1 deep.
    const std::vector<Case> cases = {
        {R"({"secret":"s3cret","command":"write_serial","args":{"data":[1,2]}})", "write_serial", Route::Own,
         Json::parse(R"({"data":[1,2]})")},
        {R"({"args":[["deep enough"]],"command":"app:name","secret":"s3cret"})", "app:name", Route::Builtin,
         Json::parse(R"([["deep enough"]])")},
        {R"({"secret":"s3cret","command":"event:listen"})", "event:listen", Route::Builtin, Json::object()},
        {message_nested(kMaxNesting), "write_serial", Route::Own, nested_value(kMaxNesting - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto r = read(c.text);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r.value().command, c.command);
        EXPECT_EQ(r.value().route, c.route);
        EXPECT_EQ(r.value().args, c.args);
        EXPECT_TRUE(r.value().caller.top_level);
        EXPECT_EQ(r.value().caller.origin, own);
    }
}

TEST_F(PageCall, RefusalsComeFromTheBoundsThenFromAdmission) {
    struct Case {
        std::string name, text, origin, refusal;
    };
    const std::string other = "http://127.0.0.1:47999";
    // Refusals come in this order: length and depth bounds regardless of secret or origin, then a
    // foreign caller (missing, wrong or non-text secret, or another origin), then a command not
    // permitted for "main". Text that is not an object with a text command is malformed.
    const std::vector<Case> cases = {
        // Past a bound: refused before anything else is looked at, whoever sent it.
        {"far too deep, no secret", message_nested(kFarPast, "", "app:name"), own, shell::message_too_deep_text()},
        {"far too deep, another site's frame", message_nested(kFarPast, "", "x"), other, shell::message_too_deep_text()},
        {"far too deep, with the secret", message_nested(kFarPast), own, shell::message_too_deep_text()},
        {"one level too deep", message_nested(kMaxNesting + 1), own, shell::message_too_deep_text()},
        {"too long", R"({"command":"x","args":)" + text_of_size(kMaxMessageBytes) + "}", own,
         shell::message_too_long_text()},
        // Within the bounds: the caller is judged by its command and secret alone.
        {"no secret", R"({"command":"write_serial","args":{"data":[1]}})", own,
         shell::foreign_caller_text("write_serial")},
        {"a wrong secret", R"({"secret":"guess","command":"app:name"})", own, shell::foreign_caller_text("app:name")},
        {"a secret that is no text", R"({"secret":["s3cret"],"command":"app:name"})", own,
         shell::foreign_caller_text("app:name")},
        {"another site with the secret", R"({"secret":"s3cret","command":"app:name"})", other,
         shell::foreign_caller_text("app:name")},
        {"a built-in not permitted", R"({"secret":"s3cret","command":"window:close","args":{}})", own,
         shell::not_permitted_text("window:close", "main")},
        {"arguments of any shape from a foreign caller", message_nested(kMaxNesting, "", "event:listen"), own,
         shell::foreign_caller_text("event:listen")},
        // Not a message at all.
        {"not an object", R"(["command","app:name"])", own, shell::malformed_message_text()},
        {"no command", R"({"secret":"s3cret","args":{}})", own, shell::malformed_message_text()},
        {"a command that is no text", R"({"secret":"s3cret","command":7})", own, shell::malformed_message_text()},
        {"not JSON", "{command:", own, shell::malformed_message_text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(c.text, c.origin);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.refusal);
    }
}

TEST(PageJsonText, WritesWhatNestsWithinTheBoundAndRefusesTheRest) {
    const Json plain = Json::parse(R"({"name":"栖木","n":[1,2]})");
    EXPECT_EQ(shell::page_json_text(plain).value(), plain.dump());
    EXPECT_EQ(shell::page_json_text(plain, true).value(), R"({"n":[1,2],"name":"\u6816\u6728"})");
    EXPECT_EQ(shell::page_json_text(nested_value(kMaxNesting)).value(), nested_arrays(kMaxNesting));
    // Values deeper than the bound are refused for one past and far past, with an error naming the
    // bound.
    for (std::size_t depth : {kMaxNesting + 1, kFarPast}) {
        auto text = shell::page_json_text(nested_value(depth));
        ASSERT_FALSE(text.has_value()) << depth;
        EXPECT_NE(text.error().find(std::to_string(kMaxNesting)), std::string::npos);
    }
}

TEST(DispatchScript, DropsAPayloadPastTheBoundAndDeliversTheRest) {
    shell::ListenerRegistry listeners;
    listeners.add("page:deep");
    listeners.add("page:plain");
    std::deque<shell::QueuedEvent> batch;
    // The far-past payload is dropped, while the plain one and the one at the bound are still
    // delivered in the same script.
    batch.push_back({"page:deep", nested_value(kFarPast), std::nullopt});
    batch.push_back({"page:plain", Json::parse(R"({"bytes":[1]})"), std::nullopt});
    batch.push_back({"page:deep", nested_value(kMaxNesting), std::nullopt});
    auto script = shell::dispatch_script(batch, listeners, "s3cret");
    ASSERT_TRUE(script.has_value());
    EXPECT_NE(script->find(R"("event":"page:plain")"), std::string::npos);
    EXPECT_NE(script->find(nested_arrays(kMaxNesting)), std::string::npos);
    // No array text one level past the bound appears anywhere in the script.
    EXPECT_EQ(script->find(nested_arrays(kMaxNesting + 1)), std::string::npos);

    // A batch of nothing but such payloads hands the page nothing.
    std::deque<shell::QueuedEvent> only_deep;
    only_deep.push_back({"page:deep", nested_value(kFarPast), std::nullopt});
    // When every payload is dropped, no script is produced.
    EXPECT_FALSE(shell::dispatch_script(only_deep, listeners, "s3cret").has_value());
}

}  // namespace
