#include "context/asset_server_thread.hpp"

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace app {

namespace {

// What the thread tells start() once it listens or has failed. Owned by both: start() may see
// `done` and return before the thread's notify, which then still signals a live condition
// variable.
struct Startup {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::uint16_t port = 0;
    std::string error;
};

}  // namespace

// Set by the thread as the last thing it does; shared, since a thread that stop() stopped
// waiting for may still end later.
struct AssetServerThread::Ending {
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;
};

AssetServerThread::AssetServerThread(AssetTable table, std::chrono::seconds quiet_limit)
    : AssetServerThread(table, AssetServer::Limits{quiet_limit}) {}

AssetServerThread::AssetServerThread(AssetTable table, AssetServer::Limits limits) : table_(table), limits_(limits) {}

AssetServerThread::~AssetServerThread() { stop(); }

std::uint16_t AssetServerThread::start(std::uint16_t first_port, unsigned count) {
    if (running()) return port_;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    auto shared = std::make_shared<Startup>();
    Startup& startup = *shared;
    ending_ = std::make_shared<Ending>();
    try {
        // The thread holds no reference to this object: one that stop() gave up waiting for
        // runs on with what it was handed.
        thread_ = std::thread([table = table_, limits = limits_, context = context_, loop = loop_, ending = ending_, shared, first_port,
                               count] {
            Startup& startup = *shared;
            pthread_setname_np(pthread_self(), "asset-server");
            // The server's sockets attach to the thread's default context when it listens.
            g_main_context_push_thread_default(context);
            {
                AssetServer server(table, limits);
                std::uint16_t port = 0;
                std::string error;
                try {
                    port = server.start(first_port, count);
                } catch (const std::exception& e) {
                    error = e.what();
                }
                {
                    std::lock_guard lock(startup.mutex);
                    startup.port = port;
                    startup.error = error;
                    startup.done = true;
                }
                if (auto pause = detail::startup_pauses.reported) pause();
                startup.done_changed.notify_one();
                if (port != 0) g_main_loop_run(loop);
            }  // the server stops here, on its own thread
            g_main_context_pop_thread_default(context);
            {
                std::lock_guard lock(ending->mutex);
                ending->ended = true;
            }
            ending->ended_changed.notify_all();
        });
    } catch (const std::system_error& e) {
        startup.error = std::string("cannot start the server's thread: ") + e.what();
        startup.done = true;
    }
    if (auto pause = detail::startup_pauses.started; pause && thread_.joinable()) pause();
    {
        std::unique_lock lock(startup.mutex);
        startup.done_changed.wait(lock, [&] { return startup.done; });
    }
    if (startup.port == 0) {
        if (thread_.joinable()) thread_.join();
        release_loop();
        throw std::runtime_error(startup.error);
    }
    port_ = startup.port;
    return port_;
}

void AssetServerThread::stop() {
    if (!running()) return;
    ask_to_quit();
    thread_.join();
    release_loop();
    port_ = 0;
}

bool AssetServerThread::stop(std::chrono::milliseconds bound) {
    if (!running()) return true;
    ask_to_quit();
    bool ended = false;
    {
        std::unique_lock lock(ending_->mutex);
        ended = ending_->ended_changed.wait_for(lock, bound, [&] { return ending_->ended; });
    }
    port_ = 0;
    if (ended) {
        thread_.join();
        release_loop();
        return true;
    }
    // The thread keeps its loop and context; the process is about to end with it.
    thread_.detach();
    loop_ = nullptr;
    context_ = nullptr;
    return false;
}

void AssetServerThread::ask_to_quit() {
    // An idle source runs inside the loop, so the quit cannot come before the loop has started.
    // Its priority puts it before the sockets' sources: at the default idle priority it would
    // never run while a client keeps some socket ready.
    GSource* quit = g_idle_source_new();
    g_source_set_priority(quit, G_PRIORITY_HIGH);
    g_source_set_callback(quit, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
}

void AssetServerThread::release_loop() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
}

std::string AssetServerThread::origin() const {
    if (!running()) return {};
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace app
