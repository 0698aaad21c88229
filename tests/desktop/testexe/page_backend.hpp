// The embedded page as the desktop tests serve it: the same files, except that every script's
// "//<built>/" (the back-end address the page was built for, "127.0.0.1:8787" by default) names
// "//<actual>/" instead. The tests' stand-in back end can then listen on a port the kernel gives
// it, and two test runs on one machine never meet on the back end's port. The page stays what
// `vite build` makes of the same settings with the other address. Only the test executable does
// this; the program serves its page exactly as it was built.
#pragma once

#include "context/asset_table.hpp"
#include "shell/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testexe {

struct PageBackend {
    std::string built;   // "host:port" as the page was built for it
    std::string actual;  // "host:port" the page is to talk to instead
};

// "BUILT=ACTUAL", each a non-empty "host:port" with a port of 1 to 65535; absent otherwise.
std::optional<PageBackend> parse_page_backend(std::string_view text);

// The rewritten files of one page and the table over them. Entries that need no change keep
// pointing at the page's constant data; the table is valid as long as this object.
class RewrittenPage {
public:
    app::AssetTable table() const { return app::AssetTable(entries_); }

private:
    friend shell::Expected<RewrittenPage, std::string> rewrite_backend(const app::AssetTable&, const PageBackend&);
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<app::AssetEntry> entries_;
};

// The page with every script's back-end address replaced. Refused, with the reason, when a
// script does not unpack or when no script names the built address: such a page would talk to
// some other back end than the one the test started.
shell::Expected<RewrittenPage, std::string> rewrite_backend(const app::AssetTable& page, const PageBackend& backend);

}  // namespace testexe
