// One blocking HTTP GET on the calling thread (Qt Network with an event loop of its own), for
// the update client. The body is handed over in pieces as it arrives, so nothing of size is
// kept in memory, and every request is bounded in time: it fails when nothing arrives for
// `idle_ms` (connecting counts), when the whole exchange takes longer than `total_ms` (when
// set), or when the stop flag is raised.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

struct HttpLimits {
    int idle_ms = 15000;  // nothing received for this long: the request fails
    int total_ms = 0;     // the whole exchange may take this long; 0: no bound
    // The body must bring at least `min_rate` bytes per second, counted over each span of
    // `rate_window_ms` once the head arrived; 0: no such bound.
    qint64 min_rate = 0;
    int rate_window_ms = 0;
};

// What a request ended with. `completed` only when the whole body arrived without error
// (and, with a Content-Length, exactly that many bytes) and no callback refused it.
struct HttpOutcome {
    bool completed = false;
    int status = 0;               // HTTP status, 0 when none was received
    qint64 content_length = -1;   // -1 when the header was missing
    QByteArray content_type;
    QUrl final_url;               // the address answered, after any redirects
    qint64 received = 0;          // body bytes handed to the data callback
    bool timed_out = false;
    bool too_slow = false;
    bool stopped = false;
    QString error;                // empty when completed
};

class HttpFetch {
public:
    // Called once when the status and headers are known; false abandons the request.
    using HeadFn = std::function<bool(const HttpOutcome& head)>;
    // Called for each piece of at most `chunk` bytes, in order; false abandons the request.
    using DataFn = std::function<bool(const char* data, qint64 size)>;

    explicit HttpFetch(HttpLimits limits = HttpLimits(), int chunk = 1024) : m_limits(limits), m_chunk(chunk) {}

    // GET `url` (http or https; redirects to the same or a safer scheme are followed). The
    // content is never decompressed, so the bytes are those the server sent.
    HttpOutcome get(const QUrl& url, const HeadFn& on_head, const DataFn& on_data,
                    const std::atomic<bool>* stop = nullptr) const;

    // GET of a small text body of at most `max_bytes`: `body` is filled only when completed
    // with status 200 (a larger body fails the request).
    HttpOutcome getSmall(const QUrl& url, qint64 max_bytes, QByteArray& body,
                         const std::atomic<bool>* stop = nullptr) const;

    static bool isHttpUrl(const QUrl& url);

private:
    HttpLimits m_limits;
    int m_chunk;
};
