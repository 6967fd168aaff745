// The status page's server on libmicrohttpd, the same for the Windows program
// and the Linux daemon: read-only, three paths, GET and HEAD alone. The
// library runs one internal thread that accepts, reads, answers and times out
// every connection, so the buffers below are that thread's alone. What one
// client may cost is bounded by the library: its connections (per address
// and in all), each one's memory pool (request line and headers included)
// and its idle time; a junk, slow or oversized request loses its own
// connection and nothing else.
#include "http/status_server.h"

#include <microhttpd.h>

#include <cstring>

#include "http/page_facts.h"
#include "http/status_page.h"
#include "platform/socket_io.h"
#include "stats/stats.h"

namespace {

const unsigned kMaxConnections = 16;
const unsigned kMaxConnectionsPerAddress = 8;   // one address cannot take every slot
const unsigned kIdleSeconds = 5;                // a connection silent this long is closed
const size_t kConnectionMemory = 16384;         // a request's line and headers must fit, with the answer's headers

MHD_Daemon* server = nullptr;   // the running server; main thread

// The library's thread's own: built per request, copied into the answer.
PageFacts facts;
char body[kStatusPageSize];

const char kPageType[] = "text/html; charset=utf-8";
const char kJsonType[] = "application/json";
const char kMetricsType[] = "text/plain; version=0.0.4";
const char kTextType[] = "text/plain; charset=utf-8";
// No script, no frames, nothing fetched: only the page's own inline style.
const char kPagePolicy[] = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'";

// The answer with its headers; the body is copied, so the next request may
// build into the same buffer while this one is still being sent.
MHD_Result answer(MHD_Connection* connection, unsigned status, const char* type, const char* text, int length) {
    MHD_Response* response = MHD_create_response_from_buffer(static_cast<size_t>(length), const_cast<char*>(text),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (type == kPageType) MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result answerText(MHD_Connection* connection, unsigned status, const char* text) {
    return answer(connection, status, kTextType, text, static_cast<int>(std::strlen(text)));
}

// A form that could not be made (it would not fit its buffer) is a fault of
// the server's, said as one.
MHD_Result answerBuilt(MHD_Connection* connection, const char* type, int length) {
    if (length <= 0) return answerText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "500 Internal Server Error\n");
    return answer(connection, MHD_HTTP_OK, type, body, length);
}

MHD_Result answerPath(MHD_Connection* connection, const char* path) {
    if (std::strcmp(path, "/") == 0) {
        gatherPageFacts(&facts);
        return answerBuilt(connection, kPageType, formatStatusPage(facts, body, sizeof body));
    }
    if (std::strcmp(path, "/stats.json") == 0)
        return answerBuilt(connection, kJsonType, formatStatsJson(body, sizeof body, 1));
    if (std::strcmp(path, "/metrics") == 0)
        return answerBuilt(connection, kMetricsType, formatStatsMetrics(body, sizeof body));
    return answerText(connection, MHD_HTTP_NOT_FOUND, "404 Not Found\n");
}

// The library calls this once the request's headers are in, and again for
// each piece of a body; a request is answered at the first call, whatever
// body it brings (the library reads and drops it, or closes). HEAD is the
// library's: it sends a GET's headers without the body.
MHD_Result onRequest(void*, MHD_Connection* connection, const char* path, const char* method, const char*,
                     const char*, size_t* bodySize, void** context) {
    if (*context) {   // answered already: a body's piece
        *bodySize = 0;
        return MHD_YES;
    }
    *context = connection;
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return answerText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "405 Method Not Allowed\n");
    return answerPath(connection, path);
}

}  // namespace

// The listener is made by the project's own call, so that the page's port
// is taken as the feed server's is (exclusively on Windows), and handed to
// the library, which closes it from then on, on a failure to start too.
int openStatusServer(const char* host, uint16_t port) {
    char error[128];
    int bound = 0;
    SocketId listener = listenOn(host, port, &bound, error, sizeof error);
    if (listener == kNoSocket) return 0;
    server = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, port, nullptr, nullptr, onRequest,
                              nullptr, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listener),
                              MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                              MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
                              MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_END);
    return server != nullptr;
}

void closeStatusServer() {
    if (server) MHD_stop_daemon(server);
    server = nullptr;
}
