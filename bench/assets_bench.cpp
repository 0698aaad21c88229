// Time to serve the script bundle over HTTP from the asset server: the server runs on its own
// main loop in a thread, the client sends GET requests one after another on fresh loopback
// connections and times each from connect to the last body byte. Two kinds of client: one that
// takes brotli (as WebKit's network process does: the stored stream goes out as it is) and one
// that does not (the server unpacks the file for every request).
//
//   asset_bench [requests] [static-server-port]
// With a port, the same requests also go to a plain static file server on 127.0.0.1 that serves
// the same built page (for comparison on the same machine in the same run); the three kinds of
// request take turns, so a change of the machine's load meets all three alike. The last line is
// the ratio of the medians, brotli client against the static server.
#include "context/asset_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the whole answer (head and body), empty on a connection failure.
std::string get(std::uint16_t port, const std::string& target, bool brotli = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n" + (brotli ? "Accept-Encoding: gzip, deflate, br\r\n" : "") + "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string raw;
    static char buf[1 << 16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, std::size_t(n));
    ::close(fd);
    return raw;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::uint16_t static_port = argc > 2 ? static_cast<std::uint16_t>(std::atoi(argv[2])) : 0;
    app::AssetTable table = app::AssetTable::embedded();
    std::string bundle;
    std::size_t packed = 0;
    for (const auto& e : table.entries())
        if (e.path.starts_with("/assets/index-") && e.path.ends_with(".js")) {
            bundle = std::string(e.path);
            packed = e.size;
        }
    if (bundle.empty()) {
        std::fprintf(stderr, "no script bundle in the embedded page\n");
        return 1;
    }
    const std::size_t unpacked = table.lookup(bundle)->size();

    GMainLoop* loop = nullptr;
    std::uint16_t port = 0;
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread server_thread([&] {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        {
            app::AssetServer server(table);
            std::uint16_t p = 0;
            try {
                p = server.start(0, 1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            {
                std::lock_guard lock(m);
                loop = g_main_loop_new(ctx, FALSE);
                port = p;
                ready = true;
            }
            cv.notify_all();
            if (p) g_main_loop_run(loop);
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ready; });
    }
    int rc = 0;
    if (port) {
        auto timed = [](auto&& fn) {
            auto t0 = Clock::now();
            fn();
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        // The answer must be the whole file: unpacked, or the stored stream marked as brotli.
        auto check = [&](const std::string& answer, bool brotli, const char* who) {
            bool ok = answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 || answer.compare(0, 15, "HTTP/1.0 200 OK") == 0;
            bool encoded = answer.find("\r\nContent-Encoding: br\r\n") != std::string::npos;
            ok = ok && encoded == brotli && answer.size() >= (brotli ? packed : unpacked);
            if (!ok) std::fprintf(stderr, "%s: unexpected answer of %zu bytes\n", who, answer.size());
            return ok;
        };
        check(get(port, bundle, true), true, "asset server, brotli");  // warm-up (and the verdict)
        get(port, bundle);
        if (static_port) get(static_port, bundle);
        std::vector<double> brotli_ms, plain_ms, static_ms, unpack_ms;
        for (int i = 0; i < requests && rc == 0; ++i) {
            std::string answer;
            brotli_ms.push_back(timed([&] { answer = get(port, bundle, true); }));
            if (!check(answer, true, "asset server, brotli")) rc = 1;
            plain_ms.push_back(timed([&] { answer = get(port, bundle); }));
            if (!check(answer, false, "asset server, unpacked")) rc = 1;
            if (static_port) {
                static_ms.push_back(timed([&] { answer = get(static_port, bundle, true); }));
                if (!check(answer, false, "static server")) rc = 1;
            }
        }
        for (int i = 0; i < requests && rc == 0; ++i) {
            std::optional<std::string> bytes;
            unpack_ms.push_back(timed([&] { bytes = table.lookup(bundle); }));
            if (!bytes || bytes->size() != unpacked) rc = 1;
        }
        if (rc == 0) {
            auto line = [&](const char* what, const std::vector<double>& v) {
                std::printf("%-44s median %7.3f ms, p10 %7.3f ms, p90 %7.3f ms\n", what, median(v), percentile(v, 0.1),
                            percentile(v, 0.9));
            };
            std::printf("script bundle %s: %zu bytes packed, %zu unpacked; %d requests of each kind\n", bundle.c_str(),
                        packed, unpacked, requests);
            line("asset server, client takes brotli", brotli_ms);
            line("asset server, client without brotli", plain_ms);
            std::printf("%-44s median %7.3f ms\n", "unpack alone", median(unpack_ms));
            if (!static_ms.empty()) {
                line("static file server, same file", static_ms);
                std::printf("ratio to the static server: brotli client %.2fx (client without brotli %.2fx)\n",
                            median(brotli_ms) / median(static_ms), median(plain_ms) / median(static_ms));
            }
        }
        g_main_context_invoke(g_main_loop_get_context(loop), [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop);
    } else {
        rc = 1;
    }
    server_thread.join();
    return rc;
}
