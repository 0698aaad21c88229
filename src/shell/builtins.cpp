/*
 * Runs built-in commands that admission has already passed, splitting each name at its first colon
 * into area and operation. Event commands check their arguments, then change the listener registry
 * or hand a QueuedEvent to the host's emit. Application commands read fixed fields of the
 * configuration, and window and webview commands go to the host's window callback. A command none
 * of these answers rejects with not_available_text, so an operation this shell lacks still
 * produces an answer.
 */
#include "shell/builtins.hpp"

#include "context/app_context.hpp"
#include "shell/admission.hpp"

namespace shell {

namespace {

using Json = nlohmann::json;

// The text of a string member, absent when missing or not a string.
std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string bad_argument(std::string_view command, std::string_view what) {
    return "Command " + std::string(command) + ": " + std::string(what);
}

constexpr const char* kEventNameRule =
    "argument event must be a non-empty name of letters, digits, '-', '/', ':' and '_'";

}  // namespace

Builtins::Builtins(const app::AppContext& context, ListenerRegistry& listeners, Host host)
    : context_(context), listeners_(listeners), host_(std::move(host)) {}

CommandResult Builtins::call(std::string_view command, const Json& args) {
    auto colon = command.find(':');
    auto area = command.substr(0, colon);
    // Without a colon the whole name becomes the area and the operation is empty, which none of
    // the operation handlers accepts.
    auto op = colon == std::string_view::npos ? std::string_view{} : command.substr(colon + 1);
    if (area == "event") return events(op, args);
    if (area == "app") {
        // application() yields nothing for an unknown operation, so the call falls through to the
        // not-available rejection below.
        if (auto r = application(op)) return *r;
    }
    if ((area == "window" || area == "webview") && host_.window) {
        if (auto r = host_.window(command, args)) return *r;
    }
    return unexpected(not_available_text(command));
}

CommandResult Builtins::events(std::string_view op, const Json& args) {
    std::string command = "event:" + std::string(op);
    auto event = text_arg(args, "event");
    // The event name is checked before the operation is looked at, so even an unknown event
    // operation with a bad or missing name gets the event-name rule as its error.
    if (!event || !valid_event_name(*event)) return unexpected(bad_argument(command, kEventNameRule));
    auto payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();

    if (op == "listen") {
        std::string target;
        if (args.contains("target") && !args["target"].is_null()) {
            auto t = text_arg(args, "target");
            if (!t) return unexpected(bad_argument(command, "argument target must be a text"));
            // Target "any", or a null target, is stored as the empty target, which receivers()
            // treats as listening for every window label.
            if (*t != "any") target = *t;
        }
        return Json(listeners_.add(*event, target));
    }
    if (op == "unlisten") {
        // The id must parse as a non-negative JSON integer; a negative or fractional number is
        // refused rather than converted.
        if (!args.contains("id") || !args["id"].is_number_unsigned())
            return unexpected(bad_argument(command, "argument id must be a listener id"));
        // Ending a subscription that is already gone is not an error.
        listeners_.remove(*event, args["id"].get<std::uint64_t>());
        return Json(nullptr);
    }
    if (op == "emit") {
        host_.emit(QueuedEvent{*event, payload, std::nullopt});
        return Json(nullptr);
    }
    if (op == "emit_to") {
        auto target = text_arg(args, "target");
        if (!target || target->empty())
            return unexpected(bad_argument(command, "argument target must be a window label"));
        host_.emit(QueuedEvent{*event, payload, *target});
        return Json(nullptr);
    }
    return unexpected(not_available_text(command));
}

std::optional<CommandResult> Builtins::application(std::string_view op) {
    const auto& config = context_.config;
    if (op == "name") return Json(config.product_name);
    if (op == "version") return Json(config.version);
    if (op == "identifier") return Json(config.identifier);
    // The program runs from its build; it is not an installed package of any bundle kind.
    if (op == "bundle_type") return Json(nullptr);
    if (op == "shell_version") return Json(std::string(kShellVersion));
    if (op == "supports_multiple_windows") return Json(false);
    return std::nullopt;
}

}  // namespace shell
