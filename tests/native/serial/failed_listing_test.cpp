// Listings that fail: a tty class directory that cannot be read to its end is a failed listing,
// never an exception on the monitor thread or a pool worker, and every attempt that failed,
// also by an exception, leaves the link ready for the next one.
#include "../eintr.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <stdexcept>

using namespace serial_test;
using serial::SerialManager;

namespace {

// What the lister's thread does to its own directory descriptor when told (SIGUSR1).
struct Spoiling {
    std::atomic<int> directory{-1};
    std::atomic<int> replacement{-1};
    std::atomic<bool> done{false};
} g_spoiling;

void spoil_directory(int) {
    ::dup3(g_spoiling.replacement.load(), g_spoiling.directory.load(), O_CLOEXEC);
    g_spoiling.done.store(true);
}

// A tty class directory whose reading fails half-way. Its one entry looks like a port with a
// FIFO as its `console` attribute, so the lister, reading that attribute, waits on the FIFO in
// the middle of its walk. Meanwhile the lister's thread, told by a signal, swaps the directory's
// descriptor for one of /dev/null (dup3, at once): the lister's next look into the directory
// fails (ENOTDIR), every time. (The lister's own thread makes the swap, so ThreadSanitizer sees it
// ordered before the lister's next use of the descriptor.)
class ClassDirThatFailsHalfWay {
public:
    ClassDirThatFailsHalfWay() {
        char tmpl[] = "/tmp/qebo-failing-class-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        fs::create_directories(root_ / "class" / "ttyS9");
        fs::create_directories(root_ / "dev");
        std::ofstream(root_ / "class" / "ttyS9" / "device").put('\n');
        if (::mkfifo(console().c_str(), 0600) < 0) throw std::runtime_error("mkfifo failed");

        struct sigaction spoil {};
        spoil.sa_handler = spoil_directory;
        spoil.sa_flags = SA_RESTART;  // the lister's read of the FIFO goes on
        sigemptyset(&spoil.sa_mask);
        ::sigaction(SIGUSR1, &spoil, &previous_);
        g_spoiling.directory.store(-1);
        g_spoiling.done.store(false);
        g_spoiling.replacement.store(::open("/dev/null", O_RDONLY | O_CLOEXEC));

        spoiler_ = std::thread([this, lister = pthread_self()] {
            // Returns once the lister has opened the FIFO; it then waits to read.
            int fifo = eintr::retry([&] { return ::open(console().c_str(), O_WRONLY | O_CLOEXEC); });
            if (int dir = descriptor_of(root_ / "class"); dir >= 0) {
                g_spoiling.directory.store(dir);
                ::pthread_kill(lister, SIGUSR1);
            }
            // The lister reads an empty attribute; the signal sent before is handled on its
            // thread before it walks on (ThreadSanitizer hands it over as the read returns).
            if (fifo >= 0) ::close(fifo);
        });
    }
    ~ClassDirThatFailsHalfWay() {
        done();
        ::sigaction(SIGUSR1, &previous_, nullptr);
        ::close(g_spoiling.replacement.exchange(-1));
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ClassDirThatFailsHalfWay(const ClassDirThatFailsHalfWay&) = delete;
    ClassDirThatFailsHalfWay& operator=(const ClassDirThatFailsHalfWay&) = delete;

    serial::PortDirectories dirs() const { return {(root_ / "class").string(), (root_ / "dev").string()}; }

    // After the listing: whether the directory was spoiled under the lister. A lister that never
    // opened the FIFO leaves the writer waiting, which a reader of our own lets go.
    bool done() {
        if (spoiler_.joinable()) {
            int unblock = ::open(console().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            spoiler_.join();
            if (unblock >= 0) ::close(unblock);
        }
        return g_spoiling.done.load();
    }

private:
    std::string console() const { return (root_ / "class" / "ttyS9" / "console").string(); }

    // The descriptor of this process open on `dir`, or -1.
    static int descriptor_of(const fs::path& dir) {
        std::error_code ec;
        for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(it->path(), link_ec) == dir) return std::stoi(it->path().filename().string());
        }
        return -1;
    }

    fs::path root_;
    struct sigaction previous_ {};
    std::thread spoiler_;
};

TEST(FailedListing, ADirectoryThatFailsHalfWayIsAFailedListing) {
    ClassDirThatFailsHalfWay cls;
    const auto dirs = cls.dirs();
    auto listing = serial::list_posix_ports(dirs);
    ASSERT_TRUE(cls.done()) << "the lister never waited on the entry's attribute";
    ASSERT_FALSE(listing) << listing.value().size() << " ports";
    EXPECT_EQ(listing.error().kind, serial::PortError::Kind::Io);
    EXPECT_NE(listing.error().description.find(dirs.tty_class_dir), std::string::npos) << listing.error().description;
}

// A manager whose monitor never runs: the test makes each attempt itself.
std::shared_ptr<SerialManager> manager_over(std::shared_ptr<serial::PortSystem> ports) {
    return SerialManager::create(shell::AppHandle{}, SerialManager::Options{std::move(ports),
                                                                            std::make_shared<ManualClock>(),
                                                                            {},
                                                                            [](std::function<void()>) {}})
        .value();
}

TEST(FailedListing, TheLinkCountsADirectoryThatFailsHalfWayAsNoPort) {
    ClassDirThatFailsHalfWay cls;
    auto mgr = manager_over(serial::make_posix_port_system(cls.dirs()));
    auto attempt = mgr->connect();
    ASSERT_TRUE(cls.done()) << "the lister never waited on the entry's attribute";
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error().text(), "串口未连接: 未发现可用串口");
    EXPECT_FALSE(probe(mgr).snapshot().connecting);
}

// A port system of another platform that throws where ours answers a failure.
class ThrowingPorts final : public serial::PortSystem {
public:
    explicit ThrowingPorts(bool in_listing) : in_listing_(in_listing) {}
    serial::Expected<std::vector<serial::PortInfo>, serial::PortError> list() override {
        if (in_listing_) throw std::runtime_error("the listing broke");
        return std::vector<serial::PortInfo>{{"/dev/ttyQEBO0", "test"}};
    }
    serial::Expected<std::unique_ptr<serial::Port>, serial::PortError> open(const std::string&,
                                                                           const serial::PortSettings&) override {
        throw std::runtime_error("the open broke");
    }

private:
    bool in_listing_;
};

struct ThrowingCase {
    const char* name;
    bool in_listing;
    const char* outcome;  // the attempt's error text, or "throws"
};

void PrintTo(const ThrowingCase& c, std::ostream* os) { *os << c.name; }

class AnAttemptThatThrows : public ::testing::TestWithParam<ThrowingCase> {};

// Whatever one attempt ended in, the next one is made, not turned away as "under way".
TEST_P(AnAttemptThatThrows, EndsForTheNextAttemptToo) {
    auto mgr = manager_over(std::make_shared<ThrowingPorts>(GetParam().in_listing));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::string outcome;
        try {
            auto r = mgr->connect();
            outcome = r ? "up" : r.error().text();
        } catch (const std::exception&) {
            outcome = "throws";
        }
        EXPECT_EQ(outcome, GetParam().outcome) << "attempt " << attempt;
        EXPECT_FALSE(probe(mgr).snapshot().connecting) << "attempt " << attempt;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnAttemptThatThrows,
                         ::testing::Values(ThrowingCase{"InTheListing", true, "串口未连接: 未发现可用串口"},
                                           ThrowingCase{"InTheOpen", false, "throws"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
