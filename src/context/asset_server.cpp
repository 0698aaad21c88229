#include "context/asset_server.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace app {

namespace {

// Whether `host` names our origin: "127.0.0.1" or "localhost" (in any case) and our port.
bool names_us(const char* host, int port, std::uint16_t ours) {
    return port == ours && (g_ascii_strcasecmp(host, "127.0.0.1") == 0 || g_ascii_strcasecmp(host, "localhost") == 0);
}

// A page of another site that has its host name pointed at 127.0.0.1 sends its own name as
// Host; only our own origin's names are answered, exactly as a browser engine writes them.
bool host_is_ours(const char* host, std::uint16_t port) {
    if (!host) return true;  // HTTP/1.0 without Host: not a browser page
    const std::string number = std::to_string(port);
    std::string loopback = "127.0.0.1:", local = "localhost:";
    loopback += number;
    local += number;
    return g_ascii_strcasecmp(host, loopback.c_str()) == 0 || g_ascii_strcasecmp(host, local.c_str()) == 0;
}

// The request's target as libsoup read it: from the Host line for a path ("/x"), from the target
// itself for one of absolute form ("http://host:port/x"), from the listening address for an
// HTTP/1.0 request without Host. Either way its authority must be ours, with no user part and
// the scheme of our origin, so a target naming another site is never answered as ours.
bool target_is_ours(SoupServerMessage* msg, std::uint16_t port) {
    GUri* uri = soup_server_message_get_uri(msg);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    return scheme && g_ascii_strcasecmp(scheme, "http") == 0 && host && !g_uri_get_userinfo(uri) &&
           names_us(host, g_uri_get_port(uri), port);
}

// How many Host lines the request has: HTTP/1.1 takes a request with more than one as malformed
// (libsoup would go by the last, a check of the first by the other).
int host_lines(SoupMessageHeaders* request_headers) {
    int count = 0;
    soup_message_headers_foreach(
        request_headers,
        [](const char* name, const char*, gpointer data) {
            if (g_ascii_strcasecmp(name, "Host") == 0) ++*static_cast<int*>(data);
        },
        &count);
    return count;
}

// Whether the request's Accept-Encoding takes brotli: "br" with a quality above 0, or "*" when
// "br" is not refused by name. No header means the client takes the file as it is.
bool accepts_brotli(SoupMessageHeaders* request_headers) {
    const char* accept = soup_message_headers_get_list(request_headers, "Accept-Encoding");
    if (!accept) return false;
    GSList* refused = nullptr;
    GSList* taken = soup_header_parse_quality_list(accept, &refused);
    auto has = [](GSList* list, const char* token) {
        for (GSList* l = list; l; l = l->next)
            if (g_ascii_strcasecmp(static_cast<const char*>(l->data), token) == 0) return true;
        return false;
    };
    bool yes = has(taken, "br") || (has(taken, "*") && !has(refused, "br"));
    soup_header_free_list(taken);
    soup_header_free_list(refused);
    return yes;
}

// What a request's head says of a body. Only a Content-Length of plain digits is a length:
// libsoup reads "-1", and a number beyond its range, as no length at all and would then read the
// body until the client ends; "+5", "5x", two lengths at odds are no number either.
enum class Framing { none, body, unreadable };

Framing framing_of(SoupMessageHeaders* request_headers) {
    // Any transfer coding announces a body (one that libsoup does not know it answers itself,
    // before any handler of ours).
    if (soup_message_headers_get_list(request_headers, "Transfer-Encoding")) return Framing::body;
    const char* given = soup_message_headers_get_list(request_headers, "Content-Length");
    if (!given) return Framing::none;
    const std::string_view length = given;  // repeated lines joined by ", "
    if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos) return Framing::unreadable;
    return length.find_first_not_of('0') == std::string_view::npos ? Framing::none : Framing::body;
}

