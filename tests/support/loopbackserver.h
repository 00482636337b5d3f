#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace quillory::test {

// One request as it arrived on the wire.
struct RecordedRequest
{
    QByteArray head;        // request line and header lines, up to and including the blank line
    QByteArray requestLine; // "GET /path?query HTTP/1.1", without CRLF
    QByteArray method, target, version;
    QList<QPair<QByteArray, QByteArray>> headers; // in wire order, names as sent
    QByteArray body;       // as received (empty when the server only counts bodies)
    qint64 bodyLength = 0; // bytes of body received
    int connection = 0;    // which accepted connection carried it (1, 2, ...)

    // The first header with this name (case-insensitive), or a null array.
    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headerNames() const;
};

// What the server does with one request.
struct CannedReply
{
    QByteArray raw;          // bytes sent verbatim
    int delayMs = 0;         // wait before sending
    bool stall = false;      // send nothing and hold the connection until the server stops
    bool closeAfter = false; // close the connection after sending
    int dripMs = 0;          // send raw one byte at a time, this far apart

    // A complete reply with Content-Length; extraHeaders are full lines
    // without CRLF, e.g. "Set-Cookie: a=b".
    static CannedReply http(int status, const QByteArray& body,
                            const QByteArray& contentType = "application/json",
                            const QList<QByteArray>& extraHeaders = {},
                            const QByteArray& reason = {});
    // Sends nothing and holds the connection (idle timeouts, aborts).
    static CannedReply stalled()
    {
        CannedReply reply;
        reply.stall = true;
        return reply;
    }
};

// A real HTTP/1.x server on 127.0.0.1 and a port of its own, over plain TCP or
// TLS. It records every request and answers from a queue of canned replies
// (or a handler); with the queue empty it answers 500. Bytes that cannot start
// a request (a TLS handshake sent to a plain server) get "400 Bad Request" and
// the connection closed, as real servers do. Each connection runs on its own
// thread and may carry several requests.
class LoopbackServer
{
public:
    enum class Tls {
        Off,       // plain HTTP
        Trusted,   // certificate for 127.0.0.1 and localhost, signed by testCaFile()
        Untrusted, // self-signed certificate that no CA vouches for
    };

    explicit LoopbackServer(Tls tls = Tls::Off);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    QString baseUrl() const;

    void enqueue(const CannedReply& reply);
    // Answers every request from now on; overrides the queue.
    void setHandler(std::function<CannedReply(const RecordedRequest&)> handler);
    // Bodies are counted, not kept (for large uploads).
    void setKeepBodies(bool keep);

    std::vector<RecordedRequest> requests() const;
    // How many of them had method ("POST": the speech service's recognitions).
    int requestCount(const QByteArray& method) const;
    int connectionsAccepted() const;

    // The PEM file of the CA that signs the Trusted servers' certificates, made
    // once per test process in a temporary folder.
    static QString testCaFile();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quillory::test
