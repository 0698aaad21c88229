// System calls of the native test helpers and fuzz targets, carried through signals. A harness
// runs among signals it did not ask for: libFuzzer's per-input time-out is a periodic SIGALRM
// whose handler has no SA_RESTART, so a blocking call of any thread may come back with EINTR
// while its peer is fine. Nothing here reports such an interruption as an outcome.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace eintr {

// Calls `call` again for as long as it fails with EINTR (read, write, recv, send, accept,
// waitpid, ...); returns its first other result, errno as that call left it.
template <class Call>
auto retry(Call&& call) {
    for (;;) {
        auto r = call();
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

// poll(2) that, once interrupted, waits out the rest of `timeout_ms` (negative: no limit).
inline int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int r = ::poll(fds, count, timeout_ms);
        if (r >= 0 || errno != EINTR) return r;
        if (timeout_ms > 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            timeout_ms = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

// connect(2) to its outcome: 0, or -1 with errno. An interrupted connect goes on in the kernel,
// and a non-blocking one is only started: a second connect would just say EALREADY or EISCONN,
// so wait with poll until the socket is writable and take the outcome from SO_ERROR. The wait
// has no limit of its own; the harness's time-out bounds it.
inline int connect(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0) return 0;
    if (errno != EINTR && errno != EINPROGRESS) return -1;
    pollfd p{fd, POLLOUT, 0};
    if (eintr::poll(&p, 1, -1) < 0) return -1;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

}  // namespace eintr
