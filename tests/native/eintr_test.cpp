// The harnesses' system calls under a signal, as libFuzzer's time-out delivers it: a handler
// without SA_RESTART. Each case starts a blocking call on a thread of its own, waits until the
// kernel shows that thread asleep in the call, interrupts it with SIGALRM, and only once the
// handler has run lets the call's peer go on. The call must then end as it would have without
// the signal: an interruption is never its outcome.
#include "eintr.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<int> handled{0};
extern "C" void on_alarm(int) { handled.fetch_add(1); }

// SIGALRM handled without SA_RESTART for the life of the object.
class AlarmHandler {
public:
    AlarmHandler() {
        struct sigaction action {};
        action.sa_handler = on_alarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &previous_);
    }
    ~AlarmHandler() { sigaction(SIGALRM, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// True while thread `tid` of this process sleeps (state S in /proc/self/task/<tid>/stat), as
// against running or waiting for a processor.
bool sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end_of_name = line.rfind(')');
    return end_of_name != std::string::npos && line.compare(end_of_name, 3, ") S") == 0;
}

// The system call thread `tid` of this process sleeps in, or -1 while it runs. The syscall file
// names the call of a thread that a busy machine took off its processor in the middle of one,
// too: only a sleeping thread counts, before and after the reading.
long blocked_in(pid_t tid) {
    if (!sleeping(tid)) return -1;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running" || !sleeping(tid)) return -1;
    try {
        return std::stol(first);
    } catch (const std::exception&) {
        return -1;
    }
}

// A loopback listener whose accept queue is full: one connection waits in it, so the kernel
// drops the next SYN and that connect sleeps until the retransmitted SYN finds room.
class FullListener {
public:
    FullListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        if (::bind(fd_, addr(), length) != 0 || ::listen(fd_, 0) != 0 || ::getsockname(fd_, addr_mut(), &length) != 0)
            ADD_FAILURE() << "no listener: " << std::strerror(errno);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (eintr::connect(filler_, addr(), sizeof address_) != 0) ADD_FAILURE() << "no first connection: " << std::strerror(errno);
    }
    ~FullListener() {
        close_listener();
        ::close(filler_);
    }
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&address_); }
    // Takes the waiting connection: the queue has room again.
    void make_room() {
        int taken = eintr::retry([&] { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); });
        if (taken < 0) ADD_FAILURE() << "accept: " << std::strerror(errno);
        accepted_ = taken;
    }
    void close_listener() {
        if (accepted_ >= 0) ::close(accepted_);
        if (fd_ >= 0) ::close(fd_);
        accepted_ = fd_ = -1;
    }

private:
    sockaddr* addr_mut() { return reinterpret_cast<sockaddr*>(&address_); }
    int fd_ = -1, filler_ = -1, accepted_ = -1;
    sockaddr_in address_{};
};

std::string outcome(long r) { return r < 0 ? std::string("failed: ") + std::strerror(errno) : "ok " + std::to_string(r); }

// One blocking call: `run` makes it on its own thread and says how it ended; `go_on` lets its
// peer act once the call has been interrupted; `want` is how it must end.
struct Scene {
    std::set<long> sleeps_in;  // the system calls the call waits in
    std::function<std::string()> run;
    std::function<void()> go_on;
    std::string want;
};

struct Case {
    const char* name;
    std::function<Scene()> make;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The pieces a scene keeps alive until its call has ended.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_writer() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

Scene connect_scene(bool room, int flags) {
    auto listener = std::make_shared<FullListener>();
    Scene s;
    s.sleeps_in = flags & SOCK_NONBLOCK ? std::set<long>{SYS_poll, SYS_ppoll} : std::set<long>{SYS_connect};
    s.run = [listener, flags] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
        int r = eintr::connect(fd, listener->addr(), sizeof(sockaddr_in));
        std::string said = r == 0 ? "connected" : std::string("failed: ") + std::strerror(errno);
        ::close(fd);
        return said;
    };
    if (room) {
        s.go_on = [listener] { listener->make_room(); };
        s.want = "connected";
    } else {
        s.go_on = [listener] { listener->close_listener(); };
        s.want = std::string("failed: ") + std::strerror(ECONNREFUSED);
    }
    return s;
}

