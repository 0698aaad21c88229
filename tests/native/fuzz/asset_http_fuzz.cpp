// Requests of any bytes through HTTP against the asset server on a free loopback port. The first
// input byte picks the shape of the request, the rest is its target (or, for one shape, the
// whole request as sent, by a client that then goes away). Properties:
//   - the server answers every request with a status line, or closes a connection it cannot
//     parse; it never answers 5xx and never stops answering (every request finds it alive);
//   - a 200 carries the bytes of one file of the table with its content type (or, marked
//     "Content-Encoding: br", one file's stored stream), and a HEAD none;
//   - a request for another host is refused with 403; a method other than GET and HEAD with 405
//     and "Allow: GET, HEAD", whatever the target ("*" too); a target of absolute form may be
//     refused with 403 (its own authority is judged as the Host line is).
#include "../eintr.hpp"
#include "check.hpp"
#include "context/asset_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <glib.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

using app::AssetServer;
using app::AssetTable;

// The server runs on the fuzzing thread itself, on a main context of the target's own pushed
// for the whole fuzzing run, and each exchange turns that context until the server has done all
// it will do for it: every line of server code an input sets off runs inside that input, in the
// same order on every run, whatever else the machine is doing.
//
// Everything in socket_loop turns as often as the kernel splits the bytes or takes its time, so
// coverage_ignore.txt keeps it out of the measure; it holds no container templates, whose
// out-of-line members would be measured.
namespace socket_loop {

// The server listens on the first free port of a fixed range below the ephemeral ports: every
// request names the port in its Host line, and the same port gives libFuzzer the same
// comparisons to learn from on every run.
constexpr std::uint16_t kFirstPort = 29500;
constexpr unsigned kPorts = 100;
// How long the server may take for one exchange: far beyond any answer on a loaded machine, and
// within libFuzzer's minute per input, so a server that hangs is named as such.
constexpr guint kAnswerWaitSeconds = 30;
// While the kernel still carries bytes or a close between the two ends, nothing in the context
// may be ready yet: it is then looked at again after this long.
constexpr guint kLookAgainMs = 1;

// The server's end of one connection: its descriptor, and its inode, so that a descriptor
// number used again is not taken for it.
struct End {
    int fd = -1;
    ino_t inode = 0;
};

// The server's end of the connection whose client end is `client`: the socket of this process
// whose peer is the client's address, once the server has accepted it.
FUZZ_UNMEASURED std::optional<End> server_end(int client) {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) fuzz::fail("getsockname", std::strerror(errno));
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) fuzz::fail("cannot list descriptors", std::strerror(errno));
    std::optional<End> found;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir) || fd == client) continue;
        sockaddr_in peer{};
        length = sizeof peer;
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0 || length != sizeof peer ||
            peer.sin_family != AF_INET || peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr)
            continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) == 0) found = End{static_cast<int>(fd), st.st_ino};
        break;
    }
    ::closedir(dir);
    return found;
}

FUZZ_UNMEASURED bool still_open(const End& end) {
    struct stat st {};
    return ::fstat(end.fd, &st) == 0 && st.st_ino == end.inode;
}

// The kernel's TCP states of a connection that the peer closed or reset (<netinet/tcp.h> has
// them, but its tcp_info lacks the byte counts of <linux/tcp.h>).
constexpr std::uint8_t kClosed = 7, kPeerClosed = 8;

FUZZ_UNMEASURED tcp_info tcp_state(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) fuzz::fail("TCP_INFO", std::strerror(errno));
    return info;
}

// Turns `context` until `done()` holds and nothing in it is ready any more; fails with `what`
// after kAnswerWaitSeconds.
template <class Done>
FUZZ_UNMEASURED void run_until(GMainContext* context, Done done, const char* what, const std::string& detail = {}) {
    bool late = false;
    GSource* limit = g_timeout_source_new_seconds(kAnswerWaitSeconds);
    g_source_set_callback(limit, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &late, nullptr);
    g_source_attach(limit, context);
    for (;;) {
        while (g_main_context_iteration(context, FALSE)) {}
        if (late) fuzz::fail(what, detail.substr(0, 200));
        if (done() && !g_main_context_pending(context)) break;
        // Sleeps until the server has something to do, or until the kernel has had a moment.
        GSource* again = g_timeout_source_new(kLookAgainMs);
        g_source_set_callback(again, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(again, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(again);
        g_source_unref(again);
    }
    g_source_destroy(limit);
    g_source_unref(limit);
}

// The server, listening.
class Rig {
public:
    Rig() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        server_ = new AssetServer(AssetTable::embedded());  // lives until the process ends
        server_->start(kFirstPort, kPorts);
        run_until(context_, [] { return true; }, "the server did not settle after its start");
    }
    std::uint16_t port() const { return server_->port(); }
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    AssetServer* server_ = nullptr;
};

Rig& rig() {
    static Rig* server = new Rig;  // lives until the process ends
    return *server;
}

// A non-blocking client socket connecting to the server; the connection completes while the
// context turns.
FUZZ_UNMEASURED int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) fuzz::fail("socket", std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS && errno != EINTR)
        fuzz::fail("the server is gone", std::strerror(errno));
    return fd;
}

