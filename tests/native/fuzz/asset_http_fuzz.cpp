// Requests of any bytes through HTTP against the asset server on a free loopback port. The first
// input byte picks the shape of the request, the rest is its target (or, for one shape, the
// whole request as sent, by a client that then goes away). Properties:
//   - the server answers every request with a status line, or closes a connection it cannot
//     parse; it never answers 5xx and never stops answering (every request finds it alive);
//   - a 200 carries the bytes of one file of the table with its content type (or, marked
//     "Content-Encoding: br", one file's stored stream), and a HEAD none;
//   - a request for another host is refused with 403; a method other than GET and HEAD with 405
//     and "Allow: GET, HEAD", whatever the target ("*" too).
#include "../eintr.hpp"
#include "../thread_state.hpp"
#include "check.hpp"
#include "context/asset_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using app::AssetServer;
using app::AssetTable;

// The server on a main context of its own in a thread, for the whole fuzzing run, on the first
// free port of a fixed range below the ephemeral ports: every request names the port in its Host
// line, and the same port gives libFuzzer the same comparisons to learn from on every run.
constexpr std::uint16_t kFirstPort = 29500;
constexpr unsigned kPorts = 100;

class ServerThread {
public:
    ServerThread() {
        std::thread([this] {
            tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
            GMainContext* ctx = g_main_context_new();
            g_main_context_push_thread_default(ctx);
            GMainLoop* loop = g_main_loop_new(ctx, FALSE);
            AssetServer server(AssetTable::embedded());
            server.start(kFirstPort, kPorts);
            {
                std::lock_guard lock(mutex_);
                port_ = server.port();
            }
            ready_.notify_all();
            g_main_loop_run(loop);  // runs until the process ends
        }).detach();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return port_ != 0; });
    }
    std::uint16_t port() const { return port_; }

    // Returns once the server's loop sleeps in poll: whatever the requests so far gave it to do
    // is done, and none of it runs during the next input (a connection a client dropped would
    // be served whenever the loop gets to it).
    FUZZ_UNMEASURED void wait_until_idle() const {
        while (true) {
            const long call = thread_state::blocked_in(tid_);
            if (call == SYS_poll || call == SYS_ppoll) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

private:
    std::atomic<pid_t> tid_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::uint16_t port_ = 0;
};

FUZZ_UNMEASURED int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fuzz::fail("socket", std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (eintr::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fuzz::fail("the server is gone", std::strerror(errno));
    return fd;
}

FUZZ_UNMEASURED void send_all(int fd, const std::string& request) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = eintr::retry([&] { return ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL); });
        if (n <= 0) break;  // the server may close early on a request it refuses
        sent += static_cast<std::size_t>(n);
    }
}

// How long an answer may take: far beyond any answer on a loaded machine, and within libFuzzer's
// minute per input, so a server that hangs is named as such.
constexpr std::chrono::seconds kAnswerWait{30};

// Sends `request` and reads until the server closes (every request asks it to), at most
// kAnswerWait.
FUZZ_UNMEASURED std::string exchange(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    send_all(fd, request);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) fuzz::fail("no answer in time", request.substr(0, 200));
        if (eintr::poll(&p, 1, left) <= 0) continue;
        ssize_t n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); });
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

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

ServerThread& server_thread() {
    static ServerThread server;
    return server;
}

}  // namespace

// The server starts, and its thread reaches its loop, before the first input, so its start-up
// counts as no input's coverage.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    server_thread().wait_until_idle();
    return 0;
}

namespace {

// One input's requests and the checks of their answers.
void judge(const std::uint8_t* data, std::size_t size) {
    ServerThread& server = server_thread();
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
    const std::string port = std::to_string(server.port());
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
        // Bytes of any kind, then the client goes away without reading, as a broken peer
        // would; the server must still answer the next request as before. It goes once the
        // server has taken in what it sent, so the server meets the same bytes and the same
        // leaving on every run.
        int fd = connect_to(server.port());
        send_all(fd, rest);
        server.wait_until_idle();
        ::close(fd);
        auto probe = parse(exchange(server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n"));
        fuzz::require(probe && probe->status == 200, "the server stopped answering after a broken request");
        return;
    }
    request = method + " " + rest + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";

    const std::string reply = exchange(server.port(), request);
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
    // From here the target is one the server judges, "*" included: host first, then method.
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
    // The server frees an answer when it gets to it, after the client has read it: that too is
    // this input's work, not the next one's.
    server_thread().wait_until_idle();
    return 0;
}
