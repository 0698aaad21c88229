// The application context as the shell reads it: identity, version, the window "main", build
// and bundle settings, the permitted commands and the default window icon against the icon files
// the build rendered.
#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Built once, on first use, from the embedded asset table and shared by every test in the process;
// no test changes it.
const app::AppContext& context() {
    static const app::AppContext ctx = app::build_app_context(app::AssetTable::embedded());
    return ctx;
}

// "1.0.0" must appear both as the config string and as parsed parts 1, 0, 0, with an empty
// pre-release and build.
TEST(AppContext, IdentityAndPackage) {
    const auto& ctx = context();
    EXPECT_EQ(ctx.config.product_name, "qebo-client");
    EXPECT_EQ(ctx.config.version, "1.0.0");
    EXPECT_EQ(ctx.config.identifier, "com.qebo.dev");
    EXPECT_EQ(ctx.package.name, "qebo-client");
    EXPECT_EQ(ctx.package.version.major, 1u);
    EXPECT_EQ(ctx.package.version.minor, 0u);
    EXPECT_EQ(ctx.package.version.patch, 0u);
    EXPECT_TRUE(ctx.package.version.pre_release.empty());
    EXPECT_TRUE(ctx.package.version.build.empty());
    EXPECT_EQ(ctx.package.description, "栖木计费系统");
    EXPECT_EQ(ctx.package.package_name, "QEBO");
    EXPECT_FALSE(ctx.package.authors.empty());
}

TEST(AppContext, TheOneWindowMain) {
    const auto& ctx = context();
    // Exactly one window is configured; lookup is by label, so "other" finds nothing.
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const app::WindowSettings* w = ctx.config.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ctx.config.window("other"), nullptr);
    EXPECT_EQ(w->label, "main");
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->title, "栖木计费系统");
    EXPECT_EQ(w->width, 800);
    EXPECT_EQ(w->height, 600);
    EXPECT_TRUE(w->maximized);
    // What the program relies on.
    EXPECT_TRUE(w->create && w->visible && w->focus && w->focusable);
    EXPECT_TRUE(w->decorations && w->shadow && w->resizable && w->minimizable && w->maximizable && w->closable);
    EXPECT_FALSE(w->use_https_scheme);
    EXPECT_FALSE(w->incognito);
    EXPECT_TRUE(w->javascript_enabled);
    // Left at the defaults.
    EXPECT_FALSE(w->x || w->y || w->min_width || w->min_height || w->max_width || w->max_height);
    EXPECT_FALSE(w->center || w->fullscreen || w->transparent || w->always_on_top || w->always_on_bottom);
    EXPECT_FALSE(w->skip_taskbar || w->content_protected || w->zoom_hotkeys_enabled || w->browser_extensions_enabled);
    EXPECT_TRUE(w->drag_drop_enabled);
    EXPECT_FALSE(w->user_agent || w->data_directory || w->proxy_url || w->parent || w->devtools);
}

