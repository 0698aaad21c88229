// Request resolution and content types of the embedded page, through the real lookup: first on
// a small table made here (with a corrupt stream), then on the page this program embeds.
#include "context/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using app::AssetEntry;
using app::AssetTable;

// Compresses `text` with Brotli at quality 5, using the default window and generic mode. The
// buffer starts at the encoder's worst-case bound plus 16 bytes of slack. The encoder then
// rewrites `size` to the real compressed length, and the buffer is cut to that length. A failed
// encode marks the test as failed but still returns the buffer.
std::vector<std::uint8_t> pack(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string kPage = "<!DOCTYPE html>\n<html><head><title>t</title></head><body><div id=\"app\"></div></body></html>\n";
const std::string kScript = "const a = 1;\nexport { a };\n";
const std::string kStyle = "body { margin: 0 }\n";
const std::string kWorker = "self.addEventListener('fetch', () => {});\n";
// The first 8 bytes are the WebAssembly magic and version, which contain NULs, so the length must
// be passed explicitly; a plain C-string constructor would stop at the first NUL. The 300 filler
// bytes follow the header.
const std::string kWasm = std::string("\0asm\1\0\0\0", 8) + std::string(300, 'x');
const std::string kAbout = "<html><body>about</body></html>";
const std::string kReport = "<!DOCTYPE html><p>report</p>";

// A table like the page's, plus a folder page and streams that do not unpack.
class FixtureTable {
public:
    // Builds the fixture table from many small streams: good ones, a truncated one, one that is
    // not Brotli, and ones with stray trailing bytes or a recorded length that is wrong. It sorts
    // the entries by path at the end, the same order the embedded table's entries are checked to
    // have.
    FixtureTable() {
        add("/about/index.html", pack(kAbout));
        add("/assets/index-abc.css", pack(kStyle));
        add("/assets/index-abc.js", pack(kScript));
        add("/assets/sql-wasm-x.wasm", pack(kWasm));
        // Keeps only the first half of a valid stream, so the decoder runs out of input before the
        // stream ends.
        std::vector<std::uint8_t> cut = pack(kScript);
        cut.resize(cut.size() / 2);
        add("/broken.js", cut);                                 // truncated stream
        add("/index.html", pack(kPage));
        add("/report", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11});  // not brotli at all
        add("/report.html", pack(kReport));
        std::vector<std::uint8_t> trailing = pack(kStyle);
        trailing.push_back(0x00);
        add("/trailing.css", trailing);  // a valid stream followed by stray bytes
        add("/sw.js", pack(kWorker));
        // With the unpacked length recorded, as the build writes the table.
        add("/empty.css", pack(""));  // an empty file: recorded length 0, unpacks to nothing
        add("/sized.js", pack(kScript), kScript.size());
        add("/short.js", pack(kScript), kScript.size() - 1);  // records less than the stream holds
        add("/long.js", pack(kScript), kScript.size() + 1);   // records more
        std::vector<std::uint8_t> sized_trailing = pack(kScript);
        sized_trailing.push_back(0x00);
        add("/sized-trailing.js", sized_trailing, kScript.size());
        std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.path < b.path; });
    }
    // The returned table is built from entries that point into `paths_` and `data_`. The fixture
    // must therefore outlive every table it hands out, as each test here ensures by declaring the
    // fixture first.
    AssetTable table() const { return AssetTable(entries_); }

private:
    // Each path and byte buffer sits behind its own unique_ptr, so the string and the buffer's
    // data() keep one address however far `paths_` and `data_` grow. Leaving `unpacked_size` at 0
    // gives an entry whose unpacked length is not recorded.
    void add(std::string path, std::vector<std::uint8_t> bytes, std::size_t unpacked_size = 0) {
        paths_.push_back(std::make_unique<std::string>(std::move(path)));
        data_.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(bytes)));
        entries_.push_back({*paths_.back(), data_.back()->data(), data_.back()->size(), unpacked_size});
    }
    std::vector<std::unique_ptr<std::string>> paths_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> data_;
    std::vector<AssetEntry> entries_;
};

struct Case {
    std::string target;
    std::string key;   // the entry that must be served
    std::string type;  // its content type
};

// Googletest calls this to print a parameter in failure messages and test names. Only the request
// target is shown.
void PrintTo(const Case& c, std::ostream* os) { *os << c.target; }

class FixtureResolution : public ::testing::TestWithParam<Case> {};

