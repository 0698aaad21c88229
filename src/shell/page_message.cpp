#include "shell/page_message.hpp"

#include <utility>
#include <vector>

namespace shell {

namespace {

using Json = nlohmann::json;

// Builds the value of a JSON text as nlohmann's own parser does (the last of two equal keys
// wins), keeping the open arrays and objects on a stack of its own instead of the call stack,
// and ends the parse at the first one past the bound.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit BoundedBuilder(std::size_t max_nesting) : max_nesting_(max_nesting) {}

    bool null() override { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) override { return put(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) override { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)) != nullptr; }
    bool string(string_t& v) override { return put(Json(std::move(v))) != nullptr; }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        malformed_ = true;
        return false;
    }

    bool too_deep() const { return too_deep_; }
    bool malformed() const { return malformed_; }
    Json& root() { return root_; }

private:
    // Places `v` where the text has it: the whole value, the next element of the open array, or
    // the member of the open object under the last key.
    Json* put(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& member = parent[key_];
        member = std::move(v);
        return &member;
    }
    // An element of an open array is only ever pushed onto while it is the innermost open value,
    // so the pointers on the stack stay valid: no array holding one of them grows meanwhile.
    bool open(Json empty) {
        if (open_.size() >= max_nesting_) {
            too_deep_ = true;
            return false;
        }
        open_.push_back(put(std::move(empty)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::size_t max_nesting_;
    Json root_;
    std::vector<Json*> open_;
    std::string key_;
    bool too_deep_ = false;
    bool malformed_ = false;
};

}  // namespace

std::string malformed_message_text() { return "Malformed shell message"; }

std::string message_too_long_text() {
    return "Shell message refused: longer than " + std::to_string(kMaxMessageBytes) + " bytes";
}

std::string message_too_deep_text() {
    return "Shell message refused: nested deeper than " + std::to_string(kMaxNesting) + " levels";
}

Expected<Json, std::string> parse_bounded(std::string_view text, std::size_t max_bytes, std::size_t max_nesting) {
    if (text.size() > max_bytes) return unexpected(message_too_long_text());
    BoundedBuilder builder(max_nesting);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (builder.too_deep()) return unexpected(message_too_deep_text());
    if (!ok || builder.malformed()) return unexpected(malformed_message_text());
    return std::move(builder.root());
}

bool nests_within(const Json& value, std::size_t max_nesting) {
    if (!value.is_structured()) return true;
    if (max_nesting == 0) return false;
    struct Level {
        Json::const_iterator at, end;
    };
    std::vector<Level> open;
    open.push_back({value.cbegin(), value.cend()});
    while (!open.empty()) {
        Level& top = open.back();
        if (top.at == top.end) {
            open.pop_back();
            continue;
        }
        const Json& child = *top.at;
        ++top.at;
        if (!child.is_structured()) continue;
        if (open.size() >= max_nesting) return false;
        open.push_back({child.cbegin(), child.cend()});
    }
    return true;
}

Expected<PageCall, std::string> read_page_call(std::string_view text, Caller caller, std::string_view nonce,
                                               const Admission& admission) {
    auto parsed = parse_bounded(text);
    if (!parsed) return unexpected(std::move(parsed.error()));
    Json& message = parsed.value();
    if (!message.is_object()) return unexpected(malformed_message_text());
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return unexpected(malformed_message_text());
    auto secret = message.find("secret");
    caller.top_level = secret != message.end() && secret->is_string() && secret->get_ref<const std::string&>() == nonce;

    // Who may call is settled before the arguments are looked at: a caller that may not call
    // never has them taken, whatever they hold.
    std::string name = std::move(command->get_ref<std::string&>());
    Decision decision = admission.decide(name, caller);
    if (decision.route == Route::Refused) return unexpected(std::move(decision.refusal));
    PageCall call{std::move(name), std::move(caller), decision.route, Json::object()};
    if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
    return call;
}

Expected<std::string, std::string> page_json_text(const Json& value, bool ascii) {
    if (!nests_within(value)) return unexpected("Result refused: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

}  // namespace shell
