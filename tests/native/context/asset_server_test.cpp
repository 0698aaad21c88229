// The page's origin over real HTTP: the asset server on its own thread (as the program runs it),
// on a free loopback port, and a plain socket client sends the requests a browser engine would.
#include "../eintr.hpp"
#include "context/asset_server.hpp"
#include "context/asset_server_thread.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEBO_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEBO_SANITIZED_HEAP 1
#endif
#endif
#if QEBO_SANITIZED_HEAP
// The sanitizers' allocator keeps its own books (mallinfo knows nothing of it); its runtime
// provides this count, whose header GCC does not install.
#include <cstddef>
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using app::AssetServer;
using app::AssetTable;

using app::AssetServerThread;

struct Response {
    int status = 0;
    bool ended = false;  // the server closed the connection (as far as the reader waited)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// An answer as it came, read to the end.
Response parse_response(const std::string& raw, const std::string& what) {
    Response r;
    std::size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        ADD_FAILURE() << "no complete answer to " << what;
        return r;
    }
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    if (line.size() >= 12) r.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    r.body = raw.substr(head_end + 4);
    return r;
}

// The server's log lines ("asset server: ..."), as GLib's log writer gets them; every other line
// goes on to GLib's own writer. One record a process: each instance starts it afresh.
class ServerLog {
public:
    struct Line {
        GLogLevelFlags level;
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    ServerLog() {
        static std::once_flag installed;
        std::call_once(installed, [] { g_log_set_writer_func(&ServerLog::write, nullptr, nullptr); });
        std::lock_guard lock(mutex());
        lines().clear();
    }
    std::vector<Line> taken() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    bool has(const std::string& part) const {
        for (const Line& line : taken())
            if (line.text.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Line>& lines() {
        static std::vector<Line> all;
        return all;
    }
    static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
        for (gsize i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "MESSAGE") != 0) continue;
            std::string text = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                                    : std::string(static_cast<const char*>(fields[i].value),
                                                                  std::size_t(fields[i].length));
            if (text.rfind("asset server:", 0) != 0) break;
            std::lock_guard lock(mutex());
            lines().push_back({level, std::move(text), std::chrono::steady_clock::now()});
            return G_LOG_WRITER_HANDLED;
        }
        return g_log_writer_default(level, fields, count, nullptr);
    }
};

// One HTTP/1.1 request on a fresh connection ("Connection: close"), read to the end.
Response request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::string& body = "", std::string host = "", const std::string& extra_headers = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Response r;
    if (eintr::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot connect to port " << port;
        return r;
    }
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra_headers;
    if (!body.empty()) req += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    for (std::size_t sent = 0; sent < req.size();) {
        ssize_t n = eintr::retry([&] { return ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL); });
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); })) > 0;) raw.append(buf, std::size_t(n));
    ::close(fd);
    return parse_response(raw, method + " " + target);
}

std::string dist_file(const std::string& key) {
    std::ifstream in(std::string(QEBO_TEST_DIST_DIR) + key, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string embedded_key(std::string_view prefix, std::string_view suffix) {
    for (const auto& e : AssetTable::embedded().entries())
        if (e.path.starts_with(prefix) && e.path.ends_with(suffix)) return std::string(e.path);
    ADD_FAILURE() << "no embedded file " << prefix << "*" << suffix;
    return "/missing";
}

class AssetServerHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new AssetServerThread(AssetTable::embedded());
        server_->start(0, 1);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::uint16_t port() { return server_->port(); }
    static AssetServerThread* server_;
};
AssetServerThread* AssetServerHttp::server_ = nullptr;

TEST_F(AssetServerHttp, ListensOnLoopback) {
    ASSERT_TRUE(server_->running());
    ASSERT_NE(port(), 0);
    EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + std::to_string(port()));
}

