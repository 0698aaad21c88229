// The tty lister over generated tty class and device directories: entries that are folders,
// links (as sysfs has them), files, dangling links or link loops; `device` and `driver` links of
// every such kind; `type` and `console` attributes with chosen or arbitrary bytes, as files or
// as folders; `console/active` naming some entries; device nodes that are character devices,
// files, folders or missing. Properties:
//   - the lister never throws; a class directory it cannot read is a failed listing with its
//     path in the text;
//   - the listing is sorted, without repeats, and holds only "<dev dir>/<entry>" nodes that are
//     character devices, of entries with a device behind them, never a kernel console nor an
//     entry whose `type` is 0;
//   - where every attribute of an entry was picked from the plain cases, the entry is listed
//     exactly when the rules say so.
#include "check.hpp"
#include "hardware/serial/port.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Node { Folder, LinkToFolder, File, Dangling, Loop, Missing };

// An attribute: absent, one of the plain texts, arbitrary bytes, or a folder in its place.
struct Attribute {
    enum Kind { Absent, Plain, Bytes, Folder } kind = Absent;
    std::string text;
};

struct EntryPlan {
    std::string name;
    Node entry = Node::Folder;
    Node device = Node::Folder;
    Node driver = Node::LinkToFolder;
    Attribute type, console;
    enum class Dev { CharDevice, File, Folder, Missing, Dangling } dev = Dev::CharDevice;
};

const fs::path& root() {
    static const fs::path r = [] {
        // Memory-backed where there is one: every input lays out a whole tree.
        std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/qebo-fuzz-tty-XXXXXX" : "/tmp/qebo-fuzz-tty-XXXXXX";
        if (!::mkdtemp(tmpl.data())) fuzz::fail("mkdtemp");
        // Reached through a descriptor of a fixed number, so every path the lister and the checks
        // compare reads the same on every run (the folder's own name is random).
        constexpr int kRootFd = 1000;
        int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::dup2(fd, kRootFd) != kRootFd) fuzz::fail("the fixed root descriptor");
        ::close(fd);
        const fs::path fixed = fs::path("/proc/self/fd") / std::to_string(kRootFd) / "t";
        fs::create_directory(fixed);
        return fixed;
    }();
    return r;
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Lays `node` out at `at`; `target` is the folder a link points to.
void make(Node node, const fs::path& at, const fs::path& target) {
    switch (node) {
        case Node::Folder: fs::create_directories(at); break;
        case Node::LinkToFolder: fs::create_directories(target); fs::create_directory_symlink(target, at); break;
        case Node::File: write_file(at, "x"); break;
        case Node::Dangling: fs::create_symlink(root() / "nowhere" / "at-all", at); break;
        case Node::Loop: fs::create_symlink(at, at); break;
        case Node::Missing: break;
    }
}

bool is_folder(Node n) { return n == Node::Folder || n == Node::LinkToFolder; }
bool exists_node(Node n) { return n == Node::Folder || n == Node::LinkToFolder || n == Node::File; }

void make_attribute(const Attribute& a, const fs::path& at) {
    if (a.kind == Attribute::Plain || a.kind == Attribute::Bytes) write_file(at, a.text);
    if (a.kind == Attribute::Folder) fs::create_directories(at);
}

std::string pick_name(FuzzedDataProvider& in) {
    static const char* kNames[] = {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "ttyAMA0", "tty1", "console", "ptmx"};
    if (in.ConsumeBool()) return kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    std::string name = in.ConsumeRandomLengthString(24);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }), name.end());
    if (name.empty() || name == "." || name == "..") name = "ttyX";
    return name;
}

Attribute pick_attribute(FuzzedDataProvider& in, const std::vector<std::string>& plain) {
    Attribute a;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: case 1: return a;
        case 2: case 3:
            a.kind = Attribute::Plain;
            a.text = plain[in.ConsumeIntegralInRange<std::size_t>(0, plain.size() - 1)];
            return a;
        case 4: a.kind = Attribute::Bytes; a.text = in.ConsumeRandomLengthString(64); return a;
        default: a.kind = Attribute::Folder; return a;
    }
}

