// The page's origin answered on a thread of its own ("asset-server"): an AssetServer on that
// thread's own main context. The window's main loop draws the window and answers the page's
// calls; a file the page asks for (and the unpacking of it) neither waits for that loop nor holds
// it, which matters most while the page starts, when the window is drawn for the first time.
#pragma once

#include "context/asset_server.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace app {

namespace detail {
// Where start()'s two threads may be held, for the tests that take them through one order:
// `started` runs on the starting thread once the server's thread exists (before it waits),
// `reported` on the server's thread once it has recorded whether it listens (before it signals).
// Both unset in the program.
struct StartupPauses {
    void (*started)() = nullptr;
    void (*reported)() = nullptr;
};
inline StartupPauses startup_pauses;
}  // namespace detail

class AssetServerThread {
public:
    // `quiet_limit`: as for AssetServer.
    explicit AssetServerThread(AssetTable table, std::chrono::seconds quiet_limit = AssetServer::kQuietLimit);
    // `limits`: as for AssetServer.
    AssetServerThread(AssetTable table, AssetServer::Limits limits);
    ~AssetServerThread();
    AssetServerThread(const AssetServerThread&) = delete;
    AssetServerThread& operator=(const AssetServerThread&) = delete;

    // Starts the thread, which listens as AssetServer::start does, and returns once it listens
    // (with the port) or has failed: then it throws std::runtime_error with the server's message
    // and leaves no thread behind. Once running, answers the same port again.
    std::uint16_t start(std::uint16_t first_port = AssetServer::kDefaultPort,
                        unsigned count = AssetServer::kPortCount);
    // Closes the listening socket and every connection, and ends the thread. Safe to call twice.
    void stop();
    // The same, waiting at most `bound` for the thread to end; false when it had not ended by
    // then. Such a thread is left running, with its loop and context, until the process ends:
    // only for a process that ends next.
    bool stop(std::chrono::milliseconds bound);

    bool running() const { return thread_.joinable(); }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (no trailing "/"); empty while not running.
    std::string origin() const;

private:
    struct Ending;
    // Tells the thread's loop to quit, ahead of whatever else is ready in it.
    void ask_to_quit();
    // Drops the thread's loop and context once the thread has ended.
    void release_loop();

    AssetTable table_;
    AssetServer::Limits limits_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::shared_ptr<Ending> ending_;
    std::uint16_t port_ = 0;
};

}  // namespace app
