/*
 * Decides by scheme and origin what a frame may load and what the main frame may show, and bounds
 * reloads within a sliding time window.
 */
#include "shell/navigation.hpp"

#include "shell/admission.hpp"

#include <glib.h>

#include <string>

namespace shell {

namespace {

// Lowercased so "HTTPS:" matches; empty when GLib finds no scheme, which may_start_loading
// refuses.
std::string scheme_of(std::string_view uri) {
    std::string text(uri);
    char* scheme = g_uri_parse_scheme(text.c_str());
    if (!scheme) return {};
    std::string s(scheme);
    g_free(scheme);
    for (auto& c : s) c = g_ascii_tolower(c);
    return s;
}

}  // namespace

bool may_start_loading(std::string_view uri, std::string_view own_origin) {
    const std::string scheme = scheme_of(uri);
    if (scheme == "http" || scheme == "https") return !origin_of(uri).empty();
    // "blob:<origin>/<id>": objects the page itself made.
    if (scheme == "blob") return origin_of(uri.substr(5)) == own_origin;
    return false;
}

bool may_show_in_main_frame(std::string_view uri, std::string_view own_origin) {
    // An empty own_origin refuses every address.
    return !own_origin.empty() && origin_of(uri) == own_origin;
}

bool ReloadBudget::take(Clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= window_) reloads_.pop_front();
    // With the defaults of 3 in 60 s, reloads at 0, 10 and 20 s refuse one at 50 s, while one at
    // 60 s first drops the reload at 0 and is taken.
    if (reloads_.size() >= max_reloads_) return false;
    reloads_.push_back(now);
    return true;
}

}  // namespace shell
