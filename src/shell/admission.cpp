#include "shell/admission.hpp"

#include "context/app_context.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace shell {

bool is_builtin_command(std::string_view name) {
    auto colon = name.find(':');
    // A name needs a colon with something after it: "app:" and "app" both count as own commands,
    // while "app:name" is built-in because "app" is one of the areas.
    if (colon == std::string_view::npos || colon + 1 >= name.size()) return false;
    auto area = name.substr(0, colon);
    return std::find(kBuiltinAreas.begin(), kBuiltinAreas.end(), area) != kBuiltinAreas.end();
}

std::string origin_of(std::string_view uri) {
    std::string text(uri);
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (!parsed) {
        g_clear_error(&error);
        return {};
    }
    std::unique_ptr<GUri, decltype(&g_uri_unref)> guard(parsed, &g_uri_unref);
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (!scheme || !host || !*host) return {};
    std::string s(scheme);
    for (auto& c : s) c = g_ascii_tolower(c);
    int port = g_uri_get_port(parsed);
    if (s == "http") {
        if (port < 0) port = 80;
    } else if (s == "https") {
        if (port < 0) port = 443;
    } else {
        return {};
    }
    std::string h(host);
    for (auto& c : h) c = g_ascii_tolower(c);
    return s + "://" + h + ":" + std::to_string(port);
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string not_permitted_text(std::string_view command, std::string_view window_label) {
    return "Command " + std::string(command) + " is not permitted for window \"" + std::string(window_label) +
           "\"";
}

std::string not_available_text(std::string_view command) {
    return "Command " + std::string(command) + " is permitted but this shell does not provide it";
}

std::string foreign_caller_text(std::string_view command) {
    return "Command " + std::string(command) +
           " refused: only the application's own page in its main window may call the shell";
}

Admission::Admission(std::string own_origin, const app::PermittedCommands& permitted, std::string window_label)
    : own_origin_(std::move(own_origin)), permitted_(&permitted), window_label_(std::move(window_label)) {}

bool Admission::caller_admitted(const Caller& caller) const {
    // An empty own origin admits nobody, not even a caller whose origin is also empty.
    return caller.top_level && !own_origin_.empty() && caller.origin == own_origin_ &&
           caller.window_label == window_label_;
}

Decision Admission::decide(std::string_view command, const Caller& caller) const {
    if (command.empty()) return {Route::Refused, "Command name is missing"};
    if (!caller_admitted(caller)) return {Route::Refused, foreign_caller_text(command)};
    // Own commands skip the permitted lookup entirely; the router answers them or rejects them
    // itself.
    if (!is_builtin_command(command)) return {Route::Own, {}};
    if (!permitted_->is_permitted(caller.window_label, command, app::OriginKind::Local))
        return {Route::Refused, not_permitted_text(command, caller.window_label)};
    return {Route::Builtin, {}};
}

}  // namespace shell