// Sends what the kernel takes of `bytes` from `sent` on; true once all of it is sent, or once
// the server no longer takes any (it may close early on a request it refuses).
FUZZ_UNMEASURED bool send_some(int fd, const std::string& bytes, std::size_t& sent) {
    while (sent < bytes.size()) {
        ssize_t n = eintr::retry([&] { return ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) return false;  // full, or still connecting
        if (n <= 0) return true;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes `client` and turns the context until the server has met its leaving: the server's end
// is closed, or the kernel holds the leaving at the server's end (reset, or, for a client that
// had not shut down its sending before, ended) and nothing in the context is ready any more. The
// server ends each connection after its one answer, but an end still open at this moment says
// nothing by itself: the server may not have met the leaving yet.
FUZZ_UNMEASURED void leave(GMainContext* context, int client, bool shut_before, const char* what, const std::string& detail) {
    const std::optional<End> end = server_end(client);
    ::close(client);
    run_until(context, [&] {
        if (!end || !still_open(*end)) return true;
        const std::uint8_t state = tcp_state(end->fd).tcpi_state;
        return state == kClosed || (state == kPeerClosed && !shut_before);
    }, what, detail);
}

// Sends `request` and reads until the server closes (every request asks it to), then goes.
FUZZ_UNMEASURED std::string exchange(const std::string& request) {
    Rig& server = rig();
    int fd = connect_to(server.port());
    std::size_t sent = 0;
    bool shut = false, ended = false;
    std::string out;
    run_until(server.context(), [&] {
        if (!shut && send_some(fd, request, sent)) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        char buf[65536];
        while (!ended) {
            ssize_t n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); });
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) break;
            if (n <= 0) ended = true;
            else out.append(buf, static_cast<std::size_t>(n));
        }
        return ended;
    }, "no answer in time", request);
    leave(server.context(), fd, true, "the server did not finish a connection", request);
    return out;
}

// Sends `bytes` and goes away without reading, as a broken peer would. It goes once the server
// has taken in all it sent (or went first), so the server meets the same bytes and the same
// leaving on every run.
FUZZ_UNMEASURED void drop_after_sending(const std::string& bytes) {
    Rig& server = rig();
    int fd = connect_to(server.port());
    std::size_t sent = 0;
    run_until(server.context(), [&] {
        if (!send_some(fd, bytes, sent)) return false;
        const std::uint8_t state = tcp_state(fd).tcpi_state;
        if (state == kClosed || state == kPeerClosed) return true;  // the server went first
        const std::optional<End> end = server_end(fd);
        if (!end) return false;  // not accepted yet
        int unread = 0;
        if (::ioctl(end->fd, SIOCINQ, &unread) != 0) fuzz::fail("SIOCINQ", std::strerror(errno));
        return unread == 0 && tcp_state(end->fd).tcpi_bytes_received == sent;
    }, "the server did not take in a broken request", bytes);
    leave(server.context(), fd, false, "the server did not meet a dropped connection", bytes);
}

}  // namespace socket_loop

struct Answer {
    int status = 0;
    std::string headers;  // lower-cased
    std::string body;
};

std::optional<Answer> parse(const std::string& raw) {
    if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return std::nullopt;
    Answer a;
    a.status = std::atoi(raw.c_str() + 9);
    std::size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    a.headers = raw.substr(0, head_end);
    for (char& c : a.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.body = raw.substr(head_end + 4);
    return a;
}

bool has_header(const Answer& a, std::string_view line) { return a.headers.find(std::string("\r\n") + std::string(line)) != std::string::npos; }

}  // namespace