TEST_F(AssetServerHttp, GetResolvesLikeThePageExpects) {
    const std::string bundle = embedded_key("/assets/index-", ".js");
    const std::string wasm = embedded_key("/assets/sql-wasm-", ".wasm");
    std::string upper = bundle;
    upper.replace(1, 6, "ASSETS");
    struct Case {
        std::string target, key, type;
    };
    const std::vector<Case> cases = {
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/overview", "/index.html", "text/html"},
        {"/hang-account", "/index.html", "text/html"},
        {"/login?redirect=%2Foverview", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {bundle, bundle, "text/javascript"},
        {bundle + "?v=2", bundle, "text/javascript"},
        {"/sw.js", "/sw.js", "text/javascript"},
        {"/sw.js/", "/sw.js", "text/javascript"},
        {"/%73w%2Ejs", "/sw.js", "text/javascript"},
        {wasm, wasm, "application/wasm"},
        {upper, "/index.html", "text/html"},
        {"/favicon.ico", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},  // a folder: no listing, the page
        {"/../index.html", "/index.html", "text/html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        {"/assets%5C..%5Csw.js", "/index.html", "text/html"},
        {"/%E6%A0%96%E6%9C%A8", "/index.html", "text/html"},
        {"/%ff%fe", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Response r = request(port(), "GET", c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers["content-type"], c.type);
        EXPECT_EQ(r.body, dist_file(c.key));
        EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
        EXPECT_EQ(r.headers.count("content-security-policy"), 0u);
    }
    // A climbing path with encoded separators is turned away by the HTTP layer before it reaches
    // the table; nothing outside the table is ever read either way.
    Response climbing = request(port(), "GET", "/assets/..%2F..%2Fetc%2Fpasswd");
    EXPECT_EQ(climbing.status, 400);
    EXPECT_EQ(climbing.body.find("root:"), std::string::npos);

    // The WebAssembly module arrives whole.
    Response module = request(port(), "GET", wasm);
    EXPECT_EQ(module.body.size(), dist_file(wasm).size());
    EXPECT_EQ(module.body.substr(0, 4), std::string("\0asm", 4));
}

TEST_F(AssetServerHttp, HeadAnswersHeadersWithoutBody) {
    const std::string bundle = embedded_key("/assets/index-", ".js");
    for (const std::string& target : {bundle, std::string("/"), std::string("/overview")}) {
        SCOPED_TRACE(target);
        Response r = request(port(), "HEAD", target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers["content-type"], target == bundle ? "text/javascript" : "text/html");
        EXPECT_EQ(r.headers["content-length"], std::to_string(dist_file(target == bundle ? bundle : "/index.html").size()));
        EXPECT_TRUE(r.body.empty());
    }
}

// The stored brotli stream of an embedded file, as the table holds it.
std::string stored_stream(const std::string& key) {
    const app::AssetEntry* e = AssetTable::embedded().find(key);
    if (!e) {
        ADD_FAILURE() << "no embedded file " << key;
        return {};
    }
    return std::string(reinterpret_cast<const char*>(e->data), e->size);
}

TEST_F(AssetServerHttp, ClientsThatTakeBrotliGetTheStoredStream) {
    const std::string bundle = embedded_key("/assets/index-", ".js");
    const std::string style = embedded_key("/assets/", ".css");
    const std::string wasm = embedded_key("/assets/sql-wasm-", ".wasm");
    std::string upper = bundle;
    upper.replace(1, 6, "ASSETS");
    struct Target {
        std::string target, key, type;
    };
    const std::vector<Target> targets = {
        {"/", "/index.html", "text/html"},       {"/overview", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},  {bundle, bundle, "text/javascript"},
        {bundle + "?v=2", bundle, "text/javascript"}, {style, style, "text/css"},
        {"/sw.js/", "/sw.js", "text/javascript"}, {wasm, wasm, "application/wasm"},
        {upper, "/index.html", "text/html"},
    };
    struct Accept {
        std::string header;  // the request's Accept-Encoding line, or none
        bool brotli;
    };
    const std::vector<Accept> accepts = {
        {"Accept-Encoding: gzip, deflate, br\r\n", true},  // what WebKit's network process sends
        {"Accept-Encoding: br\r\n", true},
        {"Accept-Encoding: BR;q=0.5\r\n", true},
        {"Accept-Encoding: gzip;q=1.0, br;q=0.1\r\n", true},
        {"Accept-Encoding: *\r\n", true},
        {"Accept-Encoding: gzip\r\nAccept-Encoding: br\r\n", true},  // the header given twice
        {"", false},
        {"Accept-Encoding: gzip, deflate\r\n", false},
        {"Accept-Encoding: identity\r\n", false},
        {"Accept-Encoding: br;q=0\r\n", false},
        {"Accept-Encoding: *, br;q=0\r\n", false},
        {"Accept-Encoding: brotli\r\n", false},
        {"Accept-Encoding: \r\n", false},
    };
    for (const Accept& a : accepts) {
        for (const Target& t : targets) {
            SCOPED_TRACE(a.header + t.target);
            Response r = request(port(), "GET", t.target, "", "", a.header);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.headers["content-type"], t.type);
            EXPECT_EQ(r.headers["vary"], "Accept-Encoding");
            EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
            if (a.brotli) {
                EXPECT_EQ(r.headers["content-encoding"], "br");
                EXPECT_EQ(r.body, stored_stream(t.key));
                auto unpacked = app::brotli_unpack(
                    {reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()});
                ASSERT_TRUE(unpacked.has_value());
                EXPECT_EQ(*unpacked, dist_file(t.key));
            } else {
                EXPECT_EQ(r.headers.count("content-encoding"), 0u);
                EXPECT_EQ(r.body, dist_file(t.key));
            }
        }
    }
}

TEST_F(AssetServerHttp, HeadGivesTheLengthOfWhatGetWouldSend) {
    const std::string bundle = embedded_key("/assets/index-", ".js");
    for (const std::string& target : {bundle, std::string("/overview")}) {
        const std::string key = target == bundle ? bundle : "/index.html";
        SCOPED_TRACE(target);
        Response packed = request(port(), "HEAD", target, "", "", "Accept-Encoding: gzip, br\r\n");
        EXPECT_EQ(packed.status, 200);
        EXPECT_EQ(packed.headers["content-encoding"], "br");
        EXPECT_EQ(packed.headers["content-type"], target == bundle ? "text/javascript" : "text/html");
        EXPECT_EQ(packed.headers["content-length"], std::to_string(stored_stream(key).size()));
        EXPECT_TRUE(packed.body.empty());
        Response plain = request(port(), "HEAD", target, "", "", "Accept-Encoding: gzip\r\n");
        EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
        EXPECT_EQ(plain.headers["content-length"], std::to_string(dist_file(key).size()));
        EXPECT_TRUE(plain.body.empty());
    }
}

TEST_F(AssetServerHttp, OtherMethodsAreRefused) {
    // Whatever the target: a file, a route of the page, a path of no file, or the server as a
    // whole ("*", which libsoup hands to no handler).
    for (const char* target : {"/index.html", "/overview", "/no/such/file.js", "*"}) {
        for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
            SCOPED_TRACE(std::string(method) + " " + target);
            Response r = request(port(), method, target, std::string(method) == "OPTIONS" ? "" : "x=1");
            EXPECT_EQ(r.status, 405);
            EXPECT_EQ(r.headers["allow"], "GET, HEAD");
            EXPECT_EQ(r.body.find("<html"), std::string::npos);
        }
    }
    // "*" names no file; another host is refused before its method is looked at.
    EXPECT_EQ(request(port(), "GET", "*").status, 404);
    EXPECT_EQ(request(port(), "HEAD", "*").status, 404);
    EXPECT_EQ(request(port(), "POST", "*", "x=1", "rebound.example:" + std::to_string(port())).status, 403);
    EXPECT_EQ(request(port(), "OPTIONS", "/", "", "rebound.example:" + std::to_string(port())).status, 403);
    // The refusal changed nothing: the page is still served.
    EXPECT_EQ(request(port(), "GET", "/").body, dist_file("/index.html"));
}

TEST_F(AssetServerHttp, AnswersOnlyItsOwnHostNames) {
    const std::string p = std::to_string(port());
    struct Case {
        std::string host;
        int status;
    };
    for (const Case& c : {Case{"127.0.0.1:" + p, 200}, Case{"localhost:" + p, 200}, Case{"LOCALHOST:" + p, 200},
                          Case{"rebound.example:" + p, 403}, Case{"127.0.0.1", 403}, Case{"127.0.0.1:1", 403},
                          Case{"localhost.example.com:" + p, 403}}) {
        SCOPED_TRACE(c.host);
        Response r = request(port(), "GET", "/", "", c.host);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("<html"), std::string::npos);
        }
    }
}

// Holds a listening socket on 127.0.0.1, so that port is taken.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0) {
            socklen_t len = sizeof addr;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
        }
    }
    ~PortHolder() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(AssetServerPorts, TakesTheNextFreePortOfTheRange) {
    // Find a run of three ports whose first one we can hold.
    PortHolder held;
    ASSERT_NE(held.port(), 0);
    ASSERT_LT(held.port(), 65530);
    AssetServerThread server(AssetTable::embedded());
    server.start(held.port(), 3);
    EXPECT_GT(server.port(), held.port());
    EXPECT_LE(server.port(), held.port() + 2);
    EXPECT_EQ(request(server.port(), "GET", "/").status, 200);
}

TEST(AssetServerPorts, FailsClearlyWhenEveryPortIsTaken) {
    PortHolder held;
    ASSERT_NE(held.port(), 0);
    AssetServerThread server(AssetTable::embedded());
    std::string error;
    try {
        server.start(held.port(), 1);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(held.port())), std::string::npos) << error;
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.origin(), "");
    EXPECT_EQ(server.port(), 0);
}

TEST(AssetServerPorts, StopClosesTheOrigin) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    {
        AssetServer server(AssetTable::embedded());
        std::uint16_t port = server.start(0, 1);
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.start(0, 1), port);  // already running: same port
        server.stop();
        EXPECT_FALSE(server.running());
        EXPECT_EQ(server.origin(), "");
        server.stop();
        // Nobody listens there any more.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(eintr::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
}

bool nobody_listens(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = eintr::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
}

