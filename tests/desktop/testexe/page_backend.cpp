/*
 * Parses the "BUILT=ACTUAL" option and builds a copy of the embedded asset table in which each
 * script holding "//BUILT/" is unpacked, has every such occurrence replaced by "//ACTUAL/", and is
 * packed again with Brotli. Entries with no hit are copied unchanged and keep pointing at the
 * embedded data, so the result owns only the changed streams. Those entries point into
 * RewrittenPage::streams_, which is why that vector is reserved before any push. The rewrite is
 * refused when a script does not unpack, when packing fails, or when no script held the built
 * address.
 */
#include "page_backend.hpp"

#include <brotli/encode.h>

#include <charconv>

namespace testexe {

namespace {

bool is_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535 &&
           text.find_first_of("/ ") == std::string_view::npos;
}

// Only .js and .mjs files are searched, so an address in HTML or CSS stays as built.
bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

// Copies the text between hits and appends the replacement after each one, then resumes past the
// hit, so replaced text is never searched again. count is added to, never reset: "//a/x//a/" with
// from "//a/" adds two.
std::string replace_all(std::string text, std::string_view from, std::string_view to, std::size_t& count) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at).append(to);
        ++count;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// The buffer is sized to Brotli's worst-case bound so a single compress call fits, then cut to the
// real length. An empty result tells the caller that packing failed.
std::vector<std::uint8_t> brotli_pack(const std::string& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    // A middle quality: the program starts with this page under every desktop test.
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
        return {};
    out.resize(size);
    return out;
}

}  // namespace

std::optional<PageBackend> parse_page_backend(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    PageBackend b{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
    if (!is_address(b.built) || !is_address(b.actual)) return std::nullopt;
    return b;
}

shell::Expected<RewrittenPage, std::string> rewrite_backend(const app::AssetTable& page, const PageBackend& backend) {
    const std::string from = "//" + backend.built + "/";
    const std::string to = "//" + backend.actual + "/";
    RewrittenPage result;
    // Filled first and never resized afterwards: the entries point into these streams.
    result.streams_.reserve(page.entries().size());
    // Every entry is copied in order, changed or not, so the new table lists the same paths as the
    // page.
    for (const app::AssetEntry& entry : page.entries()) {
        app::AssetEntry copy = entry;
        if (is_script(entry.path)) {
            auto bytes = page.lookup(entry.path);
            if (!bytes) return shell::unexpected("the page's " + std::string(entry.path) + " does not unpack");
            std::size_t count = 0;
            std::string changed = replace_all(std::move(*bytes), from, to, count);
            // Only scripts with at least one hit get a new stream.
            if (count > 0) {
                auto stream = brotli_pack(changed);
                if (stream.empty()) return shell::unexpected("packing " + std::string(entry.path) + " failed");
                result.streams_.push_back(std::move(stream));
                copy.data = result.streams_.back().data();
                copy.size = result.streams_.back().size();
                copy.unpacked_size = changed.size();
            }
        }
        result.entries_.push_back(copy);
    }
    // No changed script means the page was built for another address.
    if (result.streams_.empty())
        return shell::unexpected("no script of the page names a back end at " + backend.built +
                                 ": build the page for that address");
    return result;
}

}  // namespace testexe
