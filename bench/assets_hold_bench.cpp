// How long a fresh client waits for "/" while other local clients hold connections to the asset
// server. The server runs in a child process whose limit on open descriptors is 1,024, soft and
// hard (a default desktop session's soft limit, which the program could then not raise), as the
// program itself runs on its own thread. For each count of holding clients, this process opens
// that many connections that each send "GET / HTTP/1.1" and a Host line, then one byte of a
// header every `pace` ms, never ending the head; a connection the server closes is opened again
// at once (the clients hold on). Meanwhile a fresh client sends GET / on a new connection every
// 100 ms and is timed from its connect to the answer's status line.
//
//   asset_hold_bench [samples] [pace-ms] [reconnect-ms] [counts...]
//   (defaults: 40 1000 0 0 1000 5000; reconnect-ms: how long a holder waits before it opens a
//   closed connection again, 0 for at once)
// One line per count: the fresh client's median, p90 and worst wait, how many of its requests
// were not answered within 10 s, and the connections the holding clients made meanwhile.
#include "context/asset_server_thread.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// The server's process: listens, tells its port on `out`, serves until killed.
[[noreturn]] void serve(int out) {
    rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    app::AssetServerThread server(app::AssetTable::embedded());
    std::uint16_t port = 0;
    try {
        port = server.start(0, 1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ::_exit(4);
    }
    if (::write(out, &port, sizeof port) != sizeof port) ::_exit(5);
    ::close(out);
    for (;;) ::pause();
}

// Connections that hold on: each sends the start of a head, then a byte every `pace`.
class Holders {
public:
    Holders(std::uint16_t port, int count, std::chrono::milliseconds pace, std::chrono::milliseconds again)
        : port_(port), pace_(pace), again_(again) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        head_ = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
        fds_.assign(std::size_t(count), -1);
        for (int i = 0; i < count; ++i) open(i);
        thread_ = std::thread([this] { run(); });
    }
    ~Holders() {
        stopping_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        ::close(epoll_);
    }
    long connections() const { return connections_.load(); }

private:
    void open(int i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in addr = loopback(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // EINPROGRESS
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        e.data.u64 = std::uint64_t(i) << 1;  // low bit: the head is not yet sent
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        fds_[std::size_t(i)] = fd;
        ++connections_;
    }
    void reopen(int i) {
        ::close(fds_[std::size_t(i)]);
        fds_[std::size_t(i)] = -1;
        if (again_.count() == 0)
            open(i);
        else
            due_.push_back({Clock::now() + again_, i});
    }
    void run() {
        std::vector<epoll_event> events(1024);
        auto next_byte = Clock::now() + pace_;
        while (!stopping_) {
            const int n = ::epoll_wait(epoll_, events.data(), int(events.size()), 20);
            for (int k = 0; k < n; ++k) {
                const int i = int(events[std::size_t(k)].data.u64 >> 1);
                const int fd = fds_[std::size_t(i)];
                if (fd < 0) continue;
                const std::uint32_t got = events[std::size_t(k)].events;
                if (got & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
                    reopen(i);
                    continue;
                }
                if (got & EPOLLIN) {
                    char buf[4096];
                    if (::recv(fd, buf, sizeof buf, 0) <= 0) {
                        reopen(i);
                        continue;
                    }
                }
                if (got & EPOLLOUT) {  // connected: the head's start, then only bytes on the pace
                    ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
                    epoll_event e{};
                    e.events = EPOLLIN | EPOLLRDHUP;
                    e.data.u64 = std::uint64_t(i) << 1;
                    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
                }
            }
            while (!due_.empty() && due_.front().first <= Clock::now()) {
                open(due_.front().second);
                due_.pop_front();
            }
            if (Clock::now() >= next_byte) {
                for (int fd : fds_)
                    if (fd >= 0) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                next_byte += pace_;
            }
        }
    }

    std::uint16_t port_;
    std::chrono::milliseconds pace_, again_;
    std::deque<std::pair<Clock::time_point, int>> due_;  // closed ones to open again, in order
    int epoll_ = -1;
    std::string head_;
    std::vector<int> fds_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> connections_{0};
    std::thread thread_;
};

// A fresh GET /: milliseconds from the connect to the status line of a 200, or -1 without one
// within 10 s.
double fresh_get(std::uint16_t port) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(10);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    bool sent = false;
    std::string got;
    double ms = -1;
    while (Clock::now() < deadline) {
        pollfd p{fd, short(sent ? POLLIN : POLLOUT), 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()) + 1;
        if (::poll(&p, 1, left) <= 0) continue;
        if (!sent) {
            if (p.revents & (POLLERR | POLLHUP)) break;
            sent = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
            if (!sent) break;
            continue;
        }
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
        if (got.size() >= 12) {
            if (got.compare(0, 12, "HTTP/1.1 200") == 0)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    ::close(fd);
    return ms;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const std::chrono::milliseconds pace(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000);
    const std::chrono::milliseconds again(argc > 3 ? std::max(0, std::atoi(argv[3])) : 0);
    std::vector<int> counts;
    for (int i = 4; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {0, 1000, 5000};
    // This process holds the clients' descriptors: up to its hard limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(pipe_fds[0]);
        serve(pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    std::uint16_t port = 0;
    const bool listening = ::read(pipe_fds[0], &port, sizeof port) == sizeof port;
    ::close(pipe_fds[0]);
    int rc = listening ? 0 : 1;
    if (listening) {
        std::printf("server: a child process with 1,024 descriptors (soft and hard); holders send a byte every %lld ms "
                    "and open a closed connection again after %lld ms\n",
                    static_cast<long long>(pace.count()), static_cast<long long>(again.count()));
        for (int count : counts) {
            Holders holders(port, count, pace, again);
            // The holders are all in (or being let in and closed) before the first sample.
            std::this_thread::sleep_for(std::chrono::seconds(count ? 2 : 0));
            const long before = holders.connections();
            const auto began = Clock::now();
            std::vector<double> waits;
            int unanswered = 0;
            for (int i = 0; i < samples; ++i) {
                const double ms = fresh_get(port);
                if (ms < 0)
                    ++unanswered;
                else
                    waits.push_back(ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            const double rate = double(holders.connections() - before) / seconds;
            if (waits.empty()) {
                std::printf("%5d holding clients: fresh GET / never answered within 10 s (%d of %d); holders opened %.0f connections/s\n",
                            count, unanswered, samples, rate);
                continue;
            }
            std::printf("%5d holding clients: fresh GET / median %8.2f ms, p90 %8.2f ms, worst %8.2f ms, unanswered %d of %d; "
                        "holders opened %.0f connections/s\n",
                        count, percentile(waits, 0.5), percentile(waits, 0.9), percentile(waits, 1.0), unanswered, samples,
                        rate);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return rc;
}