TEST(AssetServerThread, AnswersWhileTheMainLoopOfTheThreadThatStartedItIsBusy) {
    // The window's thread owns its main context and is busy in it (drawing, page calls): the
    // page's files must come anyway.
    GMainContext* busy = g_main_context_new();
    g_main_context_push_thread_default(busy);
    ASSERT_TRUE(g_main_context_acquire(busy));
    {
        AssetServerThread server(AssetTable::embedded());
        std::uint16_t port = server.start(0, 1);
        Response index = request(port, "GET", "/");
        EXPECT_EQ(index.status, 200);
        EXPECT_EQ(index.body, dist_file("/index.html"));
        const std::string bundle = embedded_key("/assets/index-", ".js");
        EXPECT_EQ(request(port, "GET", bundle).body, dist_file(bundle));
    }
    g_main_context_release(busy);
    g_main_context_pop_thread_default(busy);
    g_main_context_unref(busy);
}

TEST(AssetServerThread, StopClosesTheOriginAndEndsTheThread) {
    AssetServerThread server(AssetTable::embedded());
    std::uint16_t port = server.start(0, 1);
    EXPECT_EQ(server.start(0, 1), port);  // already running: same port
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(request(port, "GET", "/").status, 200);
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.origin(), "");
    EXPECT_TRUE(nobody_listens(port));
    server.stop();
    // It can serve again afterwards, on a port of its own.
    std::uint16_t again = server.start(0, 1);
    EXPECT_EQ(request(again, "GET", "/").status, 200);
}

// start() and its thread held in the one order that used to lose the signal: the thread records
// that it listens, start() sees that without waiting and returns, and only then does the thread
// signal. The signal has to find the start-up state alive. The threads are held by relaxed
// flags, which order nothing ThreadSanitizer could see: under it, a signal to state that start()
// took with it is a reported race.
std::atomic<bool> g_listening_recorded{false};
std::atomic<bool> g_start_returned{false};

void hold_until(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
}

TEST(AssetServerThread, StartMayReturnBeforeItsThreadHasSignalled) {
    g_listening_recorded.store(false, std::memory_order_relaxed);
    g_start_returned.store(false, std::memory_order_relaxed);
    app::detail::startup_pauses = {
        +[] { hold_until(g_listening_recorded); },
        +[] {
            g_listening_recorded.store(true, std::memory_order_relaxed);
            hold_until(g_start_returned);
        }};
    {
        AssetServerThread server(AssetTable::embedded());
        const std::uint16_t port = server.start(0, 1);
        g_start_returned.store(true, std::memory_order_relaxed);
        EXPECT_EQ(request(port, "GET", "/").status, 200);
        server.stop();
    }
    app::detail::startup_pauses = {};  // the thread has ended: nothing reads them now
}

// ---- Request bodies: refused on their headers, never read, never kept ---------------------------

// Connects `fd` to the server on 127.0.0.1 at `port`; closes it when that fails.
bool connect_loopback(int fd, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (eintr::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::close(fd);
    return false;
}

// A blocking client connection; its sends and receives give up after `wait` (a server that
// neither answers nor closes fails the test instead of holding it).
int connect_client(std::uint16_t port, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!connect_loopback(fd, port)) return -1;
    return fd;
}

// The process's resident memory, where the server on its thread keeps what it keeps.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

// Sends `head`, then up to `body_bytes` of body (as chunks when `chunked`, then the last chunk),
// reading whatever the server answers meanwhile, until the server has closed.
struct Streamed {
    Response answer;
    std::size_t sent = 0;        // body bytes the server's socket took
    std::size_t peak_growth = 0;  // the most the resident memory grew above its start meanwhile
};

Streamed stream_body(std::uint16_t port, const std::string& head, std::size_t body_bytes, bool chunked) {
    Streamed out;
    int fd = connect_client(port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return out;
    }
    const std::size_t start = resident_bytes();
    std::string chunk(64 * 1024, 'x');
    if (chunked) chunk = "10000\r\n" + chunk + "\r\n";
    std::string raw;
    bool sending = true, closed = false;
    std::size_t next_look = 0;
    auto send_all = [&](const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = eintr::retry([&] { return ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL); });
            if (n <= 0) return false;
            at += std::size_t(n);
        }
        return true;
    };
    sending = send_all(head);
    while (!closed) {
        pollfd p{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (eintr::poll(&p, 1, 20'000) <= 0) {
            ADD_FAILURE() << "the server neither answered nor closed";
            break;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            ssize_t n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); });
            if (n > 0)
                raw.append(buf, std::size_t(n));
            else
                closed = true;
            continue;
        }
        if (sending && (p.revents & POLLOUT)) {
            if (!send_all(chunk)) {
                sending = false;  // the server closed: what it answered is still to be read
                continue;
            }
            out.sent += 64 * 1024;
            if (out.sent >= next_look) {
                out.peak_growth = std::max(out.peak_growth, resident_bytes() - std::min(start, resident_bytes()));
                next_look += 4 * 1024 * 1024;
            }
            if (out.sent >= body_bytes) {
                if (chunked) send_all("0\r\n\r\n");
                sending = false;
            }
        }
    }
    out.peak_growth = std::max(out.peak_growth, resident_bytes() - std::min(start, resident_bytes()));
    ::close(fd);
    out.answer = parse_response(raw, head.substr(0, head.find('\r')));
    return out;
}

// A request as it stands, sent whole, and the answer read until the server closes.
Response exchange(std::uint16_t port, const std::string& raw_request,
                  std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    int fd = connect_client(port, wait);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return {};
    }
    for (std::size_t at = 0; at < raw_request.size();) {
        ssize_t n = eintr::retry([&] { return ::send(fd, raw_request.data() + at, raw_request.size() - at, MSG_NOSIGNAL); });
        if (n <= 0) break;
        at += std::size_t(n);
    }
    std::string raw;
    char buf[65536];
    ssize_t n;
    while ((n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); })) > 0) raw.append(buf, std::size_t(n));
    const bool ended = n == 0 || errno == ECONNRESET;
    ::close(fd);
    Response r = parse_response(raw, raw_request.substr(0, raw_request.find('\r')));
    r.ended = ended;
    return r;
}

TEST_F(AssetServerHttp, RequestsWithABodyAreAnsweredOnTheirHeadersAndClosed) {
    // Kept-alive requests: only the server's "Connection: close" ends the connection.
    const std::string ours = "127.0.0.1:" + std::to_string(port());
    const std::string length5 = "Content-Length: 5\r\n\r\nhello";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        std::string method, target, host, framing;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "/", ours, length5, 413},
        {"GET", "/index.html", ours, chunked, 413},
        {"HEAD", "/", ours, length5, 413},
        {"GET", "*", ours, length5, 413},
        {"POST", "/", ours, length5, 405},
        {"PUT", "/index.html", ours, chunked, 405},
        {"POST", "*", ours, chunked, 405},
        {"POST", "/", "rebound.example:" + std::to_string(port()), length5, 403},
        {"GET", "/", "rebound.example:" + std::to_string(port()), chunked, 403},
        {"GET", "/assets/..%2F..%2Fetc%2Fpasswd", ours, length5, 400},  // libsoup's own refusal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.host + " " + c.framing.substr(0, c.framing.find(':')));
        Response r = exchange(port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + c.framing);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers["connection"], "close");
        EXPECT_EQ(r.headers["content-length"], "0");
        EXPECT_TRUE(r.body.empty());
        EXPECT_EQ(r.headers.count("allow") ? r.headers["allow"] : "none", c.status == 405 ? "GET, HEAD" : "none");
    }
    // A length of zero is no body; such a request is served as ever.
    Response empty = exchange(port(), "GET / HTTP/1.1\r\nHost: " + ours + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, dist_file("/index.html"));
    // The refusals changed nothing: the page is still served.
    EXPECT_EQ(request(port(), "GET", "/").body, dist_file("/index.html"));
}