// Sends the status and response headers `msg` holds, with "Connection: close" and no body, and
// closes the connection without reading any further. libsoup itself would read the whole body
// before it answers (keeping none of it, but for as long as the client sends).
void answer_and_close(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Connection", "close");
    soup_message_headers_set_content_length(headers, 0);
    GString* head = g_string_new(nullptr);
    g_string_append_printf(head, "HTTP/1.%c %u %s\r\n",
                           soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 ? '0' : '1',
                           soup_server_message_get_status(msg), soup_server_message_get_reason_phrase(msg));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) g_string_append_printf(head, "%s: %s\r\n", name, value);
    g_string_append(head, "\r\n");
    // From here the connection is ours and libsoup forgets the request.
    if (GIOStream* stream = soup_server_message_steal_connection(msg)) {
        // What the socket takes at once, and no more: the server's thread never waits on a client
        // that reads nothing (its send queue may be full). A client that misses the answer that
        // way, or has gone, still sees the connection end.
        GOutputStream* out = g_io_stream_get_output_stream(stream);
        if (G_IS_POLLABLE_OUTPUT_STREAM(out) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(out)))
            g_pollable_stream_write_all(out, head->str, head->len, FALSE, nullptr, nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    g_string_free(head, TRUE);
}

// How long accepting rests when the process has no descriptor left for a connection: the
// kernel keeps the waiting ones meanwhile, and looking again at once would only spin.
constexpr guint kAcceptPauseMs = 100;
// Connections taken in one turn of the loop, so a flood of them leaves room for the others.
constexpr int kAcceptsPerTurn = 16;
// The summed log lines: at most one of each kind in this time.
constexpr gint64 kTallyPeriodUs = G_USEC_PER_SEC;

// What the summed log lines count.
enum Counted : int {
    refused_malformed,   // 400: more than one Host line, a length that is no plain number
    refused_host,        // 403
    refused_method,      // 405
    refused_body,        // 413
    closed_at_cap,
    closed_head_late,
    accept_paused,       // no descriptor left for a waiting connection
    kCountedKinds
};

// A source that is ready at its ready time only (g_source_set_ready_time), -1 for never.
[[gnu::noinline]] gboolean dispatch_at_deadline(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
GSourceFuncs deadline_funcs = {nullptr, nullptr, &dispatch_at_deadline, nullptr, nullptr, nullptr};

}  // namespace

unsigned long raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<unsigned long>(-1) : static_cast<unsigned long>(limit.rlim_cur);
}

struct AssetServer::Connection {
    GSocket* socket;      // a reference of ours: libsoup closes it when the connection ends
    gint64 accepted_us;   // monotonic time of the accept
    // The client's address, which names the connection among the open ones (libsoup 3.2 gives a
    // request's address, not its socket, for a connection handed to it as a stream).
    GInetSocketAddress* remote;
    bool head_in = false;  // its request head has been read whole
    bool closing = false;  // shut down by us: libsoup closes it on its next turn
};

struct AssetServer::Tally {
    std::array<std::uint64_t, kCountedKinds> counts{};
    gint64 last_written_us = 0;
};

void AssetServer::watch_request(SoupServer*, SoupServerMessage* msg, gpointer user_data) {
    // Whatever a client sends as a body is never kept: nothing here reads one.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    // One request a connection: the server closes each connection once its answer is written
    // (it has no listener of libsoup's, which keeps connections alive only for those), and the
    // answer says so. Nothing of a connection then waits for a client's next request: no kept-alive
    // connection that libsoup 3.2 would give up watching when its client goes, and no pipelined
    // requests piling up behind answers that their client does not read.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    g_signal_connect(msg, "got-headers", G_CALLBACK(&AssetServer::refuse_what_is_not_ours), user_data);
    // After an informational answer ("100 Continue", to "Expect: 100-continue") libsoup 3.2 starts
    // the response headers afresh; the body (none, for our methods) is read after it.
    g_signal_connect(msg, "got-body", G_CALLBACK(&AssetServer::restore_connection_close), user_data);
}