// The rules for an entry whose attributes are all absent or plain; nullopt when some part of
// it is arbitrary, so only the general properties apply.
std::optional<bool> should_list(const EntryPlan& e, const std::set<std::string>& consoles, bool active_plain) {
    if (!is_folder(e.entry)) return std::nullopt;
    if (e.type.kind == Attribute::Bytes || e.console.kind == Attribute::Bytes || !active_plain) return std::nullopt;
    if (e.name == "console" || consoles.count(e.name)) return false;
    if (!exists_node(e.device)) return false;
    if (e.console.kind == Attribute::Plain && (e.console.text == "Y" || e.console.text == "Y\n")) return false;
    if (e.type.kind == Attribute::Folder) return false;  // present but unreadable: no UART shown
    if (e.type.kind == Attribute::Plain && (e.type.text.empty() || e.type.text[0] == '0' || e.type.text == "none\n"))
        return false;
    return e.dev == EntryPlan::Dev::CharDevice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const fs::path& base = root();
    std::error_code ec;
    fs::remove_all(base, ec);
    const fs::path cls = base / "class", dev = base / "dev";
    fs::create_directories(dev);

    // The class directory itself: usually a folder, sometimes missing or a file.
    const int class_shape = in.ConsumeIntegralInRange<int>(0, 15);
    if (class_shape == 0) {
        write_file(base / "class", "not a folder");
    } else if (class_shape != 1) {
        fs::create_directories(cls);
    }

    std::vector<EntryPlan> plans;
    std::map<std::string, std::size_t> by_name;
    const int count = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < count && fs::is_directory(cls); ++i) {
        EntryPlan e;
        e.name = pick_name(in);
        if (by_name.count(e.name)) continue;
        e.entry = static_cast<Node>(in.ConsumeIntegralInRange<int>(0, 4));
        e.device = static_cast<Node>(in.ConsumeIntegralInRange<int>(0, 5));
        e.driver = static_cast<Node>(in.ConsumeIntegralInRange<int>(0, 5));
        e.type = pick_attribute(in, {"0", "0\n", "4", "4\n", "17\n", "", "none\n"});
        e.console = pick_attribute(in, {"Y", "Y\n", "N\n", "y\n", ""});
        e.dev = static_cast<EntryPlan::Dev>(in.ConsumeIntegralInRange<int>(0, 4));

        const fs::path entry = cls / e.name;
        const fs::path real = base / "devices" / "virtual" / "tty" / std::to_string(i);
        if (e.name == "console") {
            // The console entry holds `active`; here it stays a plain folder.
            e.entry = Node::Folder;
        }
        make(e.entry, entry, real);
        if (is_folder(e.entry)) {
            const fs::path folder = e.entry == Node::Folder ? entry : real;
            make(e.device, folder / "device", base / "devices" / ("dev" + std::to_string(i)));
            if (is_folder(e.device))
                make(e.driver, folder / "device" / "driver", base / "drivers" / ("drv" + std::to_string(i)));
            make_attribute(e.type, folder / "type");
            make_attribute(e.console, folder / "console");
        }
        const fs::path node = dev / e.name;
        switch (e.dev) {
            case EntryPlan::Dev::CharDevice: fs::create_symlink("/dev/null", node); break;
            case EntryPlan::Dev::File: write_file(node, ""); break;
            case EntryPlan::Dev::Folder: fs::create_directories(node); break;
            case EntryPlan::Dev::Missing: break;
            case EntryPlan::Dev::Dangling: fs::create_symlink(base / "gone", node); break;
        }
        by_name[e.name] = plans.size();
        plans.push_back(e);
    }

    // console/active: the kernel consoles, by name.
    std::set<std::string> consoles;
    bool active_plain = true;
    if (fs::is_directory(cls)) {
        fs::create_directories(cls / "console");
        const int shape = in.ConsumeIntegralInRange<int>(0, 3);
        if (shape == 1 || shape == 2) {
            std::string text;
            for (const EntryPlan& e : plans) {
                bool plain_name = e.name.find_first_of(" \t\n\r\v\f") == std::string::npos;
                if (plain_name && in.ConsumeBool()) {
                    text += (text.empty() ? "" : " ") + e.name;
                    consoles.insert(e.name);
                }
            }
            write_file(cls / "console" / "active", text + (shape == 2 ? "\n" : ""));
        } else if (shape == 3) {
            write_file(cls / "console" / "active", in.ConsumeRandomLengthString(64));
            active_plain = false;
        }
    }

    serial::PortDirectories dirs{cls.string(), dev.string()};
    serial::Expected<std::vector<serial::PortInfo>, serial::PortError> listing = std::vector<serial::PortInfo>{};
    try {
        listing = serial::list_posix_ports(dirs);
    } catch (const std::exception& e) {
        fuzz::fail("the lister threw", e.what());
    }
    if (!fs::is_directory(cls)) {
        fuzz::require(!listing, "a listing of a class directory that is not one");
        fuzz::require(listing.error().description.find(dirs.tty_class_dir) != std::string::npos,
                      "the failure does not name the directory", listing.error().description);
        return 0;
    }
    fuzz::require(static_cast<bool>(listing), "a readable class directory failed to list",
                  listing ? "" : listing.error().description);

    std::set<std::string> listed;
    std::string previous;
    for (const serial::PortInfo& p : listing.value()) {
        fuzz::require(previous.empty() || previous < p.name, "not sorted or repeated", p.name);
        previous = p.name;
        const std::string prefix = dirs.dev_dir + "/";
        fuzz::require(p.name.rfind(prefix, 0) == 0, "a node outside the device directory", p.name);
        const std::string name = p.name.substr(prefix.size());
        auto it = by_name.find(name);
        fuzz::require(it != by_name.end(), "a port of no class entry", p.name);
        const EntryPlan& e = plans[it->second];
        struct stat st {};
        fuzz::require(::stat(p.name.c_str(), &st) == 0 && S_ISCHR(st.st_mode), "a node that is no character device", p.name);
        fuzz::require(name != "console" && !consoles.count(name), "the kernel console listed", p.name);
        fuzz::require(exists_node(e.device), "an entry without a device listed", p.name);
        fuzz::require(!(e.console.kind == Attribute::Plain && e.console.text.rfind("Y", 0) == 0), "a console by its attribute listed", p.name);
        fuzz::require(!(e.type.kind == Attribute::Plain && e.type.text.rfind("0", 0) == 0), "a placeholder of type 0 listed", p.name);
        listed.insert(name);
    }
    for (const EntryPlan& e : plans) {
        if (auto want = should_list(e, consoles, active_plain))
            fuzz::require(*want == (listed.count(e.name) == 1), *want ? "a port left out" : "a port listed against the rules", e.name);
    }
    return 0;
}