TEST_F(AssetServerHttp, MemoryStaysFlatThroughALargeRefusedBody) {
    // A client offers a quarter of a gigabyte and sends as fast as the server takes it.
    constexpr std::size_t kOffered = std::size_t(256) << 20;
    constexpr std::size_t kFlat = std::size_t(32) << 20;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    struct Case {
        std::string head;
        bool chunked;
        int status;
    };
    const std::vector<Case> cases = {
        {"POST /upload HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(kOffered) + "\r\n\r\n", false, 405},
        {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", true, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.substr(0, c.head.find('\r')));
        Streamed s = stream_body(port(), c.head, kOffered, c.chunked);
        EXPECT_EQ(s.answer.status, c.status);
        EXPECT_EQ(s.answer.headers["connection"], "close");
        EXPECT_LT(s.peak_growth, kFlat) << "after " << s.sent << " bytes of body sent";
        EXPECT_LT(s.sent, kOffered) << "the server read the whole body";
    }
    EXPECT_EQ(request(port(), "GET", "/").status, 200);
}

// Clients that send chunked bodies on and on, each on a connection after another, until told to
// stop; what they got the server to take is counted.
class StreamingClients {
public:
    StreamingClients(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this, port] { run(port); });
    }
    ~StreamingClients() { stop(); }
    std::size_t sent() const { return sent_.load(); }
    int connections() const { return connections_.load(); }
    void stop() {
        stopping_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run(std::uint16_t port) {
        const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk = "10000\r\n" + std::string(64 * 1024, 'x') + "\r\n";
        // Each connection ends after this much, so a server that keeps bodies cannot take the
        // machine's memory.
        constexpr std::size_t kPerConnection = std::size_t(32) << 20;
        while (!stopping_) {
            int fd = connect_client(port, std::chrono::milliseconds(500));
            if (fd < 0) continue;  // the server is gone or busy: try again until told to stop
            ++connections_;
            std::size_t mine = 0;
            bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
            while (ok && !stopping_ && mine < kPerConnection) {
                ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // the send wait ran out
                ok = n > 0;
                if (ok) {
                    mine += std::size_t(n);
                    sent_ += std::size_t(n);
                }
            }
            ::close(fd);
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> sent_{0};
    std::atomic<int> connections_{0};
    std::vector<std::thread> threads_;
};

TEST(AssetServerThread, StopEndsWithinItsBoundWhileClientsStreamBodies) {
    AssetServerThread server(AssetTable::embedded());
    const std::uint16_t port = server.start(0, 1);
    StreamingClients clients(port, 4);
    // The clients are at it: several connections made and bytes taken on them.
    while (clients.connections() < 8 || clients.sent() < (std::size_t(8) << 20)) std::this_thread::yield();
    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(nobody_listens(port));
    clients.stop();
    // Stopped within its bound, the server starts again as ever.
    const std::uint16_t again = server.start(0, 1);
    EXPECT_EQ(request(again, "GET", "/").status, 200);
    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
}

// Clients that each send requests back to back on connection after connection, reading the
// answers, so the server's listener and its connections are always ready to be read.
class PipeliningClients {
public:
    PipeliningClients(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this, port] { run(port); });
    }
    ~PipeliningClients() { stop(); }
    std::size_t answered() const { return answered_.load(); }
    void stop() {
        stopping_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run(std::uint16_t port) {
        std::string batch;
        for (int i = 0; i < 64; ++i) batch += "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        char buf[65536];
        while (!stopping_) {
            int fd = connect_client(port, std::chrono::milliseconds(500));
            if (fd < 0) continue;  // the server is gone or busy: try again until told to stop
            ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
            for (ssize_t n; !stopping_ && (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n < 0) break;
                answered_ += std::size_t(n);
            }
            ::close(fd);
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> answered_{0};
    std::vector<std::thread> threads_;
};

TEST(AssetServerThread, StopEndsWithinItsBoundWhileClientsKeepItsSocketsReady) {
    AssetServerThread server(AssetTable::embedded());
    const std::uint16_t port = server.start(0, 1);
    PipeliningClients clients(port, 4);
    while (clients.answered() < (std::size_t(64) << 10)) std::this_thread::yield();
    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    EXPECT_TRUE(nobody_listens(port));
    clients.stop();
}

// ---- Clients that read nothing, lengths that are no plain number, connections without end ------

// Waits until `holds()`, looking again every millisecond, for at most `limit`; whether it held.
template <class Holds>
bool wait_until(Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The server's end of the connection whose client end is `client` (both ends live in this
// process): the socket whose peer is the client's address; -1 while it is not accepted.
int server_end(int client) {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        char* rest = nullptr;
        long fd = std::strtol(e->d_name, &rest, 10);
        if (rest == e->d_name || *rest != '\0' || fd == ::dirfd(dir) || fd == client) continue;
        sockaddr_in peer{};
        length = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0 && length == sizeof peer &&
            peer.sin_family == AF_INET && peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
            found = int(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The inode of a descriptor, so that a number the process has given out again is not taken for
// the socket it named before.
ino_t inode_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// Whether the descriptor `fd` no longer names the socket whose inode was `inode`.
bool closed(int fd, ino_t inode) { return inode_of(fd) != inode; }

// What the server has handed to its end of a connection so far: the bytes the client's side
// took, and those still queued at the server's side.
std::size_t handed(int end) {
    tcp_info info{};
    socklen_t size = sizeof info;
    int queued = 0;
    if (::getsockopt(end, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || ::ioctl(end, SIOCOUTQ, &queued) != 0) return 0;
    return std::size_t(info.tcpi_bytes_acked) + std::size_t(queued);
}

// What the server has read from its end of a connection so far.
std::size_t taken_in(int end) {
    tcp_info info{};
    socklen_t size = sizeof info;
    int unread = 0;
    if (::getsockopt(end, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || ::ioctl(end, SIOCINQ, &unread) != 0) return 0;
    return std::size_t(info.tcpi_bytes_received) - std::size_t(unread);
}

// Whether the kernel takes no further answer on the server's end: its send queue has reached the
// buffer's size.
bool send_queue_full(int end) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof memory;
    if (::getsockopt(end, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0) return false;
    return memory[SK_MEMINFO_WMEM_QUEUED] >= memory[SK_MEMINFO_SNDBUF];
}

// A non-blocking client whose receive buffer is as small as the kernel allows: the server's
// answers fill it at once and then wait at the server's side.
int reluctant_client(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!connect_loopback(fd, port)) return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends what the kernel takes now of `bytes` from `sent` on.
void send_some(int fd, const std::string& bytes, std::size_t& sent) {
    while (sent < bytes.size()) {
        ssize_t n = eintr::retry([&] { return ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL); });
        if (n <= 0) return;
        sent += std::size_t(n);
    }
}

// Appends to `raw` what the non-blocking `fd` holds now, at most `Chunk` bytes a read; true once
// the server has ended the connection (or the socket has failed).
template <std::size_t Chunk>
bool receive_some(int fd, std::string& raw) {
    char buf[Chunk];
    for (;;) {
        ssize_t n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); });
        if (n > 0) raw.append(buf, std::size_t(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        if (n < 0) return false;
    }
}

// The length of the server's answer to one request on a fresh kept-alive connection, up to the
// end of its head (HEAD and refusals carry no body).
std::size_t head_length(std::uint16_t port, const std::string& raw_request) {
    int fd = connect_client(port, std::chrono::seconds(10));
    std::size_t sent = 0;
    send_some(fd, raw_request, sent);
    std::string raw;
    char buf[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); });
        if (n <= 0) break;
        raw.append(buf, std::size_t(n));
    }
    ::close(fd);
    std::size_t end = raw.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << raw_request;
    return end == std::string::npos ? 0 : end + 4;
}

// GET "/" on a fresh connection whose receive waits at most `wait`: the status, or 0 without an
// answer by then.
int served_within(std::uint16_t port, std::chrono::milliseconds wait) {
    int fd = connect_client(port, wait);
    if (fd < 0) return 0;
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    send_some(fd, req, sent);
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); })) > 0;) raw.append(buf, std::size_t(n));
    ::close(fd);
    return raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
}