const Case kCases[] = {
    {"ConnectGoesOnUntilTheListenerHasRoom", [] { return connect_scene(true, 0); }},
    {"ConnectTakesTheRefusalFromTheSocket", [] { return connect_scene(false, 0); }},
    {"NonBlockingConnectWaitsForItsOutcome", [] { return connect_scene(true, SOCK_NONBLOCK); }},
    {"PollWithoutLimitWaitsForInput",
     [] {
         auto pipe = std::make_shared<Pipe>();
         return Scene{{SYS_poll, SYS_ppoll},
                      [pipe] {
                          pollfd p{pipe->fds[0], POLLIN, 0};
                          int r = eintr::poll(&p, 1, -1);
                          return r == 1 && (p.revents & POLLIN) ? std::string("readable") : outcome(r);
                      },
                      [pipe] { EXPECT_EQ(::write(pipe->fds[1], "x", 1), 1); }, "readable"};
     }},
    {"PollWaitsOutTheRestOfItsTimeOut",
     [] {
         auto pipe = std::make_shared<Pipe>();
         return Scene{{SYS_poll, SYS_ppoll},
                      [pipe] {
                          pollfd p{pipe->fds[0], POLLIN, 0};
                          int r = eintr::poll(&p, 1, 600'000);
                          return r == 1 && (p.revents & POLLIN) ? std::string("readable") : outcome(r);
                      },
                      [pipe] { EXPECT_EQ(::write(pipe->fds[1], "x", 1), 1); }, "readable"};
     }},
    {"ReadGoesOnUntilTheBytesCome",
     [] {
         auto pipe = std::make_shared<Pipe>();
         return Scene{{SYS_read},
                      [pipe] {
                          char buf[8];
                          ssize_t r = eintr::retry([&] { return ::read(pipe->fds[0], buf, sizeof buf); });
                          return r > 0 ? std::string(buf, std::size_t(r)) : outcome(r);
                      },
                      [pipe] { EXPECT_EQ(::write(pipe->fds[1], "abc", 3), 3); }, "abc"};
     }},
    {"RecvGoesOnUntilThePeerSends",
     [] {
         auto pair = std::make_shared<std::array<int, 2>>();
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair->data()), 0);
         return Scene{{SYS_recvfrom},
                      [pair] {
                          char buf[8];
                          ssize_t r = eintr::retry([&] { return ::recv((*pair)[0], buf, sizeof buf, 0); });
                          std::string said = r > 0 ? std::string(buf, std::size_t(r)) : outcome(r);
                          ::close((*pair)[0]);
                          ::close((*pair)[1]);
                          return said;
                      },
                      [pair] { EXPECT_EQ(::send((*pair)[1], "hi", 2, MSG_NOSIGNAL), 2); }, "hi"};
     }},
    {"WaitpidGoesOnUntilTheChildEnds",
     [] {
         // The child ends once the pipe's writer closes (it holds no writer of its own).
         auto pipe = std::make_shared<Pipe>();
         pid_t child = ::fork();
         if (child == 0) {
             ::close(pipe->fds[1]);
             char c;
             while (::read(pipe->fds[0], &c, 1) != 0) {
             }
             ::_exit(7);
         }
         return Scene{{SYS_wait4},
                      [child] {
                          int status = 0;
                          pid_t r = eintr::retry([&] { return ::waitpid(child, &status, 0); });
                          return r == child && WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : outcome(r);
                      },
                      [pipe] { pipe->close_writer(); }, "exited 7"};
     }},
};

class InterruptedCall : public testing::TestWithParam<Case> {};

TEST_P(InterruptedCall, EndsAsWithoutTheSignal) {
    AlarmHandler handler;
    Scene scene = GetParam().make();
    std::atomic<pid_t> tid{0};
    std::atomic<bool> ended{false};
    std::string said;
    std::thread call([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        said = scene.run();
        ended = true;
    });
    // The kernel shows the thread asleep in the call; then the signal, then the handler's turn.
    // (Bounded so a broken case ends; a working one is past this within milliseconds.)
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto asleep_in_call = [&] { return tid != 0 && scene.sleeps_in.count(blocked_in(tid)) == 1; };
    while (!ended && !asleep_in_call() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    const bool asleep = asleep_in_call();
    const int before = handled.load();
    if (asleep) pthread_kill(call.native_handle(), SIGALRM);
    while (asleep && handled.load() == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    const bool interrupted = handled.load() > before;
    scene.go_on();
    call.join();
    EXPECT_TRUE(asleep) << "the call never slept in the expected system call";
    EXPECT_TRUE(interrupted) << "the signal's handler never ran";
    EXPECT_EQ(said, scene.want);
}

INSTANTIATE_TEST_SUITE_P(Harness, InterruptedCall, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