void AssetServer::restore_connection_close(SoupServerMessage* msg, gpointer) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

void AssetServer::refuse_what_is_not_ours(SoupServerMessage* msg, gpointer user_data) {
    // Runs once the request's headers are in, before libsoup reads its body or looks for a
    // handler, so that the host and the method are judged for every target alike, "*" included
    // (which reaches no handler and would otherwise be a plain 404 whatever its host or method).
    auto* self = static_cast<AssetServer*>(user_data);
    if (Connection* connection = self->connection_of(msg)) connection->head_in = true;
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    if (soup_server_message_get_status(msg) == 0) {  // else already answered (a 400 of libsoup's)
        std::string_view method = soup_server_message_get_method(msg);
        const char* host = soup_message_headers_get_one(request_headers, "Host");
        if (host_lines(request_headers) > 1) {
            soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
            self->tally(refused_malformed);
        } else if (!host_is_ours(host, self->port_) || !target_is_ours(msg, self->port_)) {
            soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
            self->tally(refused_host);
        } else if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
            self->tally(refused_method);
        }
    }
    // No request of ours has a body: one whose head announces a body, or gives a length that is
    // no number, is answered now, as it stands, else as too large for a GET or HEAD or as a bad
    // request, and its connection closed before any of the body is read.
    const Framing framing = framing_of(request_headers);
    if (framing == Framing::none) return;
    if (soup_server_message_get_status(msg) == 0) {
        const bool body = framing == Framing::body;
        soup_server_message_set_status(msg, body ? SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE : SOUP_STATUS_BAD_REQUEST,
                                       nullptr);
        self->tally(body ? refused_body : refused_malformed);
    }
    answer_and_close(msg);
}

