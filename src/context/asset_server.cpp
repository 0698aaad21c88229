#include "context/asset_server.hpp"

#include <libsoup/soup.h>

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

// Whether the request carries a body: chunked, or a length above zero. (A transfer coding that
// libsoup does not know it answers itself, before any handler of ours.)
bool has_body(SoupMessageHeaders* request_headers) {
    switch (soup_message_headers_get_encoding(request_headers)) {
    case SOUP_ENCODING_CHUNKED:
        return true;
    case SOUP_ENCODING_CONTENT_LENGTH:
        return soup_message_headers_get_content_length(request_headers) > 0;
    default:
        return false;
    }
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
        // The answer is the first thing written on the connection, so its few bytes fit the
        // socket's empty send buffer; a client that has gone meanwhile just misses it.
        g_output_stream_write_all(g_io_stream_get_output_stream(stream), head->str, head->len, nullptr, nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    g_string_free(head, TRUE);
}

}  // namespace

void AssetServer::watch_request(SoupServer*, SoupServerMessage* msg, gpointer user_data) {
    // Whatever a client sends as a body is never kept: nothing here reads one.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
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
    // No request of ours has a body: one that comes with a body is answered now, as it stands or
    // as too large for a GET or HEAD, and its connection closed before any of the body is read.
    if (!has_body(request_headers)) return;
    if (soup_server_message_get_status(msg) == 0)
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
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

AssetServer::AssetServer(AssetTable table) : table_(table) {}

AssetServer::~AssetServer() { stop(); }

std::uint16_t AssetServer::start(std::uint16_t first_port, unsigned count) {
    if (server_) return port_;
    if (count == 0) count = 1;
    SoupServer* server = soup_server_new("server-header", "qebo-client", nullptr);
    g_signal_connect(server, "request-started", G_CALLBACK(&AssetServer::watch_request), this);
    soup_server_add_handler(server, nullptr, &AssetServer::handle_request, this, nullptr);

    std::string last_error = "no port to try";
    for (unsigned i = 0; i < count; ++i) {
        unsigned port = first_port == 0 ? 0 : first_port + i;
        if (port > 65535) break;
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
        g_object_unref(loopback);
        GError* error = nullptr;
        bool ok = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
        g_object_unref(address);
        if (ok) {
            GSList* uris = soup_server_get_uris(server);
            std::uint16_t bound = uris ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            server_ = server;
            port_ = bound;
            return port_;
        }
        last_error = error ? error->message : "unknown error";
        bool taken = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
        g_clear_error(&error);
        if (!taken || first_port == 0) break;
    }
    g_object_unref(server);
    throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(first_port) +
                             (count > 1 ? "-" + std::to_string(first_port + count - 1) : std::string()) + ": " +
                             last_error);
}

void AssetServer::stop() {
    if (!server_) return;
    soup_server_disconnect(server_);
    g_object_unref(server_);
    server_ = nullptr;
    port_ = 0;
}

std::string AssetServer::origin() const {
    if (!server_) return {};
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace app