// The server starts before the first input, so its start-up counts as no input's coverage.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    socket_loop::rig();
    return 0;
}

namespace {

// One input's requests and the checks of their answers.
void judge(const std::uint8_t* data, std::size_t size) {
    static const AssetTable table = AssetTable::embedded();
    static const std::set<std::string> bodies = [] {
        std::set<std::string> all;
        for (const auto& e : table.entries())
            if (auto b = table.lookup(e.path)) all.insert(*b);
        return all;
    }();
    static const std::set<std::string> streams = [] {
        std::set<std::string> all;
        for (const auto& e : table.entries()) all.insert(std::string(reinterpret_cast<const char*>(e.data), e.size));
        return all;
    }();
    if (size == 0) return;
    const std::string port = std::to_string(socket_loop::rig().port());
    const std::uint8_t shape = data[0] % 8;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string method = "GET", host = "127.0.0.1:" + port, request;
    bool raw = false, foreign = false;
    switch (shape) {
        case 0: case 1: case 2: break;
        case 3: method = "HEAD"; break;
        case 4: method = "POST"; break;
        case 5: host = "localhost:" + port; break;
        case 6: host = "floor.example:" + port; foreign = true; break;
        case 7: raw = true; break;
    }
    if (raw) {
        // Bytes of any kind, then the client goes away without reading; the server must still
        // answer the next request as before.
        socket_loop::drop_after_sending(rest);
        auto probe = parse(socket_loop::exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n"));
        fuzz::require(probe && probe->status == 200, "the server stopped answering after a broken request");
        return;
    }
    request = method + " " + rest + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";

    const std::string reply = socket_loop::exchange(request);
    if (reply.empty()) return;  // a connection the server could not parse, closed
    auto answer = parse(reply);
    fuzz::require(answer.has_value(), "not an HTTP answer", reply.substr(0, 200));
    // A target with a blank or a line break splits the request line elsewhere, so the parser can
    // read the version from the target: one it does not speak ("HTTP/2.0") is its own 505, not a
    // server error.
    const bool splits_request_line = rest.find_first_of(" \r\n") != std::string::npos;
    if (answer->status == 505 && splits_request_line) return;
    // A line break can also end the request line early and bring header lines of the target's
    // own: a transfer coding the parser does not implement ("Transfer-Encoding: chunkew") is its
    // own 501, before any of our code sees the request.
    const bool brings_header_lines = rest.find_first_of("\r\n") != std::string::npos;
    if (answer->status == 501 && brings_header_lines) return;
    fuzz::require(answer->status >= 200 && answer->status < 500, "a server error or no status", reply.substr(0, 200));
    // A target the HTTP parser cannot take (spaces, line breaks, no leading "/") is a 400
    // whatever the rest says.
    if (answer->status == 400) return;
    // Header lines the target brought (or a whole request of its own, with its own host) make
    // another request than the shape's: its answer says what they asked for, so only the rules
    // for every answer above hold.
    if (brings_header_lines) return;
    // From here the target is one the server judges, "*" included: host first, then method. A
    // target of absolute form ("http://host:port/path") names its own host, which is judged as
    // the Host line is: one that is not ours is refused, whatever the method.
    const bool own_form = !rest.empty() && (rest[0] == '/' || rest == "*");
    if (!own_form && answer->status == 403) return;
    if (foreign) {
        fuzz::require(answer->status == 403, "another host's request was not refused", reply.substr(0, 200));
        return;
    }
    if (method == "POST") {
        fuzz::require(answer->status == 405 && has_header(*answer, "allow: get, head"), "POST not refused with 405",
                      reply.substr(0, 200));
        return;
    }
    if (answer->status == 200) {
        fuzz::require(has_header(*answer, "content-type: "), "a file without its content type");
        if (method == "HEAD")
            fuzz::require(answer->body.empty(), "HEAD answered with a body");
        else if (has_header(*answer, "content-encoding: br"))  // a target that smuggled in the header
            fuzz::require(streams.count(answer->body) == 1, "200 br with bytes that are no stored stream",
                          rest.substr(0, 200));
        else
            fuzz::require(bodies.count(answer->body) == 1, "200 with bytes that are no file of the table",
                          rest.substr(0, 200));
        return;
    }
    fuzz::require(answer->status == 404, "unexpected status", reply.substr(0, 200));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    judge(data, size);
    return 0;
}