std::string repeated(const std::string& request, std::size_t count) {
    std::string all;
    all.reserve(request.size() * count);
    for (std::size_t i = 0; i < count; ++i) all += request;
    return all;
}

TEST(AssetServerHostile, AClientThatReadsNothingHoldsUpNoOneElse) {
    AssetServerThread server(AssetTable::embedded());
    const std::uint16_t port = server.start(0, 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string head = "HEAD / HTTP/1.1\r\n" + host + "\r\n";
    const std::size_t answer = head_length(port, head);
    ASSERT_GT(answer, 0u);
    // The client pipelines HEAD requests and reads none of the answers: they fill its small
    // receive buffer and then wait in the server's send queue.
    int client = reluctant_client(port);
    ASSERT_GE(client, 0);
    int end = -1;
    ASSERT_TRUE(wait_until([&] { return (end = server_end(client)) >= 0; }));
    const ino_t end_inode = inode_of(end);
    constexpr std::size_t kPipelined = 2000;
    const std::string heads = repeated(head, kPipelined);
    std::size_t sent = 0;
    ASSERT_TRUE(wait_until([&] {
        send_some(client, heads, sent);
        return closed(end, end_inode) || handed(end) == kPipelined * answer;
    })) << "the server answered " << handed(end) / answer << " of " << kPipelined << " requests";
    if (!closed(end, end_inode)) {
        // A server that answers them all: which answer fills the send queue depends on the
        // kernel's packing and timing, so here the queue is filled to the last byte with what
        // further answers would have put there, and the next answer meets a socket that takes
        // nothing. Its buffer keeps the size it has (the kernel would otherwise grow it on the
        // next packet that comes in, as it does up to its maximum).
        int buffer = 0;
        socklen_t size = sizeof buffer;
        ASSERT_EQ(::getsockopt(end, SOL_SOCKET, SO_SNDBUF, &buffer, &size), 0);
        buffer /= 2;  // the kernel doubles what it is given
        ASSERT_EQ(::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
        const std::string filler(65536, '#');
        while (eintr::retry([&] { return ::send(end, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }) > 0) {}
        ASSERT_TRUE(send_queue_full(end));
    }
    // Then a request the server refuses on its headers.
    const std::string post = "POST / HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nx";
    std::size_t post_sent = 0;
    send_some(client, post, post_sent);
    // The server has read it (or closed the connection before).
    EXPECT_TRUE(wait_until([&] { return closed(end, end_inode) || taken_in(end) == sent + post_sent; }));
    // Another client is served meanwhile, the server's end of this connection is closed, and the
    // server stops within its bound.
    EXPECT_EQ(served_within(port, std::chrono::seconds(1)), 200) << "another client was not served within a second";
    EXPECT_TRUE(wait_until([&] { return closed(end, end_inode); })) << "the server kept the connection open";
    EXPECT_TRUE(server.stop(std::chrono::seconds(1))) << "the server's thread did not end within its bound";
    ::close(client);
}

TEST_F(AssetServerHttp, LengthsThatAreNoPlainNumberAreAnsweredOnTheirHeaders) {
    // The client sends a few bytes after the head and keeps its side open: a server that took the
    // length for "no body" or for "until the client ends" would read on and never answer.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    struct Case {
        std::string method, framing;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "Content-Length: -1\r\n", 400},
        {"HEAD", "Content-Length: -1\r\n", 400},
        {"GET", "Content-Length: 18446744073709551615\r\n", 413},  // read as -1 too
        {"GET", "Content-Length: 18446744073709551616\r\n", 413},
        {"GET", "Content-Length: 99999999999999999999999\r\n", 413},
        {"GET", "Content-Length: +5\r\n", 400},
        {"GET", "Content-Length: 5x\r\n", 400},
        {"GET", "Content-Length: 0x5\r\n", 400},
        {"GET", "Content-Length: -0\r\n", 400},
        {"GET", "Content-Length: 5 5\r\n", 400},
        {"GET", "Content-Length: 5, 5\r\n", 400},
        {"GET", "Content-Length: 0\r\nContent-Length: 5\r\n", 400},
        {"GET", "Content-Length:\r\n", 400},
        {"GET", "Content-Length:  5\r\n", 413},  // blanks around a header's value are no part of it
        {"POST", "Content-Length: -1\r\n", 405},  // the method is judged first, as ever
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.framing);
        Response r = exchange(port(), c.method + " / HTTP/1.1\r\n" + host + c.framing + "\r\nhello",
                              std::chrono::seconds(10));
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.ended) << "the connection was kept open";
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_EQ(request(port(), "GET", "/").body, dist_file("/index.html"));
}

