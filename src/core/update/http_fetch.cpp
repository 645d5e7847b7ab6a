/*
 * Runs one GET to its end inside a local event loop and reports how it ended. Network signals feed
 * the answer through head once and then through drain, which hands the body on in pieces, while
 * four timers watch for silence, total time, low rate and the stop flag. They all end a request
 * through abandon, which keeps the first reason and aborts the reply so that the loop quits.
 * getSmall builds on get and collects a bounded body.
 */
#include "update/http_fetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int STOP_POLL_MS = 50;
constexpr int MAX_REDIRECTS = 5;
constexpr qint64 MAX_DISCARDED = 64 * 1024;  // body of an unwanted answer read to its end

} // namespace

bool HttpFetch::isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

HttpOutcome HttpFetch::get(const QUrl& url, const HeadFn& on_head, const DataFn& on_data,
                           const std::atomic<bool>* stop) const
{
    HttpOutcome out;
    if (!isHttpUrl(url)) {
        out.error = QStringLiteral("not an http or https address: %1").arg(url.toString());
        return out;
    }
    // A flag raised beforehand ends the call before anything is sent.
    if (stop && stop->load()) {
        out.stopped = true;
        out.error = QStringLiteral("stopped");
        return out;
    }

    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Asking for the plain body keeps Qt from inflating it: the bytes counted are the bytes sent.
    request.setRawHeader("Accept-Encoding", "identity");
    // The manager owns the reply, so it is freed when get returns and needs no delete.
    QNetworkReply* reply = nam.get(request);
    // Bounds what Qt keeps before we read it: the body streams through, its size does not matter.
    reply->setReadBufferSize(std::max<qint64>(64 * 1024, qint64(m_chunk) * 16));

    QEventLoop loop;
    QTimer idle;
    QTimer total;
    QTimer stop_poll;
    QTimer rate;
    qint64 received_at_last_span = 0;
    bool head_done = false;
    bool abandoned = false;
    QByteArray buf(std::max(1, m_chunk), Qt::Uninitialized);

    // Only the first cause is recorded. The flag is set before abort, because abort emits finished
    // at once and that handler must not drain an abandoned reply.
    auto abandon = [&](const QString& why) {
        if (abandoned)
            return;
        abandoned = true;
        out.error = why;
        if (!reply->isFinished())
            reply->abort();
    };
    // An answer with another status is let run to its end while it is short: Qt reports its
    // status as an error of its own right after, and aborting first would make that a second one.
    qint64 discarded = 0;
    bool refused_status = false;
    // Fills the outcome's head fields and asks on_head, both only on the first call. Later calls
    // only tell whether the request is still alive.
    auto head = [&]() -> bool {
        if (head_done)
            return !abandoned;
        head_done = true;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        out.content_length = length.isValid() ? length.toLongLong() : -1;
        out.content_type = reply->rawHeader("Content-Type");
        out.final_url = reply->url();
        if (on_head && !on_head(out)) {
            if (out.status == 200) {
                abandon(QStringLiteral("the answer was refused"));
            } else {
                refused_status = true;
                out.error = QStringLiteral("status %1").arg(out.status);
            }
            return false;
        }
        return true;
    };
    auto drain = [&] {
        if (abandoned)
            return;
        // Comes before any reading, so on_head has accepted the answer before on_data sees a byte.
        // A refused 404 with a 10 KB body is read and thrown away here, while one beyond
        // MAX_DISCARDED is aborted with the same status error.
        const bool wanted = head();
        if (refused_status) {
            discarded += reply->readAll().size();
            if (discarded > MAX_DISCARDED)
                abandon(out.error);
            return;
        }
        if (!wanted)
            return;
        while (!abandoned && reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buf.data(), buf.size());
            if (n <= 0)
                break;
            // Counted before the callback runs, so a piece that on_data refuses is still included
            // in received.
            out.received += n;
            if (on_data && !on_data(buf.constData(), n))
                abandon(QStringLiteral("the body was refused"));
        }
    };

    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, [&] {
        out.timed_out = true;
        abandon(QStringLiteral("no data for %1 ms").arg(m_limits.idle_ms));
    });
    total.setSingleShot(true);
    QObject::connect(&total, &QTimer::timeout, [&] {
        out.timed_out = true;
        abandon(QStringLiteral("no answer within %1 ms").arg(m_limits.total_ms));
    });
    const bool rate_bound = m_limits.min_rate > 0 && m_limits.rate_window_ms > 0;
    QObject::connect(&rate, &QTimer::timeout, [&] {
        // With min_rate 1000 and a window of 5000 ms, each span must bring 5000 bytes. The timer
        // repeats and the count restarts per span, so a fast start cannot make up for a later
        // stall.
        const qint64 wanted = m_limits.min_rate * m_limits.rate_window_ms / 1000;
        if (out.received - received_at_last_span < wanted) {
            out.too_slow = true;
            abandon(QStringLiteral("less than %1 bytes per second over %2 ms").arg(m_limits.min_rate).arg(m_limits.rate_window_ms));
        }
        received_at_last_span = out.received;
    });
    // An atomic flag sends no signal, so it is polled, and a stop takes effect within about
    // STOP_POLL_MS.
    QObject::connect(&stop_poll, &QTimer::timeout, [&] {
        if (stop && stop->load()) {
            out.stopped = true;
            abandon(QStringLiteral("stopped"));
        }
    });
    // Taking idle as context ends this connection when idle is destroyed, which happens before the
    // manager destroys the reply. The rate timer starts with the first head only, since restarting
    // it would lengthen the span.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, [&] {
        idle.start();
        if (rate_bound && !rate.isActive())
            rate.start(m_limits.rate_window_ms);
    });
    QObject::connect(reply, &QNetworkReply::redirected, &idle, [&] { idle.start(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        drain();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        // Fetches what arrived after the last readyRead. For an empty body this is where head, and
        // so on_head, gets called.
        if (!abandoned && reply->error() == QNetworkReply::NoError)
            drain();
        loop.quit();
    });

    idle.start(std::max(1, m_limits.idle_ms));
    if (m_limits.total_ms > 0)
        total.start(m_limits.total_ms);
    if (stop)
        stop_poll.start(STOP_POLL_MS);
    // A reply that has already finished will not emit finished again, so entering the loop would
    // wait for nothing. User input is held back so that clicks cannot re-enter the program while
    // the loop runs on a GUI thread.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    idle.stop();
    total.stop();
    stop_poll.stop();
    rate.stop();

    // A status that came with an error and no body (404 without content, for example).
    if (!head_done && !abandoned && out.status == 0 && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        head();

    // Tested first, so that an abandoned or refused request keeps its own reason instead of Qt's
    // text for the aborted reply.
    if (abandoned || refused_status) {
        out.completed = false;
    } else if (reply->error() != QNetworkReply::NoError) {
        out.error = reply->errorString();
    } else if (out.content_length >= 0 && out.received != out.content_length) {
        out.error = QStringLiteral("%1 of %2 bytes received").arg(out.received).arg(out.content_length);
    } else {
        out.completed = true;
    }
    return out;
}

// The body is gathered in a local buffer and handed over only after completion, so on failure the
// caller gets an empty body rather than part of one.
HttpOutcome HttpFetch::getSmall(const QUrl& url, qint64 max_bytes, QByteArray& body, const std::atomic<bool>* stop) const
{
    body.clear();
    QByteArray got;
    HttpOutcome out = get(
        url,
        [max_bytes](const HttpOutcome& h) { return h.status == 200 && h.content_length <= max_bytes; },
        [&](const char* data, qint64 size) {
            if (got.size() + size > max_bytes)
                return false;
            got.append(data, static_cast<int>(size));
            return true;
        },
        stop);
    if (out.completed)
        body = got;
    return out;
}
