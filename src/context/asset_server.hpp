// The page's origin: an HTTP server on 127.0.0.1 that answers every request from the embedded
// asset table (GET and HEAD only, no file system, no directory listing, no content-security
// policy header). A request with more than one Host line is malformed (400). Requests naming
// another host than 127.0.0.1 or localhost at our port, in their Host line or in a target of
// absolute form ("http://host:port/path", judged by its own authority), are refused (403), so a
// site whose name resolves to loopback cannot read through the server; then any method but GET
// and HEAD (405, "Allow: GET, HEAD"), whatever the target, "*" included. All are judged on the
// request's headers. A request whose head announces a body is answered
// on its headers too (its refusal, else 413; 400 for a Content-Length that is no plain number)
// with "Connection: close", and its body is neither read nor kept. A GET or HEAD of "*" names no
// file (404).
// Each connection carries one request: every answer says "Connection: close" and the connection
// ends once it is written. Nothing the server writes waits on a client: a refusal goes out as far
// as the socket takes it at once, and a connection on which nothing moves for the quiet limit (no
// request bytes while its request is awaited, none of its answer taken while that is written) is
// closed. The server accepts its connections itself (Debian's libsoup 3.2 keeps every socket its
// own listener accepts), so nothing of a connection outlives it.
// Local clients cannot take the program's descriptors: the open connections are capped well
// below the descriptor limit, and a connection accepted at the cap first closes the oldest one
// still waiting for its request head (else the oldest of all); every request head has a total
// deadline counted from the accept, however slowly its bytes keep coming. A fresh client is so
// served at once whatever the others do. Refusals and closed connections are logged as summed
// lines, at most one of each kind a second.
// A request whose Accept-Encoding takes brotli gets the file's stored stream as it is, with
// "Content-Encoding: br" (the client unpacks it); any other gets the unpacked file. Both carry
// "Vary: Accept-Encoding" and the same content type.
#pragma once

#include "context/asset_table.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

namespace app {

// Raises the process's soft limit on open descriptors to its hard limit (a desktop session's
// soft limit is 1,024, its hard one far higher), and returns the soft limit then in force. The
// program's sockets, files and the asset server's connections all count against it; nothing of
// the program waits on descriptors with select(), whose sets end at 1,024.
unsigned long raise_descriptor_limit();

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
    // A browser engine opens a handful of connections to one origin (six in WebKit) and each
    // carries one request: a few hundred is far beyond the page's needs, and a quarter of the
    // 1,024 descriptors a desktop session gives a program.
    static constexpr unsigned kConnectionCap = 256;
    // A browser engine sends its whole request head at once; a client that takes longer holds a
    // connection for nothing.
    static constexpr std::chrono::milliseconds kHeadDeadline{5000};

    struct Limits {
        std::chrono::seconds quiet = kQuietLimit;
        // At most this many connections, and never more than a quarter of the process's limit on
        // open descriptors as it stands when the server starts.
        unsigned connections = kConnectionCap;
        std::chrono::milliseconds head = kHeadDeadline;
    };

    explicit AssetServer(AssetTable table, std::chrono::seconds quiet_limit = kQuietLimit);
    AssetServer(AssetTable table, Limits limits);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Listens on 127.0.0.1 at the first free port of [first_port, first_port + count); port 0
    // takes any free port. Requests are handled on the calling thread's default main context
    // (the GTK main context when called from the main thread), which must then be run. Returns
    // the port; throws std::runtime_error when no port of the range could be bound.
    std::uint16_t start(std::uint16_t first_port = kDefaultPort, unsigned count = kPortCount);
    // Closes the listening socket and every connection, and writes what is left of the summed log
    // lines. Safe to call twice.
    void stop();

    bool running() const { return server_ != nullptr; }
    // The open connections allowed while running (the limit's cap, bounded by the descriptors).
    unsigned connection_cap() const { return cap_; }
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (no trailing "/"); empty while not running.
    std::string origin() const;

    const AssetTable& table() const { return table_; }

private:
    static void watch_request(SoupServer*, SoupServerMessage* msg, void* user_data);
    static void refuse_what_is_not_ours(SoupServerMessage* msg, void* user_data);
    static void handle_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, void* user_data);
    static void restore_connection_close(SoupServerMessage* msg, void* user_data);
    // The listener's callbacks (in the implementation).
    struct Accepting;
    // The connections taken and what the server knows of each, in the order they were accepted.
    struct Connection;
    // What the summed log lines count (in the implementation).
    struct Tally;

    // Listens on 127.0.0.1 at `port`; else false, with the error and whether the port is taken.
    bool listen_on(std::uint16_t port, std::string& error, bool& taken);
    void watch_listener();
    void accept_connection(GSocket* client);
    void pause_accepting();
    // Forgets the connections that have ended; closes one to make room when the cap is reached.
    void forget_ended();
    void make_room();
    // Closes the connections whose head is late, and sets the deadline watch to the next one.
    void close_late_heads();
    void watch_next_deadline();
    // The connection of `msg`, or null.
    Connection* connection_of(SoupServerMessage* msg);
    void close_connection(Connection& connection);
    // Counts one event for the summed log lines, and has them written within a second.
    void tally(int what);
    void write_tally();

    AssetTable table_;
    Limits limits_;
    unsigned cap_ = 0;
    SoupServer* server_ = nullptr;
    GMainContext* context_ = nullptr;
    GSocket* listener_ = nullptr;
    GSource* accepting_ = nullptr;       // watches the listener while connections are taken
    GSource* accept_pause_ = nullptr;    // set while accepting waits for descriptors to free up
    GSource* head_deadline_ = nullptr;   // ready when the oldest head still awaited is late
    GSource* tally_due_ = nullptr;       // set while counted events wait for their log line
    std::list<Connection> connections_;
    std::size_t live_ = 0;               // of them, those not yet shut down by the server
    std::unique_ptr<Tally> tally_;
    std::uint16_t port_ = 0;
};

}  // namespace app
