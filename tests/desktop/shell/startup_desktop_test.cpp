// The real program on a real display when it cannot build its shell: every port of the page's
// range is taken. It must end with exit code 101 and its message, and never map a window.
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

ProgramRun run_program(const std::filesystem::path& home) {
    int err[2];
    if (pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        execl(QEBO_PROGRAM, QEBO_PROGRAM, static_cast<char*>(nullptr));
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

int listen_on(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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

TEST(ProgramOnTheDesktop, EndsWith101AndNoWindowWhenThePageCannotBeServed) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs a display (tests/desktop/run.sh)";
    // Every window mapped on the screen shows up as MapNotify on the root window.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // A window manager that has just started may still be mapping windows of its own: start once
    // the screen has been quiet for half a second.
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 100; ++rounds) {
        XSync(display, False);
        if (XPending(display) > 0) {
            quiet = 0;
            while (XPending(display) > 0) {
                XEvent e;
                XNextEvent(display, &e);
            }
        } else {
            ++quiet;
        }
        usleep(100 * 1000);
    }

    std::vector<int> held;
    for (unsigned i = 0; i < app::AssetServer::kPortCount; ++i) {
        int fd = listen_on(static_cast<std::uint16_t>(app::AssetServer::kDefaultPort + i));
        if (fd >= 0) held.push_back(fd);
    }

    auto home = std::filesystem::temp_directory_path() / ("qebo-desktop-" + std::to_string(getpid()));
    ProgramRun r = run_program(home);
    for (int fd : held) close(fd);
    std::filesystem::remove_all(home);

    ASSERT_TRUE(WIFEXITED(r.status)) << r.stderr_text;
    EXPECT_EQ(WEXITSTATUS(r.status), 101) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("error while building the application: cannot serve the page"), std::string::npos)
        << r.stderr_text;

    XSync(display, False);
    int mapped = 0;
    while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == MapNotify) ++mapped;
    }
    EXPECT_EQ(mapped, 0) << "a window was mapped";
    XCloseDisplay(display);
}

}  // namespace
