#include "context/asset_server.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <stdexcept>
#include <string_view>

namespace app {

namespace {

// A page of another site that has its host name pointed at 127.0.0.1 sends its own name as
// Host; only our own origin's names are answered.
bool host_is_ours(const char* host, std::uint16_t port) {
    if (!host) return true;  // HTTP/1.0 without Host: not a browser page
    const std::string number = std::to_string(port);
    std::string loopback = "127.0.0.1:", local = "localhost:";
    loopback += number;
    local += number;
    return g_ascii_strcasecmp(host, loopback.c_str()) == 0 || g_ascii_strcasecmp(host, local.c_str()) == 0;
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

}  // namespace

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
}

void AssetServer::refuse_what_is_not_ours(SoupServerMessage* msg, gpointer user_data) {
    // Runs once the request's headers are in, before libsoup reads its body or looks for a
    // handler, so that the host and the method are judged for every target alike, "*" included
    // (which reaches no handler and would otherwise be a plain 404 whatever its host or method).
    const auto* self = static_cast<const AssetServer*>(user_data);
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    if (soup_server_message_get_status(msg) == 0) {  // else already answered (a 400 of libsoup's)
        std::string_view method = soup_server_message_get_method(msg);
        const char* host = soup_message_headers_get_one(request_headers, "Host");
        if (!host_is_ours(host, self->port_)) {
            soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
        } else if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        }
    }
    // No request of ours has a body: one whose head announces a body, or gives a length that is
    // no number, is answered now, as it stands, else as too large for a GET or HEAD or as a bad
    // request, and its connection closed before any of the body is read.
    const Framing framing = framing_of(request_headers);
    if (framing == Framing::none) return;
    if (soup_server_message_get_status(msg) == 0)
        soup_server_message_set_status(
            msg, framing == Framing::body ? SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE : SOUP_STATUS_BAD_REQUEST, nullptr);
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
    : table_(table), quiet_limit_(quiet_limit) {}

AssetServer::~AssetServer() { stop(); }

std::uint16_t AssetServer::start(std::uint16_t first_port, unsigned count) {
    if (server_) return port_;
    if (count == 0) count = 1;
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
    // Room for a burst of connections (a page's files come on one connection each) while the
    // loop is busy; beyond it the kernel makes clients try again, seconds later.
    if (socket) g_socket_set_listen_backlog(socket, 128);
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
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            GError* error = nullptr;
            GSocket* client = g_socket_accept(listener, nullptr, &error);
            if (client) {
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

    static gboolean on_pause_over(gpointer user_data) {
        auto* self = static_cast<AssetServer*>(user_data);
        g_source_unref(self->accept_pause_);
        self->accept_pause_ = nullptr;
        self->watch_listener();
        return G_SOURCE_REMOVE;
    }
};

void AssetServer::watch_listener() {
    accepting_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
    g_source_set_callback(accepting_, G_SOURCE_FUNC(&Accepting::on_incoming), this, nullptr);
    g_source_attach(accepting_, context_);
}

void AssetServer::accept_connection(GSocket* client) {
    // Every wait of libsoup's on this socket ends after the quiet limit with an error that
    // closes the connection: a client that sends nothing, or takes nothing of its answers.
    g_socket_set_timeout(client, static_cast<guint>(quiet_limit_.count()));
    // Each answer goes out as soon as it is written, as with libsoup's own listener.
    g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
    GSocketAddress* local = g_socket_get_local_address(client, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
    if (local && remote)
        soup_server_accept_iostream(server_, G_IO_STREAM(connection), local, remote, nullptr);
    else
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);  // already gone
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
    g_object_unref(connection);
}

void AssetServer::pause_accepting() {
    g_source_unref(accepting_);  // its callback's answer removes it
    accepting_ = nullptr;
    accept_pause_ = g_timeout_source_new(kAcceptPauseMs);
    g_source_set_callback(accept_pause_, &Accepting::on_pause_over, this, nullptr);
    g_source_attach(accept_pause_, context_);
}

void AssetServer::stop() {
    if (!server_) return;
    for (GSource** source : {&accepting_, &accept_pause_}) {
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
    g_main_context_unref(context_);
    context_ = nullptr;
    port_ = 0;
}

std::string AssetServer::origin() const {
    if (!server_) return {};
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace app