void AssetServer::handle_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer user_data) {
    // Host and method were judged when the headers came in (`refuse_what_is_not_ours`).
    const auto* self = static_cast<const AssetServer*>(user_data);
    const AssetTable* table = &self->table_;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    // The request's path as sent (still percent-encoded); query and fragment play no part.
    GUri* uri = soup_server_message_get_uri(msg);
    const char* path = uri ? g_uri_get_path(uri) : "/";
    const char* target = path && *path ? path : "/";
    // The answer depends on the request's Accept-Encoding: caches must keep the two apart.
    soup_message_headers_append(headers, "Vary", "Accept-Encoding");
    if (accepts_brotli(soup_server_message_get_request_headers(msg))) {
        // The client unpacks: the stored stream goes out as it is, straight from the program's
        // constant data.
        auto stream = table->resolve_stream(target);
        if (!stream) {
            soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        soup_message_headers_set_content_type(headers, stream->content_type.c_str(), nullptr);
        soup_message_headers_replace(headers, "Content-Encoding", "br");
        GBytes* bytes = g_bytes_new_static(stream->stream.data(), stream->stream.size());
        soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
        g_bytes_unref(bytes);
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        return;
    }
    auto found = table->resolve(target);
    if (!found) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    soup_message_headers_set_content_type(headers, found->content_type.c_str(), nullptr);
    auto* body = new std::string(std::move(found->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

AssetServer::AssetServer(AssetTable table, std::chrono::seconds quiet_limit)
    : AssetServer(table, Limits{quiet_limit}) {}

AssetServer::AssetServer(AssetTable table, Limits limits)
    : table_(table), limits_(limits), tally_(std::make_unique<Tally>()) {}

AssetServer::~AssetServer() { stop(); }

std::uint16_t AssetServer::start(std::uint16_t first_port, unsigned count) {
    if (server_) return port_;
    if (count == 0) count = 1;
    // The cap leaves three quarters of the descriptors to the program itself.
    const unsigned long descriptors = raise_descriptor_limit();
    cap_ = static_cast<unsigned>(std::clamp<unsigned long>(descriptors / 4, 1, std::max(1u, limits_.connections)));
    server_ = soup_server_new("server-header", "qebo-client", nullptr);
    context_ = g_main_context_ref_thread_default();
    g_signal_connect(server_, "request-started", G_CALLBACK(&AssetServer::watch_request), this);
    soup_server_add_handler(server_, nullptr, &AssetServer::handle_request, this, nullptr);
    std::string last_error = "no port to try";
    for (unsigned i = 0; i < count; ++i) {
        unsigned port = first_port == 0 ? 0 : first_port + i;
        if (port > 65535) break;
        bool taken = false;
        if (listen_on(static_cast<std::uint16_t>(port), last_error, taken)) {
            watch_listener();
            return port_;
        }
        if (!taken || first_port == 0) break;
    }
    const std::string message = "cannot listen on 127.0.0.1 port " + std::to_string(first_port) +
                                (count > 1 ? "-" + std::to_string(first_port + count - 1) : std::string()) + ": " +
                                last_error;
    stop();
    throw std::runtime_error(message);
}

bool AssetServer::listen_on(std::uint16_t port, std::string& error_text, bool& taken) {
    GError* error = nullptr;
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    // Room for a burst of connections while the loop is busy (a page's files come on one
    // connection each, and local clients may open thousands at once): beyond it the kernel drops
    // a new client's first packet and the client tries again only a second later. The kernel
    // keeps these, not the process: none of them takes a descriptor until it is accepted. Linux
    // bounds it by net.core.somaxconn (4,096 by default).
    if (socket) g_socket_set_listen_backlog(socket, 4096);
    // Address reuse as any server has it: a port whose last connections still linger in
    // TIME_WAIT after a restart binds again; one that another socket listens on does not.
    bool ok = socket && g_socket_bind(socket, address, TRUE, &error) && g_socket_listen(socket, &error);
    // A GSocket waits in accept by default; the loop's turn must end when none is waiting.
    if (ok) g_socket_set_blocking(socket, FALSE);
    g_object_unref(address);
    GSocketAddress* bound = ok ? g_socket_get_local_address(socket, &error) : nullptr;
    if (bound) {
        listener_ = socket;
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
        return true;
    }
    error_text = error ? error->message : "unknown error";
    taken = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    g_clear_error(&error);
    if (socket) g_object_unref(socket);
    return false;
}

struct AssetServer::Accepting {
    static gboolean on_incoming(GSocket* listener, GIOCondition, gpointer user_data) {
        auto* self = static_cast<AssetServer*>(user_data);
        self->forget_ended();
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            GError* error = nullptr;
            GSocket* client = g_socket_accept(listener, nullptr, &error);
            if (client) {
                self->make_room();
                self->accept_connection(client);
                g_object_unref(client);
                continue;
            }
            const bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED);
            g_clear_error(&error);
            if (drained) return G_SOURCE_CONTINUE;
            if (gone) continue;  // a client that left before it was taken
            // Out of descriptors or memory for now.
            self->pause_accepting();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_deadline(gpointer user_data) {
        static_cast<AssetServer*>(user_data)->close_late_heads();
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_tally_due(gpointer user_data) {
        auto* self = static_cast<AssetServer*>(user_data);
        g_source_unref(self->tally_due_);
        self->tally_due_ = nullptr;
        self->write_tally();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_pause_over(gpointer user_data) {
        auto* self = static_cast<AssetServer*>(user_data);
        g_source_unref(self->accept_pause_);
        self->accept_pause_ = nullptr;
        self->watch_listener();
        return G_SOURCE_REMOVE;
    }
};

void AssetServer::watch_listener() {
    if (!head_deadline_) {
        head_deadline_ = g_source_new(&deadline_funcs, sizeof(GSource));
        g_source_set_callback(head_deadline_, &Accepting::on_deadline, this, nullptr);
        g_source_set_ready_time(head_deadline_, -1);
        g_source_attach(head_deadline_, context_);
    }
    accepting_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
    g_source_set_callback(accepting_, G_SOURCE_FUNC(&Accepting::on_incoming), this, nullptr);
    g_source_attach(accepting_, context_);
}

void AssetServer::accept_connection(GSocket* client) {
    // Every wait of libsoup's on this socket ends after the quiet limit with an error that
    // closes the connection: a client that sends nothing, or takes nothing of its answers.
    g_socket_set_timeout(client, static_cast<guint>(limits_.quiet.count()));
    // Each answer goes out as soon as it is written, as with libsoup's own listener.
    g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
    GSocketAddress* local = g_socket_get_local_address(client, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
    if (local && remote) {
        connections_.push_back(Connection{G_SOCKET(g_object_ref(client)), g_get_monotonic_time(),
                                          G_INET_SOCKET_ADDRESS(g_object_ref(remote))});
        ++live_;
        watch_next_deadline();  // from the oldest head still awaited, often this one
        soup_server_accept_iostream(server_, G_IO_STREAM(connection), local, remote, nullptr);
    } else {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);  // already gone
    }
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    g_object_unref(connection);
}

// What follows the clock stays out of line: the head deadline, the summed log lines, and the
// book of connections, which holds those the deadline or the quiet limit will close. The HTTP
// fuzz target leaves these functions by name out of its coverage, which would otherwise depend
// on the moment an input runs.
[[gnu::noinline]] void AssetServer::forget_ended() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (g_socket_is_closed(it->socket)) {
            if (!it->closing) --live_;
            g_object_unref(it->socket);
            g_object_unref(it->remote);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void AssetServer::make_room() {
    // The ones already shut down go on the loop's next turn and count no more.
    if (live_ < cap_) return;
    // A connection still waiting for its head has nothing under way; it is the oldest of them
    // that has had the longest to send it. Else every one is being answered: the oldest answer
    // has had the longest to be taken.
    auto pick = std::find_if(connections_.begin(), connections_.end(),
                             [](const Connection& c) { return !c.closing && !c.head_in; });
    if (pick == connections_.end())
        pick = std::find_if(connections_.begin(), connections_.end(), [](const Connection& c) { return !c.closing; });
    if (pick == connections_.end()) return;
    close_connection(*pick);
    tally(closed_at_cap);
}

[[gnu::noinline]] void AssetServer::close_connection(Connection& connection) {
    // Shut down, not closed: libsoup still watches the descriptor, and finds the connection
    // ended (no more bytes to read, none to be written) on its next turn, when it closes it.
    g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
    connection.closing = true;
    --live_;
}

[[gnu::noinline]] void AssetServer::close_late_heads() {
    const gint64 now = g_get_monotonic_time();
    const gint64 allowed = std::chrono::duration_cast<std::chrono::microseconds>(limits_.head).count();
    for (Connection& c : connections_) {
        if (c.head_in || c.closing || g_socket_is_closed(c.socket)) continue;
        if (c.accepted_us + allowed > now) break;  // accepted in order: the rest are later still
        close_connection(c);
        tally(closed_head_late);
    }
    watch_next_deadline();
}

[[gnu::noinline]] void AssetServer::watch_next_deadline() {
    const gint64 allowed = std::chrono::duration_cast<std::chrono::microseconds>(limits_.head).count();
    for (const Connection& c : connections_) {
        if (c.head_in || c.closing || g_socket_is_closed(c.socket)) continue;
        g_source_set_ready_time(head_deadline_, c.accepted_us + allowed);
        return;
    }
    g_source_set_ready_time(head_deadline_, -1);
}

[[gnu::noinline]] AssetServer::Connection* AssetServer::connection_of(SoupServerMessage* msg) {
    GSocketAddress* address = soup_server_message_get_remote_address(msg);
    if (!G_IS_INET_SOCKET_ADDRESS(address)) return nullptr;
    auto* remote = G_INET_SOCKET_ADDRESS(address);
    const guint16 port = g_inet_socket_address_get_port(remote);
    GInetAddress* host = g_inet_socket_address_get_address(remote);
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)  // most often a recent one
        if (!it->closing && g_inet_socket_address_get_port(it->remote) == port &&
            g_inet_address_equal(g_inet_socket_address_get_address(it->remote), host) &&
            !g_socket_is_closed(it->socket))
            return &*it;
    return nullptr;
}

[[gnu::noinline]] void AssetServer::tally(int what) {
    ++tally_->counts[static_cast<std::size_t>(what)];
    if (tally_due_) return;
    // Written at once after a quiet second, else a second after the last lines.
    const gint64 wait_us = std::max<gint64>(0, tally_->last_written_us + kTallyPeriodUs - g_get_monotonic_time());
    tally_due_ = g_timeout_source_new(static_cast<guint>((wait_us + 999) / 1000));
    g_source_set_callback(tally_due_, &Accepting::on_tally_due, this, nullptr);
    g_source_attach(tally_due_, context_);
}

[[gnu::noinline]] void AssetServer::write_tally() {
    auto& n = tally_->counts;
    tally_->last_written_us = g_get_monotonic_time();
    // Counts only: what a client sent (its host, its target) is outside input and stays out of
    // the log.
    const std::uint64_t refused = n[refused_malformed] + n[refused_host] + n[refused_method] + n[refused_body];
    if (refused > 0)
        g_message("asset server: refused %" G_GUINT64_FORMAT " requests (malformed %" G_GUINT64_FORMAT
                  ", another host %" G_GUINT64_FORMAT ", another method %" G_GUINT64_FORMAT
                  ", with a body %" G_GUINT64_FORMAT ")",
                  refused, n[refused_malformed], n[refused_host], n[refused_method], n[refused_body]);
    if (n[closed_at_cap] + n[closed_head_late] + n[accept_paused] > 0) {
        GString* line = g_string_new("asset server:");
        const char* next = " ";
        if (n[closed_at_cap] > 0) {
            g_string_append_printf(line, "%sclosed %" G_GUINT64_FORMAT " connections at the cap of %u open ones", next,
                                   n[closed_at_cap], cap_);
            next = "; ";
        }
        if (n[closed_head_late] > 0) {
            g_string_append_printf(line, "%sclosed %" G_GUINT64_FORMAT " connections whose request head was not in within %lld ms",
                                   next, n[closed_head_late], static_cast<long long>(limits_.head.count()));
            next = "; ";
        }
        if (n[accept_paused] > 0)
            g_string_append_printf(line, "%sran out of descriptors %" G_GUINT64_FORMAT " times, accepting paused", next,
                                   n[accept_paused]);
        g_warning("%s", line->str);
        g_string_free(line, TRUE);
    }
    n = {};
}

void AssetServer::pause_accepting() {
    g_source_unref(accepting_);  // its callback's answer removes it
    accepting_ = nullptr;
    tally(accept_paused);
    accept_pause_ = g_timeout_source_new(kAcceptPauseMs);
    g_source_set_callback(accept_pause_, &Accepting::on_pause_over, this, nullptr);
    g_source_attach(accept_pause_, context_);
}

void AssetServer::stop() {
    if (!server_) return;
    for (GSource** source : {&accepting_, &accept_pause_, &head_deadline_, &tally_due_}) {
        if (!*source) continue;
        g_source_destroy(*source);
        g_source_unref(*source);
        *source = nullptr;
    }
    if (listener_) {
        g_socket_close(listener_, nullptr);
        g_object_unref(listener_);
        listener_ = nullptr;
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
    server_ = nullptr;
    for (Connection& c : connections_) {
        g_object_unref(c.socket);
        g_object_unref(c.remote);
    }
    connections_.clear();
    live_ = 0;
    // What was counted since the last lines is not lost with the server.
    write_tally();
    g_main_context_unref(context_);
    context_ = nullptr;
    port_ = 0;
}

std::string AssetServer::origin() const {
    if (!server_) return {};
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace app
