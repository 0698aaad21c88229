// Request targets of any bytes through the asset table's resolution: the embedded page, and a
// small table of our own with streams that do not unpack. Properties:
//   - resolution never throws and never reads outside the table (AddressSanitizer watches the
//     embedded arrays);
//   - a file is served only under a key of the table whose stream unpacks, with exactly the
//     bytes of that stream, and a known content type;
//   - the served key is the decoded path itself, with ".html" or "/index.html" added, or the
//     fallback "/index.html";
//   - the decoded path is valid UTF-8;
//   - the stored-stream resolution picks the same key with the same content type, and answers
//     that entry's stream as stored.
#include "check.hpp"
#include "context/asset_table.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using app::AssetEntry;
using app::AssetTable;

std::vector<std::uint8_t> pack(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
        fuzz::fail("brotli packing of a fixture");
    out.resize(size);
    return out;
}

// A table with a corrupt stream, a stream whose recorded size is wrong, nested index files and
// a key outside ASCII.
struct OwnTable {
    struct File {
        std::string path;
        std::vector<std::uint8_t> stream;
        std::size_t unpacked_size;
        std::optional<std::string> text;  // what it unpacks to; absent when it must not unpack
    };
    std::vector<File> files;
    std::vector<AssetEntry> entries;
    AssetTable table;

    OwnTable() {
        const std::string index = "<!DOCTYPE html><html><body>floor</body></html>";
        files.push_back({"/index.html", pack(index), index.size(), index});
        files.push_back({"/broken.js", {0x1b, 0x03, 0x00, 0xf8, 0xff, 0x00}, 0, std::nullopt});
        files.push_back({"/short.css", pack("body{}"), 99, std::nullopt});
        files.push_back({"/sub/index.html", pack("<p>sub</p>"), 0, "<p>sub</p>"});
        files.push_back({"/sub.js", pack("export {}"), 9, "export {}"});
        files.push_back({"/\xE4\xB8\xAD.js", pack("1"), 1, "1"});
        files.push_back({"/a%2Fb.json", pack("{}"), 2, "{}"});
        std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
        for (const File& f : files) entries.push_back({f.path, f.stream.data(), f.stream.size(), f.unpacked_size});
        table = AssetTable(entries);
    }
    const File* file(std::string_view path) const {
        for (const File& f : files)
            if (f.path == path) return &f;
        return nullptr;
    }
};

const std::set<std::string> kContentTypes = {"text/javascript", "text/css",   "text/html",  "application/json",
                                             "application/wasm", "image/png", "image/jpeg", "image/gif",
                                             "image/webp",      "image/x-icon", "font/woff", "font/woff2"};

// The key must be the decoded path (without its leading "/") plus one of the suffixes, or the
// fallback.
void require_candidate(const std::string& key, const std::string& decoded) {
    if (key == "/index.html") return;
    std::string base = decoded;
    if (base.empty()) base = "index.html";
    else if (base.front() == '/') base.erase(0, 1);
    for (const char* suffix : {"", ".html", "/index.html"})
        if (key == "/" + base + suffix) return;
    fuzz::fail("served a key that is no candidate of the request", key + " for " + decoded);
}

void require_same_stream(const AssetTable& table, std::string_view target, const app::ResolvedAsset& found) {
    auto stream = table.resolve_stream(target);
    fuzz::require(stream.has_value(), "no stream for a target that resolves", found.path);
    fuzz::require(stream->path == found.path, "the stream is another file's", stream->path + " for " + found.path);
    fuzz::require(stream->content_type == found.content_type, "the stream's content type differs", stream->content_type);
    const AssetEntry* entry = table.find(found.path);
    fuzz::require(entry && stream->stream.data() == entry->data && stream->stream.size() == entry->size,
                  "the stream is not the stored one", found.path);
}

std::string decoded_path(std::string_view target) {
    std::string_view raw = target.substr(0, target.find_first_of("?#"));
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    return app::percent_decode_lossy(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const AssetTable embedded = AssetTable::embedded();
    static const OwnTable own;
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decoded_path(target);
    fuzz::require(fuzz::is_utf8(decoded), "the decoded path is not valid UTF-8");

    if (auto found = own.table.resolve(target)) {
        const OwnTable::File* file = own.file(found->path);
        fuzz::require(file != nullptr, "served a path the table does not hold", found->path);
        fuzz::require(file->text.has_value(), "served a file whose stream does not unpack", found->path);
        fuzz::require(found->body == *file->text, "served other bytes than the file's", found->path);
        fuzz::require(kContentTypes.count(found->content_type) == 1, "unknown content type", found->content_type);
        require_candidate(found->path, decoded);
        require_same_stream(own.table, target, *found);
    } else {
        fuzz::fail("nothing served although the fallback unpacks");
    }

    auto found = embedded.resolve(target);
    if (!found) {
        fuzz::require(!embedded.lookup("/index.html"), "nothing served although the page has an index");
        return 0;
    }
    fuzz::require(embedded.find(found->path) != nullptr, "served a path the page does not hold", found->path);
    // Every request unpacks anew: a second lookup gives the same bytes.
    auto again = embedded.lookup(found->path);
    fuzz::require(again && *again == found->body, "served other bytes than the file's", found->path);
    fuzz::require(kContentTypes.count(found->content_type) == 1, "unknown content type", found->content_type);
    require_candidate(found->path, decoded);
    require_same_stream(embedded, target, *found);
    return 0;
}