TEST(AssetServerHostile, ConnectionsOnWhichNothingMovesAreClosed) {
    constexpr std::chrono::seconds kQuiet(1);
    AssetServerThread server(AssetTable::embedded(), kQuiet);
    const std::uint16_t port = server.start(0, 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        std::string what, sends;
    };
    const std::vector<Case> cases = {
        {"connected and silent", ""},
        {"half a request head", "GET / HTTP/1.1\r\n" + host},
        {"kept alive after its answer", "HEAD / HTTP/1.1\r\n" + host + "\r\n"},
        {"pipelining without reading", repeated("HEAD / HTTP/1.1\r\n" + host + "\r\n", 60000)},
        {"reading nothing of a large file", "GET " + embedded_key("/assets/index-", ".js") + " HTTP/1.1\r\n" + host + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int client = reluctant_client(port);
        ASSERT_GE(client, 0);
        int end = -1;
        ASSERT_TRUE(wait_until([&] { return (end = server_end(client)) >= 0; }));
        const ino_t inode = inode_of(end);
        std::size_t sent = 0;
        EXPECT_TRUE(wait_until([&] {
            send_some(client, c.sends, sent);
            return closed(end, inode);
        })) << "still open after " << sent << " bytes sent";
        ::close(client);
    }
    EXPECT_EQ(served_within(port, std::chrono::seconds(1)), 200);
}

TEST(AssetServerHostile, ConnectionsWhoseClientLeavesAreLetGo) {
    // However a client leaves, the server closes its end and keeps nothing of the connection.
    AssetServerThread server(AssetTable::embedded(), std::chrono::seconds(1));
    const std::uint16_t port = server.start(0, 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string head = "HEAD / HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        std::string what, sends;
        bool half_close;  // shuts down its sending side only, and stays
    };
    const std::vector<Case> cases = {
        {"closes after a kept-alive answer", head, false},
        {"half-closes after a kept-alive answer", head, true},
        {"closes within a request head", "GET / HTTP/1.1\r\n" + host, false},
        {"half-closes within a request head", "GET / HTTP/1.1\r\n" + host, true},
        {"closes while pipelined answers wait", repeated(head, 20000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int client = connect_client(port, std::chrono::seconds(10));
        ASSERT_GE(client, 0);
        int end = -1;
        ASSERT_TRUE(wait_until([&] { return (end = server_end(client)) >= 0; }));
        const ino_t inode = inode_of(end);
        std::size_t sent = 0;
        send_some(client, c.sends, sent);
        if (c.half_close)
            ::shutdown(client, SHUT_WR);
        else
            ::close(client);
        EXPECT_TRUE(wait_until([&] { return closed(end, inode); })) << "the server's end stayed open";
        if (c.half_close) ::close(client);
    }
}

// The listening socket of this process on `port`, or -1.
int listening_socket(std::uint16_t port) {
    int found = -1;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(dir)) {
            int fd = std::atoi(e->d_name);
            sockaddr_in mine{};
            socklen_t length = sizeof mine;
            int listening = 0;
            socklen_t size = sizeof listening;
            if (e->d_name[0] != '.' && ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) == 0 &&
                length == sizeof mine && mine.sin_family == AF_INET && ntohs(mine.sin_port) == port &&
                ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
                found = fd;
        }
        ::closedir(dir);
    }
    return found;
}

// Connections that a listening socket's kernel queue holds, not yet accepted.
std::size_t accept_queue(int listener) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_unacked : 0;
}

TEST(AssetServerHostile, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors) {
    ServerLog log;
    AssetServerThread server(AssetTable::embedded());
    const std::uint16_t port = server.start(0, 1);
    const int listener = listening_socket(port);
    ASSERT_GE(listener, 0);
    // Every descriptor the process may have is taken, and one is then freed for a client: its
    // connection reaches the kernel's queue, and the server has no descriptor left to take it.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit low = was;
    low.rlim_cur = open_descriptors() + 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const int why = errno;
    ASSERT_EQ(why, EMFILE);
    ::close(taken.back());
    taken.pop_back();
    const int client = connect_client(port, std::chrono::seconds(10));
    ASSERT_GE(client, 0);
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    send_some(client, req, sent);
    EXPECT_TRUE(wait_until([&] { return accept_queue(listener) > 0; })) << "the connection never reached the queue";
    // The server has met it without a descriptor for it, and says so.
    EXPECT_TRUE(wait_until([&] { return log.has("out of descriptors"); })) << "the server never ran out of descriptors";
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    // Once descriptors are free again, the waiting client is answered.
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = eintr::retry([&] { return ::recv(client, buf, sizeof buf, 0); })) > 0;) raw.append(buf, std::size_t(n));
    ::close(client);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << "the waiting client was not answered";
    EXPECT_EQ(served_within(port, std::chrono::seconds(1)), 200) << "the server took no connection any more";
}

TEST(AssetServerHostile, ASlowReaderGetsLargeFilesWhole) {
    // A reader that takes little at a time, but keeps taking, is served to the end.
    AssetServerThread server(AssetTable::embedded(), std::chrono::seconds(2));
    const std::uint16_t port = server.start(0, 1);
    for (const std::string& key : {embedded_key("/assets/index-", ".js"), embedded_key("/assets/sql-wasm-", ".wasm")}) {
        SCOPED_TRACE(key);
        int client = reluctant_client(port);
        ASSERT_GE(client, 0);
        const std::string req = "GET " + key + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        std::size_t sent = 0;
        std::string raw;
        EXPECT_TRUE(wait_until([&] {
            send_some(client, req, sent);
            return receive_some<512>(client, raw);
        }));
        Response r = parse_response(raw, key);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, dist_file(key));
        ::close(client);
    }
}

// The bytes the process's allocator has handed out and not had back.
std::size_t heap_in_use() {
#if QEBO_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(AssetServerHostile, HeapAndDescriptorsStayFlatOverManyConnections) {
    AssetServerThread server(AssetTable::embedded());
    const std::uint16_t port = server.start(0, 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    struct Kind {
        std::string request;
        int status;
    };
    const std::vector<Kind> kinds = {
        {"GET / HTTP/1.1\r\n" + host + "\r\n", 200},                              // served
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nx=1", 405},      // refused on its headers
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},         // refused, no body
        {"HEAD / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},        // no plain length
    };
    auto connections = [&](std::size_t count) {
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Kind& kind = kinds[i % kinds.size()];
            wrong += exchange(port, kind.request, std::chrono::seconds(10)).status != kind.status;
        }
        return wrong;
    };
    // Warm up first: the allocator's arenas and caches, GLib's and libsoup's first-use state.
    EXPECT_EQ(connections(4000), 0u);
    const std::size_t heap = heap_in_use(), descriptors = open_descriptors();
    EXPECT_EQ(connections(20000), 0u);
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors; })) << open_descriptors() << " descriptors, were " << descriptors;
    const std::size_t after = heap_in_use();
    EXPECT_LT(after, heap + (std::size_t(1) << 20)) << "the heap grew by " << (after - std::min(after, heap)) << " bytes";
}


// ---- One request, one Host line, our own authority; connections capped; heads with a deadline ---

// The bytes a client gets for `raw_request` on a kept-alive connection, read until the server
// closes it (or the wait runs out, `ended` false).
struct Raw {
    std::string bytes;
    bool ended = false;
};

Raw raw_exchange(std::uint16_t port, const std::string& raw_request, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    Raw out;
    int fd = connect_client(port, wait);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return out;
    }
    std::size_t sent = 0;
    send_some(fd, raw_request, sent);
    char buf[65536];
    ssize_t n;
    while ((n = eintr::retry([&] { return ::recv(fd, buf, sizeof buf, 0); })) > 0) out.bytes.append(buf, std::size_t(n));
    out.ended = n == 0 || errno == ECONNRESET;
    ::close(fd);
    return out;
}

// The final answer of `raw`: the informational ones ("HTTP/1.1 100 Continue") before it skipped.
Response final_answer(const std::string& raw, const std::string& what, int* informational = nullptr) {
    std::size_t at = 0;
    while (raw.compare(at, 10, "HTTP/1.1 1") == 0 && raw.find("\r\n\r\n", at) != std::string::npos) {
        at = raw.find("\r\n\r\n", at) + 4;
        if (informational) ++*informational;
    }
    return parse_response(raw.substr(at), what);
}

