// The page's origin: an HTTP server on 127.0.0.1 that answers every request from the embedded
// asset table (GET and HEAD only, no file system, no directory listing, no content-security
// policy header). Requests naming another host than 127.0.0.1 or localhost at our port are
// refused (403), so a site whose name resolves to loopback cannot read through the server; then
// any method but GET and HEAD (405, "Allow: GET, HEAD"), whatever the target, "*" included.
// Both are judged on the request's headers. A request whose head announces a body is answered
// on its headers too (its refusal, else 413; 400 for a Content-Length that is no plain number)
// with "Connection: close", and its body is neither read nor kept. A GET or HEAD of "*" names no
// file (404).
// Each connection carries one request: every answer says "Connection: close" and the connection
// ends once it is written. Nothing the server writes waits on a client: a refusal goes out as far
// as the socket takes it at once, and a connection on which nothing moves for the quiet limit (no
// request bytes while its request is awaited, none of its answer taken while that is written) is
// closed. The server accepts its connections itself (Debian's libsoup 3.2 keeps every socket its
// own listener accepts), so nothing of a connection outlives it.
// A request whose Accept-Encoding takes brotli gets the file's stored stream as it is, with
// "Content-Encoding: br" (the client unpacks it); any other gets the unpacked file. Both carry
// "Vary: Accept-Encoding" and the same content type.
#pragma once

#include "context/asset_table.hpp"

#include <chrono>
#include <cstdint>
#include <string>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

namespace app {

class AssetServer {
public:
    // The page's origin owns its local storage, IndexedDB and service worker, so the program
    // always asks for the same port first and takes the next free one of the range only when it
    // is taken.
    static constexpr std::uint16_t kDefaultPort = 47321;
    static constexpr unsigned kPortCount = 10;
    // Far beyond any pause of a browser engine that reads what it asked for, and short enough
    // that clients which read nothing, or send nothing, cannot pile up connections.
    static constexpr std::chrono::seconds kQuietLimit{20};

    explicit AssetServer(AssetTable table, std::chrono::seconds quiet_limit = kQuietLimit);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Listens on 127.0.0.1 at the first free port of [first_port, first_port + count); port 0
    // takes any free port. Requests are handled on the calling thread's default main context
    // (the GTK main context when called from the main thread), which must then be run. Returns
    // the port; throws std::runtime_error when no port of the range could be bound.
    std::uint16_t start(std::uint16_t first_port = kDefaultPort, unsigned count = kPortCount);
    // Closes the listening socket and every connection. Safe to call twice.
    void stop();

    bool running() const { return server_ != nullptr; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (no trailing "/"); empty while not running.
    std::string origin() const;

    const AssetTable& table() const { return table_; }

private:
    static void watch_request(SoupServer*, SoupServerMessage* msg, void* user_data);
    static void refuse_what_is_not_ours(SoupServerMessage* msg, void* user_data);
    static void handle_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, void* user_data);
    // The listener's callbacks (in the implementation).
    struct Accepting;

    // Listens on 127.0.0.1 at `port`; else false, with the error and whether the port is taken.
    bool listen_on(std::uint16_t port, std::string& error, bool& taken);
    void watch_listener();
    void accept_connection(GSocket* client);
    void pause_accepting();

    AssetTable table_;
    std::chrono::seconds quiet_limit_;
    SoupServer* server_ = nullptr;
    GMainContext* context_ = nullptr;
    GSocket* listener_ = nullptr;
    GSource* accepting_ = nullptr;       // watches the listener while connections are taken
    GSource* accept_pause_ = nullptr;    // set while accepting waits for descriptors to free up
    std::uint16_t port_ = 0;
};

}  // namespace app
