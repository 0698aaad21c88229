/*
 * Resolves request targets against the embedded table of brotli-packed files. candidates_of turns
 * a target into four lookup keys, and find locates each key by binary search. resolve then unpacks
 * the first hit into a body, while resolve_stream hands back the stored stream untouched. The
 * content type comes from the decoded request path plus the kind that sniff sees in the unpacked
 * bytes. resolve_stream gets that kind from a per-entry verdict kept in an atomic array shared by
 * the table's copies, so an entry is normally unpacked for sniffing only once.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace app {

namespace {

std::optional<std::string_view> sniff(std::string_view bytes);
std::string content_type_from(std::string_view requested_path, std::optional<std::string_view> sniffed);

// The four candidates of a request target, in order, and its decoded path (which decides the
// content type).
struct Candidates {
    std::string decoded;
    std::array<std::string, 4> paths;
};

// Example: "/docs/?x=1" is cut to "/docs/", loses its slash and decodes to "/docs", giving
// "/docs", "/docs.html", "/docs/index.html", "/index.html". An empty target or "/" gives
// "/index.html" first. The cut happens before decoding, so an encoded "%3F" stays part of the
// path.
Candidates candidates_of(std::string_view target) {
    std::string_view raw = target.substr(0, target.find_first_of("?#"));
    // Only one trailing slash goes: "/a//" becomes "/a/", whose candidates are "/a/", "/a/.html"
    // and so on.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    Candidates c;
    c.decoded = percent_decode_lossy(raw);
    std::string base = c.decoded;
    if (base.empty())
        base = "index.html";
    else if (base.front() == '/')
        base.erase(0, 1);
    c.paths = {"/" + base, "/" + base + ".html", "/" + base + "/index.html", "/index.html"};
    return c;
}

// The kinds a file's content can show; a verdict stores the index + 1 (0: none shown).
constexpr std::array<std::string_view, 9> kSniffedKinds = {
    "application/wasm", "image/png", "image/jpeg", "image/gif", "image/webp",
    "image/x-icon",     "font/woff", "font/woff2", "text/html",
};

}  // namespace

// The trailing () value-initialises every verdict to 0 (not known yet). Holding them through a
// shared_ptr lets copies of the table see each other's verdicts.
AssetTable::AssetTable(std::span<const AssetEntry> entries)
    : entries_(entries), verdicts_(new std::atomic<std::uint8_t>[entries.size()]()) {}

const AssetEntry* AssetTable::find(std::string_view path) const {
    // Correct only under the constructor's sorted, duplicate-free order. lower_bound yields the
    // first key not below `path`, and the equality test below turns a near miss into nullptr.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

// Unpacks afresh on every call; nothing is cached, so each caller gets a string of its own.
std::optional<std::string> AssetTable::lookup(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (!entry) return std::nullopt;
    return brotli_unpack({entry->data, entry->size}, entry->unpacked_size);
}

std::optional<ResolvedAsset> AssetTable::resolve(std::string_view target) const {
    const Candidates c = candidates_of(target);
    // A present key whose stream does not unpack is skipped like a missing one, so a corrupt
    // "/docs" falls through to "/docs.html" and on to "/index.html".
    for (const std::string& candidate : c.paths) {
        if (auto bytes = lookup(candidate)) {
            ResolvedAsset found;
            found.path = candidate;
            // The type is judged on the decoded request path, not on the candidate served.
            // "/settings" answered by "/index.html" has no extension to go by, so it gets
            // text/html unless its content sniffs as another kind.
            found.content_type = content_type_for(c.decoded, *bytes);
            found.body = std::move(*bytes);
            return found;
        }
    }
    return std::nullopt;
}

std::uint8_t AssetTable::verdict(std::size_t index) const {
    std::uint8_t known = verdicts_[index].load(std::memory_order_acquire);
    if (known != 0) return known;
    // Two threads may both unpack an entry the first time; both reach the same verdict.
    const AssetEntry& entry = entries_[index];
    // Stays 1 unless unpacking succeeds, then becomes 2, then 3 + the index in kSniffedKinds when
    // sniff names a kind. Every answer sniff gives is in that list, so PNG content ends as 3 + 1 =
    // 4.
    std::uint8_t found = 1;
    if (auto bytes = brotli_unpack({entry.data, entry.size}, entry.unpacked_size)) {
        found = 2;
        if (auto kind = sniff(*bytes)) {
            auto at = std::find(kSniffedKinds.begin(), kSniffedKinds.end(), *kind);
            if (at != kSniffedKinds.end()) found = static_cast<std::uint8_t>(3 + (at - kSniffedKinds.begin()));
        }
    }
    // The unpacked bytes are dropped when this scope ends; only the one-byte verdict is kept for
    // later calls.
    verdicts_[index].store(found, std::memory_order_release);
    return found;
}

std::optional<ResolvedStream> AssetTable::resolve_stream(std::string_view target) const {
    const Candidates c = candidates_of(target);
    for (const std::string& candidate : c.paths) {
        const AssetEntry* entry = find(candidate);
        if (!entry) continue;
        // The pointer difference from the table's start is the entry's index into the verdict
        // array.
        const std::uint8_t v = verdict(static_cast<std::size_t>(entry - entries_.data()));
        if (v < 2) continue;  // does not unpack: absent, as for `resolve`
        std::optional<std::string_view> sniffed;
        // Example: v = 4 maps back to kSniffedKinds[1], "image/png". v = 2 leaves no sniffed kind,
        // so the path's extension decides, exactly as content_type_for would for the same bytes.
        if (v > 2) sniffed = kSniffedKinds[v - 3];
        ResolvedStream found;
        found.path = candidate;
        found.content_type = content_type_from(c.decoded, sniffed);
        // Points into the entry's constant data: no unpacking and no copy.
        found.stream = {entry->data, entry->size};
        return found;
    }
    return std::nullopt;
}

std::optional<std::string> brotli_unpack(std::span<const std::uint8_t> stream, std::size_t expected_size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // With a recorded size, one decoder call must finish the job: SUCCESS, all input consumed and
    // the buffer exactly filled. A stream that would yield more stops with NEEDS_MORE_OUTPUT, and
    // one that yields fewer leaves available_out above 0; either way the result is absent.
    if (expected_size > 0) {
        // Straight into the final buffer: several times faster than going through chunks.
        out.resize(expected_size);
        std::size_t available_out = expected_size;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder is destroyed before the checks, so both the failing and the succeeding
        // return leave nothing allocated behind.
        BrotliDecoderDestroyInstance(state);
        if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) return std::nullopt;
        return out;
    }
    std::array<std::uint8_t, 64 * 1024> chunk;
    // Loops only while the decoder wants more room. A truncated stream (NEEDS_MORE_INPUT) or an
    // error ends the loop with a failing result. SUCCESS ends it with the last partial chunk
    // already appended, since chunk.size() - available_out is what this round wrote.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early, carries garbage, or has bytes after its end is not a file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

namespace {

// Yields -1 for any character that is not a hex digit, which makes percent_decode_lossy keep the
// "%" as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends `bytes` to `out`, replacing each maximal ill-formed subsequence by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t length = 0;
        // These bounds rule out overlong forms (E0 below A0, F0 below 90), UTF-16 surrogates (ED
        // above 9F) and code points past U+10FFFF (F4 above 8F).
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // Lead bytes 80..C1 and F5..FF can start no sequence, so each becomes one U+FFFD by
        // itself.
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            unsigned char c = at(i + k);
            unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
            if (c < low || c > high) break;
        }
        if (k == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        // Advancing by k keeps the byte that broke the sequence for the next round. E2 82 41 gives
        // one U+FFFD for E2 82, then "A". A sequence cut off by the end of input also becomes a
        // single U+FFFD.
        i += k;
    }
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// substr clamps to the input's length, so input shorter than `magic` always compares unequal.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// An HTML document by its first tag, as browsers sniff it: after leading white space, one of
// the usual opening tags followed by a space or ">".
bool looks_like_html(std::string_view bytes) {
    // A leading UTF-8 byte-order mark is skipped before looking for the tag.
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                                bytes[i] == '\f'))
        ++i;
    bytes.remove_prefix(i);
    static constexpr std::array<std::string_view, 17> kTags = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
        "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",    "<P",   "<!--",
    };
    for (std::string_view tag : kTags) {
        // A tag needs at least one more byte after it, so a body that is exactly "<HTML" does not
        // count as HTML.
        if (bytes.size() <= tag.size()) continue;
        // Tags are upper case and are compared with the upper-cased content, so "<!doctype html>"
        // and "<Body " match. "<br/>" fails because "/" follows the tag.
        bool same = std::equal(tag.begin(), tag.end(), bytes.begin(), [](char t, char c) {
            return t == std::toupper(static_cast<unsigned char>(c));
        });
        if (!same) continue;
        char after = bytes[tag.size()];
        if (after == ' ' || after == '>') return true;
    }
    return false;
}

std::optional<std::string_view> sniff(std::string_view bytes) {
    // The explicit length 4 keeps the leading NUL byte. Built from the literal alone, the view
    // would stop at that NUL and be empty, and an empty magic matches every input.
    if (starts_with(bytes, std::string_view("\0asm", 4))) return "application/wasm";
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
    // The size check guards the read at offset 8, where the second four-byte mark must sit.
    if (starts_with(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with(bytes, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (starts_with(bytes, "wOFF")) return "font/woff";
    if (starts_with(bytes, "wOF2")) return "font/woff2";
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

}  // namespace

// Example: "%41" gives hi 4 and lo 1, so 4 * 16 + 1 = 65, "A". "%C3%A9" decodes to two bytes that
// form valid UTF-8 and stay. "%FF" ends up as U+FFFD. "%2" at the end and "%zz" are copied as they
// are.
std::string percent_decode_lossy(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

namespace {

std::string content_type_from(std::string_view requested_path, std::optional<std::string_view> sniffed) {
    // A "?" or "#" that came from percent-decoding (e.g. "%3F") also ends the path here.
    std::string_view path = requested_path.substr(0, requested_path.find_first_of("?#"));
    // For a path ending in ".svg" the sniffed kind is ignored, and the extension table below
    // decides.
    if (!ends_with_ci(path, ".svg") && sniffed) return std::string(*sniffed);
    struct Extension {
        std::string_view suffix;
        std::string_view type;
    };
    static constexpr std::array<Extension, 7> kExtensions = {{
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".html", "text/html"},
        {".htm", "text/html"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
    }};
    // The first matching suffix wins; ".mjs" also ends in ".js", which maps to the same type.
    // Matching ignores case, so "/App.JS" gets text/javascript.
    for (const Extension& ext : kExtensions) {
        if (ends_with_ci(path, ext.suffix)) return std::string(ext.type);
    }
    // "/logo.png" whose bytes sniff as nothing lands here as text/html, while real PNG bytes would
    // already have returned image/png above.
    return "text/html";
}

}  // namespace

// resolve sniffs the unpacked body here, while resolve_stream reaches content_type_from through
// the cached verdict. Both therefore give the same type for the same file and path.
std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
    return content_type_from(requested_path, sniff(bytes));
}

}  // namespace app