TEST_F(AssetServerHttp, EveryAnswerSaysConnectionCloseAndEndsTheConnection) {
    // Kept-alive requests (no "Connection: close" of the client's), some that expect "100
    // Continue" first: the final answer says the connection ends, and it does.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    const std::string bundle = embedded_key("/assets/index-", ".js");
    struct Case {
        std::string method, target, extra;
        int status;
        bool continues;  // an informational "100 Continue" comes first
    };
    const std::vector<Case> cases = {
        {"GET", "/", "", 200, false},
        {"HEAD", "/", "", 200, false},
        {"GET", bundle, "Accept-Encoding: br\r\n", 200, false},
        {"GET", "/overview", "", 200, false},
        {"GET", "*", "", 404, false},
        {"GET", "/", "Expect: 100-continue\r\n", 200, true},
        {"HEAD", "/overview", "Expect: 100-continue\r\n", 200, true},
        {"GET", bundle, "Expect: 100-continue\r\nAccept-Encoding: br\r\n", 200, true},
        {"GET", "*", "Expect: 100-continue\r\n", 404, true},
        {"GET", "/", "Expect: 100-continue\r\nContent-Length: 0\r\n", 200, true},
        {"GET", "/", "Expect: 100-continue\r\nConnection: keep-alive\r\n", 200, true},
        // Heads that libsoup refuses itself.
        {"GET", "/assets/..%2F..%2Fetc%2Fpasswd", "", 400, false},
        {"GET", "/", "Transfer-Encoding: gzip\r\n", 501, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.extra);
        Raw raw = raw_exchange(port(), c.method + " " + c.target + " HTTP/1.1\r\n" + host + c.extra + "\r\n");
        int informational = 0;
        Response r = final_answer(raw.bytes, c.method + " " + c.target, &informational);
        EXPECT_EQ(informational, c.continues ? 1 : 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers["connection"], "close");
        EXPECT_TRUE(raw.ended) << "the connection was kept open";
        if (c.status == 200 && c.method == "GET") {
            EXPECT_EQ(r.body.size(), std::stoul(r.headers["content-length"]));
            EXPECT_FALSE(r.body.empty());
        }
    }
}

TEST_F(AssetServerHttp, OneHostLineAndATargetOfOurOwnAuthority) {
    const std::string p = std::to_string(port());
    const std::string ours = "Host: 127.0.0.1:" + p + "\r\n";
    struct Case {
        std::string what, request;
        int status;
    };
    const std::vector<Case> cases = {
        // More than one Host line is malformed, whichever comes last.
        {"another host, then ours", "GET / HTTP/1.1\r\nHost: evil.example\r\n" + ours + "\r\n", 400},
        {"ours, then another host", "GET / HTTP/1.1\r\n" + ours + "Host: evil.example\r\n\r\n", 400},
        {"ours twice", "GET / HTTP/1.1\r\n" + ours + ours + "\r\n", 400},
        {"ours and an empty one", "GET / HTTP/1.1\r\n" + ours + "Host:\r\n\r\n", 400},
        {"two on HEAD", "HEAD /index.html HTTP/1.1\r\nhost: evil.example:" + p + "\r\n" + ours + "\r\n", 400},
        {"two on the server as a whole", "GET * HTTP/1.1\r\nHost: evil.example\r\n" + ours + "\r\n", 400},
        {"two on HTTP/1.0", "GET / HTTP/1.0\r\nHost: evil.example\r\n" + ours + "\r\n", 400},
        // A target of absolute form is judged by its own authority.
        {"absolute, another host", "GET http://evil.example/ HTTP/1.1\r\n" + ours + "\r\n", 403},
        {"absolute, another host at our port", "GET http://evil.example:" + p + "/index.html HTTP/1.1\r\n" + ours + "\r\n", 403},
        {"absolute, our host at another port", "GET http://127.0.0.1:1/ HTTP/1.1\r\n" + ours + "\r\n", 403},
        {"absolute, our host without port", "GET http://127.0.0.1/ HTTP/1.1\r\n" + ours + "\r\n", 403},
        {"absolute, with a user part", "GET http://evil@127.0.0.1:" + p + "/ HTTP/1.1\r\n" + ours + "\r\n", 403},
        {"absolute, another scheme", "GET https://127.0.0.1:" + p + "/ HTTP/1.1\r\n" + ours + "\r\n", 400},  // libsoup's
        {"absolute, another host, HEAD", "HEAD http://evil.example/overview HTTP/1.1\r\n" + ours + "\r\n", 403},
        {"absolute, another host, POST", "POST http://evil.example/ HTTP/1.1\r\n" + ours + "Content-Length: 0\r\n\r\n", 403},
        {"absolute, another host, HTTP/1.0", "GET http://evil.example/ HTTP/1.0\r\n\r\n", 403},
        {"absolute, ours, another Host line", "GET http://127.0.0.1:" + p + "/ HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        {"absolute, ours", "GET http://127.0.0.1:" + p + "/ HTTP/1.1\r\n" + ours + "\r\n", 200},
        {"absolute, ours by name", "GET http://LOCALHOST:" + p + "/overview HTTP/1.1\r\n" + ours + "\r\n", 200},
        {"absolute, ours, HTTP/1.0 without Host", "GET http://127.0.0.1:" + p + "/ HTTP/1.0\r\n\r\n", 200},
        // What was answered before still is.
        {"one Host line", "GET / HTTP/1.1\r\n" + ours + "\r\n", 200},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw raw = raw_exchange(port(), c.request);
        Response r = final_answer(raw.bytes, c.what);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(raw.ended);
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("<html"), std::string::npos);
        } else {
            EXPECT_EQ(r.body, dist_file("/index.html"));
        }
    }
}

// A client whose request head is cut short: its bytes are in (the server has read them all) and
// it sends no more unless told to.
struct Waiting {
    int client = -1;
    int end = -1;
    ino_t inode = 0;
};