// For each case, resolve() must pick the expected key and type and serve exactly what lookup()
// unpacks for that key. resolve_stream() must pick the same entry and hand back the stored bytes
// themselves, the same pointer and size as the table entry.
TEST_P(FixtureResolution, ServesTheExpectedEntry) {
    FixtureTable fixture;
    AssetTable table = fixture.table();
    const Case& c = GetParam();
    auto found = table.resolve(c.target);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, c.key);
    EXPECT_EQ(found->content_type, c.type);
    auto direct = table.lookup(c.key);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(found->body, *direct);
    // A client that unpacks for itself gets the same pick as its stored stream, untouched.
    for (int pass = 0; pass < 2; ++pass) {  // the first pass finds the verdicts, the second reuses them
        auto stream = table.resolve_stream(c.target);
        ASSERT_TRUE(stream.has_value());
        EXPECT_EQ(stream->path, c.key);
        EXPECT_EQ(stream->content_type, c.type);
        const AssetEntry* entry = table.find(c.key);
        EXPECT_EQ(stream->stream.data(), entry->data);
        EXPECT_EQ(stream->stream.size(), entry->size);
    }
}

// Any target that names no servable entry falls back to "/index.html" as text/html. For example,
// "/sw.js//" loses one "/" to become "/sw.js/", which matches no key, so the page is served.
// Likewise "/report" holds bytes that are not Brotli, so it counts as absent and its ".html"
// candidate "/report.html" is served instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixtureResolution,
    ::testing::Values(
        // The page itself.
        Case{"/", "/index.html", "text/html"}, Case{"", "/index.html", "text/html"},
        Case{"/index.html", "/index.html", "text/html"},
        Case{"/index", "/index.html", "text/html"},  // through the ".html" candidate
        // Route addresses of the page's router.
        Case{"/overview", "/index.html", "text/html"}, Case{"/hang-account", "/index.html", "text/html"},
        Case{"/login?redirect=%2Foverview", "/index.html", "text/html"},
        Case{"/overview#top", "/index.html", "text/html"},
        // Files; query and fragment play no part.
        Case{"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        Case{"/assets/index-abc.js?v=3&x=%2F", "/assets/index-abc.js", "text/javascript"},
        Case{"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
        Case{"/assets/sql-wasm-x.wasm", "/assets/sql-wasm-x.wasm", "application/wasm"},
        Case{"/sw.js", "/sw.js", "text/javascript"}, Case{"/sw.js/", "/sw.js", "text/javascript"},
        // A folder with a page of its own, with and without "/".
        Case{"/about", "/about/index.html", "text/html"}, Case{"/about/", "/about/index.html", "text/html"},
        // Percent-encoded names reach the same keys.
        Case{"/assets/index%2Dabc.js", "/assets/index-abc.js", "text/javascript"},
        Case{"/%73w.js", "/sw.js", "text/javascript"}, Case{"/sw%2Ejs", "/sw.js", "text/javascript"},
        Case{"/assets/index-abc%2ecss", "/assets/index-abc.css", "text/css"},
        // Keys are case-sensitive: the folder in capitals names no file.
        Case{"/ASSETS/index-abc.js", "/index.html", "text/html"},
        // What a browser engine asks for on its own.
        Case{"/favicon.ico", "/index.html", "text/html"},
        // Only one trailing "/" is removed.
        Case{"/sw.js//", "/index.html", "text/html"},
        // Streams that do not unpack count as absent and the next candidate is taken.
        Case{"/report", "/report.html", "text/html"}, Case{"/broken.js", "/index.html", "text/html"},
        Case{"/trailing.css", "/index.html", "text/html"}, Case{"/sized.js", "/sized.js", "text/javascript"},
        Case{"/empty.css", "/empty.css", "text/css"},
        Case{"/short.js", "/index.html", "text/html"}, Case{"/long.js", "/index.html", "text/html"},
        Case{"/sized-trailing.js", "/index.html", "text/html"},
        // Climbing paths are plain keys of the table: they only ever reach its entries.
        Case{"/../index.html", "/index.html", "text/html"}, Case{"/assets/../sw.js", "/index.html", "text/html"},
        Case{"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        Case{"/%2E%2E%2Fsw.js", "/index.html", "text/html"}, Case{"/..\\..\\sw.js", "/index.html", "text/html"},
        Case{"/assets\\index-abc.js", "/index.html", "text/html"},
        Case{"/%00/etc/passwd", "/index.html", "text/html"}));

// lookup() takes only exact, case-sensitive keys with the leading "/". It returns nothing for a
// stream that fails to unpack or whose recorded length disagrees. An empty file unpacks to an
// empty string rather than to nothing.
TEST(AssetTable, LookupIsExactAndCorruptStreamsAreAbsent) {
    FixtureTable fixture;
    AssetTable table = fixture.table();
    EXPECT_EQ(table.lookup("/sw.js"), kWorker);
    EXPECT_EQ(table.lookup("/assets/sql-wasm-x.wasm"), kWasm);
    EXPECT_FALSE(table.lookup("/SW.js").has_value());
    EXPECT_FALSE(table.lookup("sw.js").has_value());
    EXPECT_FALSE(table.lookup("/report").has_value());
    EXPECT_FALSE(table.lookup("/broken.js").has_value());
    EXPECT_FALSE(table.lookup("/trailing.css").has_value());
    EXPECT_EQ(table.lookup("/sized.js"), kScript);
    EXPECT_EQ(table.lookup("/empty.css"), "");
    EXPECT_FALSE(table.lookup("/short.js").has_value());
    EXPECT_FALSE(table.lookup("/long.js").has_value());
    // find() does not unpack, so it still returns the entry of the corrupt "/report"; only a key
    // that is absent gives nullptr.
    ASSERT_NE(table.find("/report"), nullptr);
    EXPECT_EQ(table.find("/nothing"), nullptr);
}

// When "/index.html" itself fails to unpack, there is no fallback page. The root and route
// addresses then resolve to nothing, while an exact file such as "/x.js" still resolves. A
// default-constructed, empty table resolves nothing at all.
TEST(AssetTable, WithoutAPageNothingResolves) {
    std::vector<std::uint8_t> bad = {1, 2, 3};
    std::vector<std::uint8_t> script = pack(kScript);
    // Both entries are given without an unpacked length.
    const AssetEntry entries[] = {{"/index.html", bad.data(), bad.size()}, {"/x.js", script.data(), script.size()}};
    AssetTable table(entries);
    EXPECT_FALSE(table.resolve("/").has_value());
    EXPECT_FALSE(table.resolve("/route").has_value());
    ASSERT_TRUE(table.resolve("/x.js").has_value());
    EXPECT_EQ(table.resolve("/x.js")->body, kScript);
    EXPECT_FALSE(AssetTable().resolve("/").has_value());
    EXPECT_FALSE(table.resolve_stream("/").has_value());
    EXPECT_FALSE(table.resolve_stream("/route").has_value());
    ASSERT_TRUE(table.resolve_stream("/x.js").has_value());
    EXPECT_FALSE(AssetTable().resolve_stream("/").has_value());
}

// Eight threads each resolve 50 times. Odd threads ask for the script and even threads for a route
// that falls back to the page. A thread counts only bodies that match in full, so a total of 50
// per thread shows that no request saw another's output.
TEST(AssetTable, ConcurrentRequestsEachUnpackTheirOwnCopy) {
    FixtureTable fixture;
    AssetTable table = fixture.table();
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto a = table.resolve(t % 2 ? "/assets/index-abc.js" : "/overview");
                if (a && a->body == (t % 2 ? kScript : kPage)) ++good[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 50) << "thread " << t;
}

// Threads with t % 4 below 2 (threads 0, 1, 4 and 5) ask for "/broken.js" and must get the page.
// The others ask for "/report" and must get "/report.html". Odd threads use the original table and
// even threads use its copy, so both objects are queried at the same time.
TEST(AssetTable, ConcurrentStreamRequestsShareOneVerdict) {
    FixtureTable fixture;
    const AssetTable table = fixture.table();
    const AssetTable copy = table;  // copies know what the original found out, and the reverse
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const AssetTable& mine = t % 2 ? table : copy;
            for (int i = 0; i < 50; ++i) {
                auto a = mine.resolve_stream(t % 4 < 2 ? "/broken.js" : "/report");
                if (a && a->path == (t % 4 < 2 ? "/index.html" : "/report.html") && a->content_type == "text/html")
                    ++good[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 50) << "thread " << t;
}

struct DecodeCase {
    std::string in;
    std::string out;
};
class PercentDecoding : public ::testing::TestWithParam<DecodeCase> {};
// Valid escapes are decoded. A "%" not followed by two hex digits is kept as it is, as in "100%"
// and "%zz%4". Decoded or raw bytes that do not form valid UTF-8 become U+FFFD, encoded as EF BF
// BD.
TEST_P(PercentDecoding, Decodes) { EXPECT_EQ(app::percent_decode_lossy(GetParam().in), GetParam().out); }
// The expected counts follow the cases: the truncated "%e6%a0" yields one replacement, the
// overlong "%c0%af" two, and the surrogate "%ed%a0%80" three.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecoding,
    ::testing::Values(DecodeCase{"/plain/path", "/plain/path"}, DecodeCase{"%2Foverview", "/overview"},
                      DecodeCase{"%e6%a0%96%E6%9C%A8", "栖木"}, DecodeCase{"%2e%2e", ".."},
                      DecodeCase{"a%20b", "a b"}, DecodeCase{"100%", "100%"}, DecodeCase{"%zz%4", "%zz%4"},
                      DecodeCase{"%ff", "\xEF\xBF\xBD"}, DecodeCase{"a%c3", "a\xEF\xBF\xBD"},
                      DecodeCase{"%e6%a0x", "\xEF\xBF\xBDx"},             // cut short: one replacement
                      DecodeCase{"%c0%af", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong form
                      DecodeCase{"%ed%a0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
                      DecodeCase{"%f0%9f%8e%b1", "\xF0\x9F\x8E\xB1"}, DecodeCase{"\xff/raw", "\xEF\xBF\xBD/raw"}));

struct TypeCase {
    std::string path;
    std::string bytes;
    std::string type;
};
class ContentTypes : public ::testing::TestWithParam<TypeCase> {};
// content_type_for() judges the bytes first and the extension second. For example, "/a.js" holding
// the wasm header gives application/wasm. The extension match ignores case and any query. An
// unknown or missing extension gives text/html, and ".svg" ignores the content, so GIF bytes there
// still give text/html.
TEST_P(ContentTypes, FromBytesThenExtension) {
    EXPECT_EQ(app::content_type_for(GetParam().path, GetParam().bytes), GetParam().type);
    // The stored stream is served with the same type, found from the stream's content.
    const std::string key = GetParam().path.substr(0, GetParam().path.find('?'));
    const std::vector<std::uint8_t> packed = pack(GetParam().bytes);
    const AssetEntry entries[] = {{key, packed.data(), packed.size()}};
    auto stream = AssetTable(entries).resolve_stream(GetParam().path);
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->content_type, GetParam().type);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentTypes,
    ::testing::Values(
        TypeCase{"/a.js", "let x = 1;", "text/javascript"}, TypeCase{"/a.css", "a{}", "text/css"},
        TypeCase{"/a.html", "plain words", "text/html"}, TypeCase{"/a.txt", "plain words", "text/html"},
        TypeCase{"/noext", "plain words", "text/html"}, TypeCase{"/a.js", kWasm, "application/wasm"},
        TypeCase{"/a.bin", kWasm, "application/wasm"}, TypeCase{"/a.js", kPage, "text/html"},
        TypeCase{"/a.css", "  \n<HTML lang=\"zh\">", "text/html"}, TypeCase{"/a.js", "<b>bold</b>", "text/html"},
        TypeCase{"/a.js", "<bx>", "text/javascript"},  // not a tag HTML documents start with
        TypeCase{"/icon.svg", kPage, "text/html"},      // .svg is never sniffed: its extension decides
        TypeCase{"/a.JS", "x", "text/javascript"}, TypeCase{"/a.js", "", "text/javascript"},
        TypeCase{"/a.js?q=1.css", "x", "text/javascript"},
        // Every kind the content can show.
        TypeCase{"/a.js", "\x89PNG\r\n\x1A\n....", "image/png"}, TypeCase{"/a.js", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        TypeCase{"/a.css", "GIF89a..", "image/gif"}, TypeCase{"/a", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        TypeCase{"/a.html", std::string("\0\0\1\0\1\0", 6), "image/x-icon"}, TypeCase{"/f", "wOFF....", "font/woff"},
        TypeCase{"/f.js", "wOF2....", "font/woff2"}, TypeCase{"/x.svg", "GIF89a..", "text/html"}));

// ---- The page this program embeds ------------------------------------------------------------

std::string read_dist_file(const std::string& key) {
    // Reads the built file at the dist folder plus `key`, in binary mode. The open is not checked,
    // so a missing file reads as empty and the comparison that follows fails.
    std::ifstream in(std::string(QEBO_TEST_DIST_DIR) + key, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// The key of the one embedded file whose path starts with `prefix` and ends with `suffix`.
std::string embedded_key(std::string_view prefix, std::string_view suffix) {
    // The prefix-and-suffix match lets the test find files whose names carry a build-specific
    // part. It expects exactly one match: zero or several matches fail the test, and the last
    // match, or an empty key, is returned.
    std::string key;
    int count = 0;
    for (const AssetEntry& e : AssetTable::embedded().entries()) {
        if (e.path.starts_with(prefix) && e.path.ends_with(suffix)) {
            key = std::string(e.path);
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << "files matching " << prefix << "*" << suffix;
    return key;
}

// Every regular file under the dist folder becomes "/" plus its relative path with forward
// slashes. The sorted list must equal the embedded keys in order, so the embedded table is sorted
// and holds no more and no fewer files than the folder. Each entry must then unpack to the file's
// bytes and record that length.
TEST(EmbeddedPage, HoldsEveryFileOfTheBuiltPageSorted) {
    namespace fs = std::filesystem;
    std::vector<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(QEBO_TEST_DIST_DIR))
        if (item.is_regular_file()) {
            std::string key = "/";
            key += fs::relative(item.path(), QEBO_TEST_DIST_DIR).generic_string();
            on_disk.push_back(std::move(key));
        }
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> keys;
    for (const AssetEntry& e : AssetTable::embedded().entries()) keys.emplace_back(e.path);
    EXPECT_EQ(keys, on_disk);
    for (const std::string& key : keys) {
        auto bytes = AssetTable::embedded().lookup(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, read_dist_file(key)) << key;
        EXPECT_EQ(AssetTable::embedded().find(key)->unpacked_size, bytes->size()) << key;
        // The stored stream must be smaller than the file, except that small files may take up to
        // 63 bytes. For example, a 10-byte file may pack to anything under 64 bytes, while a
        // 1000-byte file must pack to under 1000.
        EXPECT_LT(AssetTable::embedded().find(key)->size, std::max<std::size_t>(bytes->size(), 64)) << key;
    }
}

TEST(EmbeddedPage, ResolvesLikeThePageExpects) {
    AssetTable table = AssetTable::embedded();
    const std::string bundle = embedded_key("/assets/index-", ".js");
    const std::string wasm = embedded_key("/assets/sql-wasm-", ".wasm");
    std::string upper_bundle = bundle;
    // Characters 1 to 6 of "/assets/index-..." are "assets". Replacing them gives
    // "/ASSETS/index-...", which no key matches because lookups are case-sensitive.
    upper_bundle.replace(1, 6, "ASSETS");
    const std::vector<Case> cases = {
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/overview", "/index.html", "text/html"},
        {"/hang-account", "/index.html", "text/html"},
        {"/login?redirect=%2Foverview", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {bundle + "?v=1", bundle, "text/javascript"},
        {"/sw.js/", "/sw.js", "text/javascript"},
        {wasm, wasm, "application/wasm"},
        {upper_bundle, "/index.html", "text/html"},
        {"/favicon.ico", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
        {"/assets/%2e%2e/sw.js", "/index.html", "text/html"},
        {"/assets\\..\\sw.js", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto found = table.resolve(c.target);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, c.key);
        EXPECT_EQ(found->content_type, c.type);
        // The served body is checked against the file on disk for the expected key, not for the
        // target that was asked for.
        EXPECT_EQ(found->body, read_dist_file(c.key));
    }
    // The WebAssembly module comes whole.
    auto module = table.resolve(wasm);
    ASSERT_TRUE(module.has_value());
    // The module's size must equal the file's size, and it must start with the 4-byte WebAssembly
    // magic, so it is neither cut short nor altered.
    EXPECT_EQ(module->body.size(), std::filesystem::file_size(std::string(QEBO_TEST_DIST_DIR) + wasm));
    EXPECT_EQ(module->body.substr(0, 4), std::string("\0asm", 4));
    // The page names its script bundle.
    EXPECT_NE(table.lookup("/index.html")->find(bundle), std::string::npos);
}

TEST(EmbeddedPage, ItsScriptBundleIsPlainAscii) {
    // Built with escapes for every character beyond ASCII, the bundle stays one-byte text in the
    // web view's script engine: half the memory to hold it, and the faster of its two scanners.
    const std::string bundle = embedded_key("/assets/index-", ".js");
    auto bytes = AssetTable::embedded().lookup(bundle);
    ASSERT_TRUE(bytes.has_value());
    // Each char is cast to unsigned char because a signed char would hold bytes above 0x7f as
    // negative values, and the test would never see them.
    auto wide = std::find_if(bytes->begin(), bytes->end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
    // `at` equals the bundle's length when no such byte exists. The context shown is only printed
    // on failure, taking up to 80 bytes that start 40 bytes before the offending byte.
    const auto at = static_cast<std::size_t>(wide - bytes->begin());
    EXPECT_EQ(wide, bytes->end()) << "a byte beyond ASCII at offset " << at << ": ..."
                                  << bytes->substr(at >= 40 ? at - 40 : 0, 80) << "...";
}

}  // namespace
