/*
 * Parses and prints the version and URL texts of the context, matches window labels against grant
 * patterns, and assembles the one AppContext from build constants. SemVer::parse peels off build
 * metadata after '+' and the pre-release after '-' before splitting the three core numbers.
 * Url::parse accepts only absolute http or https with an optional port. PermittedCommands keeps a
 * map from each command to its grants, which is_permitted searches by caller origin and window
 * glob. build_app_context calls both parsers, so a bad fixed text throws out of it.
 */
#include "context/app_context.hpp"

#include "context/identity.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace app {

namespace {

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts only plain digits without a leading zero: "0" and "12" pass, while "01", "" and "+1"
// throw. A value past 2^64-1 makes from_chars report result_out_of_range, which also throws.
std::uint64_t parse_core_number(std::string_view part, std::string_view whole) {
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0'))
        throw std::invalid_argument("invalid version \"" + std::string(whole) + "\"");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
        throw std::invalid_argument("version number out of range in \"" + std::string(whole) + "\"");
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release without leading zeros.
void check_identifiers(std::string_view text, bool numeric_without_leading_zero, std::string_view whole) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // When no dot is left, the rest of the text is the last identifier. An empty identifier,
        // as in "a..b" or from a trailing dot, throws.
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char) ||
            (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0'))
            throw std::invalid_argument("invalid version \"" + std::string(whole) + "\"");
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // '+' is looked for first, so a '-' inside build metadata, as in "1.0.0+a-b", stays in build
    // and is not taken for a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        check_identifiers(v.build, false, text);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        check_identifiers(v.pre_release, true, text);
        rest = rest.substr(0, dash);
    }
    std::size_t d1 = rest.find('.');
    std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos)
        throw std::invalid_argument("invalid version \"" + std::string(text) + "\"");
    v.major = parse_core_number(rest.substr(0, d1), text);
    v.minor = parse_core_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
    v.patch = parse_core_number(rest.substr(d2 + 1), text);
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

Url Url::parse(std::string_view text) {
    auto fail = [&] { return std::invalid_argument("invalid URL \"" + std::string(text) + "\""); };
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) throw fail();
    Url url;
    url.scheme.assign(text.substr(0, sep));
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (url.scheme != "http" && url.scheme != "https") throw fail();
    std::string_view rest = text.substr(sep + 3);
    std::size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (url.path.front() != '/') url.path = "/" + url.path;
    if (authority.find('@') != std::string_view::npos) throw fail();
    std::string_view host = authority, port;
    // A bracketed IPv6 host keeps its brackets in host, and its colons are not taken for the port.
    // Anything after ']' must be ':' followed by the port.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) throw fail();
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw fail();
            port = after.substr(1);
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) throw fail();
    url.host.assign(host);
    if (port.empty()) {
        url.port = url.scheme == "https" ? 443 : 80;
    } else {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // Port 0, values above 65535 and tails that are not digits, such as "80x", are refused.
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) throw fail();
        url.port = static_cast<std::uint16_t>(value);
    }
    return url;
}

std::string Url::to_string() const {
    return scheme + "://" + host + ":" + std::to_string(port) + path;
}

const WindowSettings* AppConfig::window(std::string_view label) const {
    for (const WindowSettings& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one back-track point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Every command gets its own copy of the one grant, and a command listed in two areas gets two
// copies.
PermittedCommands::PermittedCommands(std::vector<Area> areas, const CommandGrant& grant) : areas_(std::move(areas)) {
    for (const Area& area : areas_)
        for (const std::string& command : area.commands) grants_[command].push_back(grant);
}

bool PermittedCommands::is_permitted(std::string_view window_label, std::string_view command,
                                     OriginKind caller) const {
    const std::vector<CommandGrant>* list = grants(command);
    // A command not on the list is never permitted, whatever the window.
    if (!list) return false;
    return std::any_of(list->begin(), list->end(), [&](const CommandGrant& g) {
        // Only origin and window label decide here; the grant's webviews patterns are not
        // consulted.
        return g.origin == caller && std::any_of(g.windows.begin(), g.windows.end(), [&](const std::string& pattern) {
                   return glob_match(pattern, window_label);
               });
    });
}

bool PermittedCommands::contains(std::string_view command) const { return grants_.find(command) != grants_.end(); }

const std::vector<CommandGrant>* PermittedCommands::grants(std::string_view command) const {
    auto it = grants_.find(command);
    return it == grants_.end() ? nullptr : &it->second;
}

std::vector<std::string> PermittedCommands::list() const {
    std::vector<std::string> out;
    out.reserve(grants_.size());
    // The map is ordered, so the list comes out sorted.
    for (const auto& [command, grants] : grants_) out.push_back(command);
    return out;
}

AppContext build_app_context(AssetTable assets) {
    AppContext ctx;
    AppConfig& config = ctx.config;

    // Identity, from the build's one record of it (cmake/Identity.cmake).
    config.product_name = identity::kProductName;
    config.version = identity::kVersion;
    config.identifier = identity::kIdentifier;

    // The one window.
    WindowSettings main;
    main.label = std::string(kMainWindowLabel);
    main.url = "index.html";
    main.title = identity::kDisplayName;
    main.width = 800;
    main.height = 600;
    main.maximized = true;
    config.windows.push_back(std::move(main));

    // Build settings: the development server is parsed here and never loaded.
    config.build.dev_url = Url::parse("http://localhost:8080");
    config.build.frontend_dist = "../dist";

    // Bundle.
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};

    // The page itself.
    ctx.assets = assets;

    ctx.package.name = config.product_name;
    // Throws std::invalid_argument if the identity's version text is not a valid SemVer, which
    // ends the building of the context.
    ctx.package.version = SemVer::parse(config.version);
    ctx.package.authors = identity::kAuthors;
    ctx.package.description = identity::kDisplayName;
    ctx.package.package_name = identity::kPackageName;

    ctx.permissions = build_permitted_commands();
    ctx.default_window_icon = default_window_icon();
    return ctx;
}

}  // namespace app
