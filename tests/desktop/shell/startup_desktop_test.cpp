// The real program on a real display when its start-up fails: every port of the page's range is
// taken, or the setup hook cannot start the serial link's monitor thread. Either way it must end
// with exit code 101 and its message, and never map a window.
#include "context/asset_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

namespace {

struct ProgramRun {
    int status = 0;
    std::string stderr_text;
};

ProgramRun run_program(const char* program, const std::filesystem::path& home) {
    int err[2];
    if (pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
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
        return -1;  // taken by someone else already, which serves as well
    }
    return fd;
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

    std::vector<int> held;
    for (unsigned i = 0; i < app::AssetServer::kPortCount; ++i) {
        int fd = listen_on(static_cast<std::uint16_t>(app::AssetServer::kDefaultPort + i));
        if (fd >= 0) held.push_back(fd);
    }

    auto home = fresh_home();
    ProgramRun r = run_program(QEBO_PROGRAM, home);
    for (int fd : held) close(fd);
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
