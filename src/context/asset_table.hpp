// The embedded page: a constant table of {URL path, brotli stream}, sorted by path, and the
// resolution of a request path to one of its files. The table only refers to constant data; each
// lookup unpacks the file anew into memory of its own, so any thread may use it without a lock.
// A client that takes brotli itself gets the stored stream as it is (`resolve_stream`): the same
// file and content type, without unpacking and without a copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// One file of the page as the build embedded it.
struct AssetEntry {
    std::string_view path;         // URL path: begins with "/", "/" between folders, case-sensitive
    const std::uint8_t* data;      // the whole file as one brotli stream
    std::size_t size;              // length of the stream in bytes
    // Length of the file once unpacked, or 0 when not recorded. With it the file is unpacked
    // straight into a buffer of its size; a stream that does not fill exactly that size counts
    // as corrupt.
    std::size_t unpacked_size = 0;
};

// A file picked for a request.
struct ResolvedAsset {
    std::string path;          // the table key that was served (e.g. "/index.html" for a route)
    std::string content_type;  // e.g. "text/javascript"
    std::string body;          // the unpacked bytes
};

// The same pick, as the entry's stored brotli stream.
struct ResolvedStream {
    std::string path;
    std::string content_type;
    std::span<const std::uint8_t> stream;  // the entry's constant data: valid as long as the program
};

class AssetTable {
public:
    AssetTable() = default;
    // `entries` must be sorted by path (byte order) without duplicates and outlive the table.
    explicit AssetTable(std::span<const AssetEntry> entries);

    // The page that the build embedded into this program.
    static AssetTable embedded();

    std::span<const AssetEntry> entries() const { return entries_; }
    // The entry with exactly this key, or nullptr.
    const AssetEntry* find(std::string_view path) const;
    // The unpacked bytes of the file with exactly this key; absent when there is none or its
    // stream does not unpack.
    std::optional<std::string> lookup(std::string_view path) const;
    // Digests of scripts the shell itself adds to the page (used for a content-security policy;
    // there is none, so the list is empty).
    std::vector<std::string> script_digests() const { return {}; }

    // Resolves a request target (path with optional query and fragment) to a file: one trailing
    // "/" dropped, percent-decoded, then "/<p>", "/<p>.html", "/<p>/index.html", "/index.html",
    // the first that is present and unpacks. Absent only when none of them does.
    std::optional<ResolvedAsset> resolve(std::string_view target) const;
    // The same resolution, answering the stored stream. Whether a stream unpacks, and the kind its
    // content shows, are found by unpacking it in full the first time an entry is asked for this
    // way (into memory that is freed at once) and kept for the table's life: the table is constant.
    std::optional<ResolvedStream> resolve_stream(std::string_view target) const;

private:
    // What unpacking one entry showed: 0 not known yet, 1 does not unpack, 2 + k unpacks and
    // its content shows kind k (0: none; see asset_table.cpp). Shared by the table's copies.
    std::uint8_t verdict(std::size_t index) const;

    std::span<const AssetEntry> entries_;
    std::shared_ptr<std::atomic<std::uint8_t>[]> verdicts_;
};

// Unpacks one brotli stream; absent when it is not a complete, valid stream (or, with
// `expected_size` > 0, when it does not unpack to exactly that many bytes).
std::optional<std::string> brotli_unpack(std::span<const std::uint8_t> stream, std::size_t expected_size = 0);

// Percent-decodes `path`; byte sequences that are not valid UTF-8 become U+FFFD. A "%" not
// followed by two hex digits stays as it is.
std::string percent_decode_lossy(std::string_view path);

// The content type served for `bytes` requested as `requested_path`: the kind shown by the
// content (unless the path ends in ".svg"), else the path's extension, else "text/html".
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace app