TEST(AppContext, SecurityBuildAndBundle) {
    const auto& ctx = context();
    EXPECT_FALSE(ctx.config.security.csp.has_value());
    EXPECT_FALSE(ctx.config.security.global_script_interface);
    EXPECT_FALSE(ctx.config.security.isolation_page);
    EXPECT_FALSE(ctx.config.security.local_file_protocol);
    EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
    EXPECT_EQ(ctx.config.build.dev_url.scheme, "http");
    EXPECT_EQ(ctx.config.build.dev_url.port, 8080);
    // Either loopback spelling of the host is accepted.
    EXPECT_TRUE(ctx.config.build.dev_url.host == "localhost" || ctx.config.build.dev_url.host == "127.0.0.1");
    EXPECT_EQ(ctx.config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    // Equal data pointers show that the context holds the embedded entries themselves, not a copy.
    EXPECT_EQ(ctx.assets.entries().data(), app::AssetTable::embedded().entries().data());
    EXPECT_TRUE(ctx.assets.script_digests().empty());
}

// The identity comes from the build's one record of it: the CMake project's version and its
// identity settings, which the desktop entry, the AppStream file and the package read too.
TEST(AppContext, IdentityIsTheBuilds) {
    const auto& ctx = context();
    // The QEBO_TEST_ macros come from the build, and to_string must reproduce the project version
    // exactly.
    EXPECT_EQ(ctx.config.version, QEBO_TEST_PROJECT_VERSION);
    EXPECT_EQ(ctx.package.version.to_string(), QEBO_TEST_PROJECT_VERSION);
    EXPECT_EQ(ctx.config.identifier, QEBO_TEST_IDENTIFIER);
    EXPECT_EQ(ctx.config.product_name, QEBO_TEST_PRODUCT_NAME);
    EXPECT_EQ(ctx.package.name, QEBO_TEST_PRODUCT_NAME);
}

// Every icon the bundle settings name is a file the build made, not a name of another build's.
TEST(AppContext, BundleIconsAreFilesOfTheBuild) {
    const auto& ctx = context();
    ASSERT_FALSE(ctx.config.bundle.icons.empty());
    for (const std::string& icon : ctx.config.bundle.icons) {
        // Icon paths are taken relative to the build folder; good() fails when the file is
        // missing.
        std::ifstream file(std::string(QEBO_TEST_BUILD_DIR) + "/" + icon, std::ios::binary);
        ASSERT_TRUE(file.good()) << icon << " is not in the build folder " << QEBO_TEST_BUILD_DIR;
        // Seeking to the end makes tellg the file size; zero means an empty file.
        EXPECT_GT(file.seekg(0, std::ios::end).tellg(), 0) << icon << " is empty";
    }
}

// ---- Versions and addresses ------------------------------------------------------------------

struct VersionCase {
    std::string text;
    std::uint64_t major, minor, patch;
    std::string pre, build;
};
class VersionParse : public ::testing::TestWithParam<VersionCase> {};
TEST_P(VersionParse, Parts) {
    const auto& c = GetParam();
    app::SemVer v = app::SemVer::parse(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.pre_release, c.pre);
    EXPECT_EQ(v.build, c.build);
    // The round trip shows that parse keeps the pre-release and build text exactly as written.
    EXPECT_EQ(v.to_string(), c.text);
}
// The last case is the largest value a uint64 holds, the upper bound each part accepts.
INSTANTIATE_TEST_SUITE_P(Cases, VersionParse,
                         ::testing::Values(VersionCase{"1.0.0", 1, 0, 0, "", ""},
                                           VersionCase{"0.10.200", 0, 10, 200, "", ""},
                                           VersionCase{"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
                                           VersionCase{"1.2.3+build.7", 1, 2, 3, "", "build.7"},
                                           VersionCase{"1.2.3-alpha-2.0+001.x-y", 1, 2, 3, "alpha-2.0", "001.x-y"},
                                           VersionCase{"18446744073709551615.0.0", 18446744073709551615ull, 0, 0,
                                                       "", ""}));

class VersionReject : public ::testing::TestWithParam<std::string> {};
TEST_P(VersionReject, Throws) { EXPECT_THROW(app::SemVer::parse(GetParam()), std::invalid_argument); }
// Refused: missing or extra parts, leading zeros in a numeric part or numeric pre-release
// identifier, a trailing "-" or "+", empty or ill-formed identifiers such as "a..b" and "a_b", one
// past the uint64 limit, and surrounding text such as a space or "v".
INSTANTIATE_TEST_SUITE_P(Cases, VersionReject,
                         ::testing::Values("", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.-1", "a.b.c",
                                           "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b",
                                           "18446744073709551616.0.0", " 1.0.0", "v1.0.0"));

TEST(Url, ParsesAndRefuses) {
    // An explicit port is kept and an empty path becomes "/". In the second URL the scheme is
    // lower-cased, the bracketed host is kept as written, and https with no port gets 443.
    app::Url u = app::Url::parse("http://localhost:8080");
    EXPECT_EQ(u.scheme, "http");
    EXPECT_EQ(u.host, "localhost");
    EXPECT_EQ(u.port, 8080);
    EXPECT_EQ(u.path, "/");
    app::Url v = app::Url::parse("HTTPS://[::1]/a?b");
    EXPECT_EQ(v.scheme, "https");
    EXPECT_EQ(v.host, "[::1]");
    EXPECT_EQ(v.port, 443);
    EXPECT_EQ(v.path, "/a?b");
    // Refused: no scheme, an unsupported scheme, an empty host, port 0, a port above 65535, a
    // non-numeric port, and user info.
    for (const char* bad : {"localhost:8080", "ftp://x", "http://", "http://:80", "http://x:0", "http://x:65536",
                            "http://x:8a", "http://u@x"})
        EXPECT_THROW(app::Url::parse(bad), std::invalid_argument) << bad;
}

// ---- Permitted commands ----------------------------------------------------------------------

TEST(PermittedCommands, NinetyTwoCommandsInNineAreas) {
    // The expected counts sum to 8+4+5+22+8+1+12+4+28 = 92, the total checked below.
    const auto& perms = context().permissions;
    const std::map<std::string, std::size_t> expected = {{"app", 8},  {"event", 4},     {"image", 5},
                                                         {"menu", 22}, {"path", 8},     {"resources", 1},
                                                         {"tray", 12}, {"webview", 4}, {"window", 28}};
    std::map<std::string, std::size_t> counts;
    std::set<std::string> all;
    for (const auto& area : perms.areas()) {
        counts[area.name] = area.commands.size();
        for (const std::string& command : area.commands) {
            // Each command must carry its area's prefix, and the set catches a duplicate across
            // all areas.
            EXPECT_TRUE(command.starts_with(area.name + ":")) << command;
            EXPECT_TRUE(all.insert(command).second) << "twice: " << command;
        }
    }
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(perms.size(), 92u);
    EXPECT_EQ(all.size(), 92u);
    // list() must give the same commands, none missing and none extra.
    std::vector<std::string> listed = perms.list();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), all);
    for (const std::string& command : all) {
        // Each command has exactly one grant: local origin, the window "main", and no webview
        // list.
        const auto* grants = perms.grants(command);
        ASSERT_NE(grants, nullptr) << command;
        ASSERT_EQ(grants->size(), 1u) << command;
        EXPECT_EQ((*grants)[0].origin, app::OriginKind::Local);
        EXPECT_EQ((*grants)[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE((*grants)[0].webviews.empty());
    }
}

struct AdmitCase {
    std::string window;
    std::string command;
    app::OriginKind origin;
    bool admitted;
};
class Admission : public ::testing::TestWithParam<AdmitCase> {};
TEST_P(Admission, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(context().permissions.is_permitted(c.window, c.command, c.origin), c.admitted);
}
// Admitted only for the exact, case-sensitive label "main", local origin and a granted command.
// "window:set_title" and "window:close" are not among the grants, and "event:" with no name is no
// command.
INSTANTIATE_TEST_SUITE_P(
    Cases, Admission,
    ::testing::Values(AdmitCase{"main", std::string(app::commands::kListen), app::OriginKind::Local, true},
                      AdmitCase{"main", std::string(app::commands::kUnlisten), app::OriginKind::Local, true},
                      AdmitCase{"main", std::string(app::commands::kEmit), app::OriginKind::Local, true},
                      AdmitCase{"main", std::string(app::commands::kEmitTo), app::OriginKind::Local, true},
                      AdmitCase{"main", "window:toggle_maximize", app::OriginKind::Local, true},
                      AdmitCase{"main", "app:version", app::OriginKind::Local, true},
                      AdmitCase{"main", "window:set_title", app::OriginKind::Local, false},
                      AdmitCase{"main", "window:close", app::OriginKind::Local, false},
                      AdmitCase{"main", "write_serial", app::OriginKind::Local, false},  // own, not built in
                      AdmitCase{"main", "event:listen", app::OriginKind::Remote, false},
                      AdmitCase{"mainx", "event:listen", app::OriginKind::Local, false},
                      AdmitCase{"Main", "event:listen", app::OriginKind::Local, false},
                      AdmitCase{"", "event:listen", app::OriginKind::Local, false},
                      AdmitCase{"main", "", app::OriginKind::Local, false},
                      AdmitCase{"main", "event:", app::OriginKind::Local, false}));

// "*" matches any run, even an empty one, and "?" exactly one character. The whole text must
// match, so "mainx" fails "m*n" and "xxaxxbc" fails "*a*b"; an empty pattern matches only empty
// text.
TEST(Glob, Patterns) {
    struct G {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const G& g : {G{"main", "main", true}, G{"main", "main2", false}, G{"main", "mai", false},
                       G{"*", "", true}, G{"*", "anything", true}, G{"m*n", "main", true}, G{"m*n", "mainx", false},
                       G{"ma?n", "main", true}, G{"ma?n", "man", false}, G{"*a*b", "xxaxxb", true},
                       G{"*a*b", "xxaxxbc", false}, G{"", "", true}, G{"", "a", false}})
        EXPECT_EQ(app::glob_match(g.pattern, g.text), g.match) << g.pattern << " vs " << g.text;
}

// ---- The icon --------------------------------------------------------------------------------

std::string read_file(const std::string& path) {
    // A missing file reads as an empty string, which decode_png turns into a zero-size image.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// Zero width and height mark a failed decode.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// libpng's simplified reader needs the struct zeroed and versioned before begin_read. Setting the
// format to RGBA converts any PNG to 4 bytes per pixel, so PNG_IMAGE_SIZE is width*height*4, 4096
// for 32 by 32; stride 0 means packed rows. Any failure gives an empty Image.
Image decode_png(const std::string& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Image out;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return Image{};
    out.width = image.width;
    out.height = image.height;
    return out;
}

// Little-endian: the byte at `at` is least significant, so bytes 06 00 read by le16 give 6.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}
// Big-endian, the byte order of icns lengths.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// One image of an .ico file: PNG, or a 32-bit bottom-up BGRA bitmap with its mask.
Image decode_ico_image(const std::string& data) {
    // The PNG signature sends the image to the PNG decoder.
    if (data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return decode_png(data);
    Image out;
    // Otherwise a 40-byte bitmap header with 32 bits per pixel at offset 14 is required. Its
    // height counts colour rows plus mask rows, hence the halving: a 16 by 16 image stores 32.
    if (data.size() < 40 || le32(data, 0) != 40 || le16(data, 14) != 32) return out;
    out.width = le32(data, 4);
    out.height = le32(data, 8) / 2;
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    for (unsigned row = 0; row < out.height; ++row)
        for (unsigned col = 0; col < out.width; ++col) {
            // Rows are stored bottom-up right after the header, so output row 0 reads the last
            // stored row: with height 16, column 0 of row 0 is at 40 + 15*16*4 = 1000.
            std::size_t src = 40 + (std::size_t(out.height - 1 - row) * out.width + col) * 4;
            std::size_t dst = (std::size_t(row) * out.width + col) * 4;
            // BGRA to RGBA swaps bytes 0 and 2; the mask after the pixels is not read.
            out.rgba[dst + 0] = std::uint8_t(data[src + 2]);
            out.rgba[dst + 1] = std::uint8_t(data[src + 1]);
            out.rgba[dst + 2] = std::uint8_t(data[src + 0]);
            out.rgba[dst + 3] = std::uint8_t(data[src + 3]);
        }
    return out;
}

// Copies the window icon's pixels into a vector so they compare directly with decoded images.
std::vector<std::uint8_t> icon_pixels() {
    app::Icon icon = context().default_window_icon;
    return {icon.rgba.begin(), icon.rgba.end()};
}

TEST(Icon, DefaultWindowIconIsThe32PixelImage) {
    app::Icon icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 * 32 pixels * 4 bytes = 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Equal pointers show that the context's icon shares the pixel memory of
    // app::default_window_icon().
    EXPECT_EQ(icon.rgba.data(), app::default_window_icon().rgba.data());  // borrowed, not copied
    Image png = decode_png(read_file(std::string(QEBO_TEST_ICON_DIR) + "/32x32.png"));
    ASSERT_EQ(png.width, 32u);
    ASSERT_EQ(png.height, 32u);
    EXPECT_EQ(png.rgba, icon_pixels());
    // A picture, not an empty square: both opaque and see-through pixels, several colours.
    std::set<std::uint32_t> colours;
    bool opaque = false, clear = false;
    // Steps one pixel, 4 bytes, at a time. The pixel's four bytes form one uint32 for counting
    // colours; alpha 255 counts as opaque and 0 as clear.
    for (std::size_t i = 0; i < 4096; i += 4) {
        colours.insert(le32(std::string(reinterpret_cast<const char*>(icon.rgba.data()) + i, 4), 0));
        opaque |= icon.rgba[i + 3] == 255;
        clear |= icon.rgba[i + 3] == 0;
    }
    EXPECT_TRUE(opaque && clear);
    EXPECT_GT(colours.size(), 8u);
}

TEST(Icon, PngSizesAsNamed) {
    // The "@2x" file is double its named size: 256.
    for (auto [name, size] : {std::pair{"32x32.png", 32u}, {"128x128.png", 128u}, {"128x128@2x.png", 256u}}) {
        Image png = decode_png(read_file(std::string(QEBO_TEST_ICON_DIR) + "/" + name));
        EXPECT_EQ(png.width, size) << name;
        EXPECT_EQ(png.height, size) << name;
    }
}

TEST(Icon, IcoHoldsSixImagesInOrderFirstIsTheWindowIcon) {
    std::string ico = read_file(std::string(QEBO_TEST_ICON_DIR) + "/icon.ico");
    // A 6-byte header plus one 16-byte directory entry per image.
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    // Reserved 0, type 1 for an icon, and an image count of 6.
    EXPECT_EQ(le16(ico, 0), 0);
    EXPECT_EQ(le16(ico, 2), 1);  // icon
    ASSERT_EQ(le16(ico, 4), 6);
    // The window icon's size comes first, then the rest in ascending order.
    const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        std::size_t dir = 6 + std::size_t(i) * 16;
        unsigned w = std::uint8_t(ico[dir]), h = std::uint8_t(ico[dir + 1]);
        // A stored width or height of 0 means 256, since one byte holds at most 255.
        EXPECT_EQ(w == 0 ? 256u : w, sizes[i]) << "image " << i;
        EXPECT_EQ(h == 0 ? 256u : h, sizes[i]) << "image " << i;
        // Bits per pixel sit at entry offset 6, the byte length at 8 and the data offset at 12.
        EXPECT_EQ(le16(ico, dir + 6), 32) << "bits per pixel of image " << i;
        std::uint32_t length = le32(ico, dir + 8), offset = le32(ico, dir + 12);
        // The image must lie within the file before it is cut out.
        ASSERT_LE(std::size_t(offset) + length, ico.size());
        Image img = decode_ico_image(ico.substr(offset, length));
        EXPECT_EQ(img.width, sizes[i]) << "image " << i;
        if (i == 0) {
            EXPECT_EQ(img.rgba, icon_pixels());
        }
    }
}

TEST(Icon, IcnsIsAWellFormedAppleIconFile) {
    std::string icns = read_file(std::string(QEBO_TEST_ICON_DIR) + "/icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // After the "icns" tag, the big-endian total length must equal the file size.
    EXPECT_EQ(be32(icns, 4), icns.size());
    std::map<std::string, unsigned> found;
    // Each chunk is a 4-byte type and a 4-byte big-endian length that counts this 8-byte header,
    // then its data. The loop advances by that length after checking bounds, and records the
    // decoded PNG width per type; a chunk that is not PNG records 0.
    for (std::size_t at = 8; at < icns.size();) {
        ASSERT_LE(at + 8, icns.size());
        std::uint32_t length = be32(icns, at + 4);
        ASSERT_GE(length, 8u);
        ASSERT_LE(at + length, icns.size());
        found[icns.substr(at, 4)] = decode_png(icns.substr(at + 8, length - 8)).width;
        at += length;
    }
    const std::map<std::string, unsigned> expected = {{"icp4", 16}, {"icp5", 32}, {"icp6", 64},  {"ic07", 128},
                                                      {"ic08", 256}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}};
    // Map equality also rejects missing or extra chunk types.
    EXPECT_EQ(found, expected);
}

}  // namespace
