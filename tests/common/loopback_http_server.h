// A small HTTP/1.1 server on the loopback interface for the update tests and the download
// benchmark. It runs on a thread of its own, so a client may block on any thread. Each path has a
// scripted answer: a status, a body (or a file streamed from disk), a Content-Length that is
// right, wrong or missing, stalls (silent after the request, or after part of the body), and a
// body that trickles in byte by byte.
// Every connection carries one request and is closed after the answer.
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

struct HttpRoute {
    int status = 200;
    QByteArray body;
    QString file;                   // when set, the body is this file, streamed
    QByteArray content_type;        // header left out when empty
    QByteArray headers;             // further header lines, each ending in "\r\n"
    bool send_length = true;        // send a Content-Length header
    qint64 declared_length = -1;    // the Content-Length sent; -1: the body's real size
    bool stall_before_head = false; // read the request, then answer nothing
    qint64 stall_after = -1;        // send this many body bytes, then hold the connection silently
    int delay_body_ms = 0;          // pause between the head and the body
    int trickle_ms = 0;             // send the body one byte at a time, this far apart
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer() = default;
    ~LoopbackHttpServer() { stop(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Listens on 127.0.0.1 (any free port, or `port`); false when it cannot.
    bool start(quint16 port = 0)
    {
        std::promise<quint16> ready;
        std::future<quint16> listening = ready.get_future();
        m_thread.reset(QThread::create([this, port, &ready] { serve(port, ready); }));
        m_thread->setObjectName(QStringLiteral("loopback_http"));
        m_thread->start();
        m_port = listening.get();
        return m_port != 0;
    }

    void stop()
    {
        if (!m_thread)
            return;
        m_stopping = true;
        m_thread->wait();
        m_thread.reset();
    }

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", the form the tool takes as its update server.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString url(const QString& path) const { return base() + path; }

    // The answer for `path` (the request's path without its query). Unknown paths get 404.
    void setRoute(const QString& path, const HttpRoute& route)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routes.insert(path, route);
    }
    void removeRoute(const QString& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routes.remove(path);
    }
    // The request targets received so far (path and query), in order.
    QStringList requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    // One connection's state, owned by its socket.
    struct Conn {
        QByteArray request;
        bool answered = false;
        std::unique_ptr<QFile> file;
        qint64 left = 0;  // body bytes still to send from the file
    };

    void serve(quint16 port, std::promise<quint16>& ready)
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, port)) {
            ready.set_value(0);
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto conn = std::make_shared<Conn>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, conn] { onRead(socket, conn); });
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, conn] { pump(socket, conn); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        QEventLoop loop;
        QTimer stop_poll;
        QObject::connect(&stop_poll, &QTimer::timeout, [this, &loop] {
            if (m_stopping)
                loop.quit();
        });
        stop_poll.start(20);
        ready.set_value(server.serverPort());
        loop.exec();
        // Sockets are children of the server and go with it.
    }

    void onRead(QTcpSocket* socket, const std::shared_ptr<Conn>& conn)
    {
        conn->request += socket->readAll();
        if (conn->answered || !conn->request.contains("\r\n\r\n"))
            return;
        conn->answered = true;
        const QList<QByteArray> first = conn->request.left(conn->request.indexOf("\r\n")).split(' ');
        const QString target = first.size() >= 2 ? QString::fromLatin1(first[1]) : QString();
        const QString path = target.section(QLatin1Char('?'), 0, 0);
        HttpRoute route;
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests << target;
            known = m_routes.contains(path);
            if (known)
                route = m_routes.value(path);
        }
        if (!known) {
            route.status = 404;
            route.body = "not found";
        }
        if (route.stall_before_head)
            return;

        qint64 real_length = route.body.size();
        if (!route.file.isEmpty()) {
            conn->file = std::make_unique<QFile>(route.file);
            if (!conn->file->open(QIODevice::ReadOnly)) {
                socket->disconnectFromHost();
                return;
            }
            real_length = conn->file->size();
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " " + reason(route.status) + "\r\n";
        if (!route.content_type.isEmpty())
            head += "Content-Type: " + route.content_type + "\r\n";
        if (route.send_length)
            head += "Content-Length: " + QByteArray::number(route.declared_length >= 0 ? route.declared_length : real_length) + "\r\n";
        head += route.headers + "Connection: close\r\n\r\n";
        socket->write(head);

        auto body = [this, socket, conn, route] {
            if (conn->file) {
                conn->left = route.stall_after >= 0 ? std::min(route.stall_after, conn->file->size()) : conn->file->size();
                pump(socket, conn);
                return;
            }
            if (route.stall_after >= 0) {
                socket->write(route.body.left(static_cast<int>(route.stall_after)));
                return;  // hold the connection open, silent
            }
            if (route.trickle_ms > 0) {
                auto* timer = new QTimer(socket);
                auto sent = std::make_shared<int>(0);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = route.body] {
                    if (*sent >= body.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(body.mid((*sent)++, 1));
                });
                timer->start(route.trickle_ms);
                return;
            }
            socket->write(route.body);
            socket->disconnectFromHost();
        };
        // A file body ends in pump() once all of it was written.
        if (route.delay_body_ms > 0)
            QTimer::singleShot(route.delay_body_ms, socket, body);
        else
            body();
    }

    // Keeps a streamed file body flowing without buffering more than a little of it.
    static void pump(QTcpSocket* socket, const std::shared_ptr<Conn>& conn)
    {
        constexpr qint64 PIECE = 256 * 1024;
        if (!conn->file)
            return;
        while (conn->left > 0 && socket->bytesToWrite() < PIECE) {
            const QByteArray piece = conn->file->read(std::min(PIECE, conn->left));
            if (piece.isEmpty())
                break;
            conn->left -= piece.size();
            socket->write(piece);
        }
        if (conn->left == 0 && conn->file->pos() == conn->file->size() && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stopping{false};
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QHash<QString, HttpRoute> m_routes;
    QStringList m_requests;
};
