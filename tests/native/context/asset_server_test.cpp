// The page's origin over real HTTP: the asset server on its own thread (as the program runs it),
// on a free loopback port, and a plain socket client sends the requests a browser engine would.
#include "../eintr.hpp"
#include "context/asset_server.hpp"
#include "context/asset_server_thread.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using app::AssetServer;
using app::AssetTable;

using app::AssetServerThread;

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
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

    std::size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        ADD_FAILURE() << "no complete answer to " << method << " " << target;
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

}  // namespace