// `stalled`: the server's end of it gets a send buffer as small as the kernel allows, so that an
// answer larger than that waits there (on loopback the kernel would otherwise take a whole file
// at once).
Waiting open_waiting(std::uint16_t port, const std::string& sends, bool stalled = false) {
    Waiting w;
    w.client = reluctant_client(port);
    EXPECT_GE(w.client, 0);
    EXPECT_TRUE(wait_until([&] { return (w.end = server_end(w.client)) >= 0; })) << "never accepted";
    w.inode = inode_of(w.end);
    if (stalled) {
        int small = 1;
        EXPECT_EQ(::setsockopt(w.end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    }
    std::size_t sent = 0;
    EXPECT_TRUE(wait_until([&] {
        send_some(w.client, sends, sent);
        return sent == sends.size() && taken_in(w.end) == sent;
    })) << "the server did not read what was sent";
    return w;
}

TEST(AssetServerHostile, AtTheCapTheOldestConnectionStillWaitingForItsHeadIsClosed) {
    ServerLog log;
    AssetServer::Limits limits;
    limits.connections = 4;
    limits.head = std::chrono::minutes(10);  // only the cap closes connections here
    AssetServerThread server(AssetTable::embedded(), limits);
    const std::uint16_t port = server.start(0, 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string half = "GET / HTTP/1.1\r\n" + host;
    const std::string large = "GET " + embedded_key("/assets/index-", ".js") + " HTTP/1.1\r\n" + host + "\r\n";
    auto open = [](const Waiting& w) { return !closed(w.end, w.inode); };

    // One connection whose answer is under way (its client reads nothing), then three whose
    // heads are not in: the cap is reached.
    Waiting reader = open_waiting(port, large, true);
    ASSERT_TRUE(wait_until([&] { return handed(reader.end) > 0; })) << "its answer never started";
    std::vector<Waiting> heads;
    for (int i = 0; i < 3; ++i) heads.push_back(open_waiting(port, half));
    // Each further connection closes the oldest one still waiting for its head, and no other.
    Waiting fourth = open_waiting(port, half);
    EXPECT_TRUE(wait_until([&] { return !open(heads[0]); })) << "the oldest waiting connection stayed open";
    EXPECT_TRUE(open(reader));
    EXPECT_TRUE(open(heads[1]) && open(heads[2]) && open(fourth));
    // A fresh client is served at once, and the next oldest waiting connection goes for it.
    EXPECT_EQ(served_within(port, std::chrono::seconds(1)), 200);
    EXPECT_TRUE(wait_until([&] { return !open(heads[1]); }));
    EXPECT_TRUE(open(reader) && open(heads[2]) && open(fourth));

    // With every open connection under way, the one under way longest goes.
    for (Waiting* w : {&heads[2], &fourth}) {
        ::close(w->client);
        EXPECT_TRUE(wait_until([&] { return !open(*w); }));
    }
    std::vector<Waiting> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(open_waiting(port, large, true));
        ASSERT_TRUE(wait_until([&] { return handed(readers.back().end) > 0; }));
    }
    EXPECT_EQ(served_within(port, std::chrono::seconds(1)), 200);
    EXPECT_TRUE(wait_until([&] { return !open(reader); })) << "the oldest answer under way stayed";
    for (const Waiting& w : readers) EXPECT_TRUE(open(w));

    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    // The closes are summed in the log: three of them, at the cap of four.
    std::uint64_t closes = 0;
    for (const ServerLog::Line& line : log.taken()) {
        const auto at = line.text.find("closed ");
        if (at == std::string::npos || line.text.find("at the cap of 4 open ones") == std::string::npos) continue;
        EXPECT_EQ(line.level & G_LOG_LEVEL_WARNING, G_LOG_LEVEL_WARNING);
        closes += std::stoull(line.text.substr(at + 7));
    }
    EXPECT_EQ(closes, 3u);
    for (Waiting* w : {&reader, &heads[0], &heads[1]}) ::close(w->client);
    for (const Waiting& w : readers) ::close(w.client);
}

TEST(AssetServerHostile, ARequestHeadHasADeadlineCountedFromTheAccept) {
    ServerLog log;
    AssetServer::Limits limits;
    limits.head = std::chrono::milliseconds(1500);  // the quiet limit (20 s) never runs out here
    AssetServerThread server(AssetTable::embedded(), limits);
    const std::uint16_t port = server.start(0, 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    // A head that never ends, one byte at a time: the connection is closed at the deadline,
    // however its bytes keep coming.
    const auto accepted = std::chrono::steady_clock::now();
    Waiting trickler = open_waiting(port, "GET / HTTP/1.1\r\n" + host + "X-Slow: ");
    std::size_t trickled = 0;
    EXPECT_TRUE(wait_until([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::send(trickler.client, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++trickled;
        return closed(trickler.end, trickler.inode);
    })) << "still open after " << trickled << " bytes trickled";
    EXPECT_GE(std::chrono::steady_clock::now() - accepted, limits.head) << "closed before its deadline";
    EXPECT_GT(trickled, 10u);
    ::close(trickler.client);

    // A head sent slowly but whole within the deadline is served, also when its answer is then
    // taken only after the deadline: the deadline is the head's, not the connection's.
    const std::string bundle = embedded_key("/assets/index-", ".js");
    const std::string slow = "GET " + bundle + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    Waiting reader = open_waiting(port, "", true);
    const int client = reader.client;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        std::size_t sent = i;
        std::string one = slow.substr(0, i + 1);
        ASSERT_TRUE(wait_until([&] {
            send_some(client, one, sent);
            return sent == one.size();
        }));
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(wait_until([&] { return handed(reader.end) > 0; }));
    std::this_thread::sleep_for(limits.head + std::chrono::milliseconds(500));
    EXPECT_FALSE(closed(reader.end, reader.inode)) << "closed while its answer was under way";
    std::string raw;
    EXPECT_TRUE(wait_until([&] { return receive_some<65536>(client, raw); }));
    ::close(client);
    Response r = parse_response(raw, "a slow head");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, dist_file(bundle));

    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    EXPECT_TRUE(log.has("closed 1 connections whose request head was not in within 1500 ms"));
}

TEST(AssetServerHostile, RefusalsAreSummedInTheLogAtMostOnceASecond) {
    ServerLog log;
    AssetServerThread server(AssetTable::embedded());
    const std::uint16_t port = server.start(0, 1);
    const std::string p = std::to_string(port);
    // Refusals of every kind for a second and a half.
    struct Kind {
        std::string request;
        int status;
    };
    const std::vector<Kind> kinds = {
        {"GET / HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", 403},
        {"DELETE / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 405},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 3\r\n\r\nabc", 413},
    };
    std::size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        const Kind& kind = kinds[sent % kinds.size()];
        EXPECT_EQ(final_answer(raw_exchange(port, kind.request).bytes, "a refusal").status, kind.status);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(final_answer(raw_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n").bytes, "GET /").status, 200);
    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    // Every refusal is counted once; the lines while the server runs are a second apart at
    // least (the last, at the stop, writes what was left).
    const auto lines = log.taken();
    std::uint64_t counted = 0, hosts = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        EXPECT_EQ(lines[i].level & G_LOG_LEVEL_MESSAGE, G_LOG_LEVEL_MESSAGE);
        const auto at = lines[i].text.find("refused ");
        ASSERT_NE(at, std::string::npos);
        counted += std::stoull(lines[i].text.substr(at + 8));
        hosts += std::stoull(lines[i].text.substr(lines[i].text.find("another host ") + 13));
        if (i > 0 && i + 1 < lines.size()) {
            EXPECT_GE(lines[i].at - lines[i - 1].at, std::chrono::milliseconds(900));
        }
    }
    EXPECT_EQ(counted, sent);
    EXPECT_EQ(hosts, (sent + 3) / 4);
    EXPECT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 4u) << "more than one line a second";
}

TEST(AssetServerLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    if (was.rlim_max < 2048) GTEST_SKIP() << "a hard limit too low to lower the soft one below it";
    rlimit low = was;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        AssetServerThread server(AssetTable::embedded());
        server.start(0, 1);
        rlimit now{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, was.rlim_max);
        EXPECT_EQ(now.rlim_max, was.rlim_max);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
}

TEST(AssetServerLimits, TheCapIsAQuarterOfADescriptorLimitThatCannotBeRaised) {
    // A hard limit once lowered stays so for the process: a child of its own takes it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit low{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        unsigned cap = 0, cap_of_many = 0;
        {
            AssetServer server(AssetTable::embedded());
            server.start(0, 1);
            cap = server.connection_cap();
        }
        {
            AssetServer::Limits few;
            few.connections = 3;
            AssetServer server(AssetTable::embedded(), few);
            server.start(0, 1);
            cap_of_many = server.connection_cap();
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        ::_exit(cap == 16 && cap_of_many == 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cap was not a quarter of 64 descriptors (or the given 3)";
}

}  // namespace
