// The real program on a real display when its start-up fails: every port of the page's range is
// taken, or the setup hook cannot start the serial link's monitor thread. Either way it must end
// with exit code 101 and its message, and never map a window.
#include "context/asset_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

namespace {

struct ProgramRun {
    int status = 0;
    std::string stderr_text;
};

// Close-on-exec: the ports are this test's to hold, not the program's to take along.
int listen_on(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connections of an earlier run may still linger on the port (TIME_WAIT); the program binds
    // over them, so the test must too, or it leaves that port to the program.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Puts the calling process into a network namespace of its own with loopback up, so that the
// page's ports it holds are all free to take and no program of another test run on this machine
// holds (or lets go of) one meanwhile. False where namespaces cannot be made.
bool own_loopback() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
    if (fd >= 0) close(fd);
    return up;
}

// Runs `program` with a home of its own. With `hold_page_ports`, every port of the page's range
// is taken first, by a process between this test and the program that holds them until the
// program ends, in a network namespace of their own (the display is reached through its socket
// file, which every namespace sees).
ProgramRun run_program(const char* program, const std::filesystem::path& home, bool hold_page_ports = false) {
    int err[2];
    if (pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        if (hold_page_ports) {
            if (!own_loopback()) {
                std::fprintf(stderr, "test: no network namespace of its own (%s)\n", std::strerror(errno));
                _exit(126);
            }
            for (unsigned i = 0; i < app::AssetServer::kPortCount; ++i)
                if (listen_on(static_cast<std::uint16_t>(app::AssetServer::kDefaultPort + i)) < 0) {
                    std::fprintf(stderr, "test: port %u of the page's range not held\n", app::AssetServer::kDefaultPort + i);
                    _exit(126);
                }
            pid_t child = fork();
            if (child == 0) {
                execl(program, program, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) _exit(126);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    ProgramRun r;
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.stderr_text.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

// Every window mapped on the screen shows up as MapNotify on the root window.
class ScreenWatch {
public:
    ScreenWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        // A window manager that has just started may still be mapping windows of its own: start
        // once the screen has been quiet for half a second.
        for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 100; ++rounds) {
            if (drain() > 0 || XPending(display_) > 0)
                quiet = 0;
            else
                ++quiet;
            usleep(100 * 1000);
        }
    }
    ~ScreenWatch() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }
    // Managed windows mapped since the last call.
    int mapped() { return drain(); }

private:
    int drain() {
        XSync(display_, False);
        int maps = 0;
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            // Override-redirect windows are the toolkit's own helpers (WebKit keeps an
            // off-screen one for drawing); a window staff could see is managed.
            if (e.type == MapNotify && !e.xmap.override_redirect) ++maps;
        }
        return maps;
    }
    Display* display_;
};

std::filesystem::path fresh_home() {
    return std::filesystem::temp_directory_path() / ("qebo-desktop-" + std::to_string(getpid()));
}

TEST(ProgramOnTheDesktop, EndsWith101AndNoWindowWhenThePageCannotBeServed) {
    ScreenWatch screen;
    ASSERT_TRUE(screen.open()) << "needs a display (tests/desktop/run.sh)";

    auto home = fresh_home();
    ProgramRun r = run_program(QEBO_PROGRAM, home, /*hold_page_ports=*/true);
    std::filesystem::remove_all(home);

    ASSERT_TRUE(WIFEXITED(r.status)) << r.stderr_text;
    EXPECT_EQ(WEXITSTATUS(r.status), 101) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("error while building the application: cannot serve the page"), std::string::npos)
        << r.stderr_text;
    EXPECT_EQ(screen.mapped(), 0) << "a window was mapped";
}

TEST(ProgramOnTheDesktop, EndsWith101AndNoWindowWhenTheSerialMonitorCannotStart) {
    ScreenWatch screen;
    ASSERT_TRUE(screen.open()) << "needs a display (tests/desktop/run.sh)";

    auto home = fresh_home();
    ProgramRun r = run_program(QEBO_SETUP_FAILURE_PROGRAM, home);
    std::filesystem::remove_all(home);

    ASSERT_TRUE(WIFEXITED(r.status)) << r.stderr_text;
    EXPECT_EQ(WEXITSTATUS(r.status), 101) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("qebo-client: failed to spawn thread: Resource temporarily unavailable"),
              std::string::npos)
        << r.stderr_text;
    EXPECT_EQ(screen.mapped(), 0) << "a window was mapped";
}

}  // namespace
