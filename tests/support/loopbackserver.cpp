#include "loopbackserver.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillory::test {

namespace {

// Large enough that the server is never the bottleneck when it serves as an upload sink.
constexpr size_t readChunk = 256 * 1024;
// Limit on bytes buffered while searching for the end of a head or a line; past it readHead() and
// readLine() give up and the connection ends.
constexpr qsizetype maxHeadSize = 1024 * 1024;
// Bodies kept in memory are reserved up front only up to this size.
constexpr qint64 maxReserve = 64 * 1024 * 1024;

// Set once for the whole process, so a peer that closes during a TLS write makes the write fail
// instead of killing the test program.
void ignoreSigpipe()
{
    // SSL_write() goes through write(), which has no MSG_NOSIGNAL.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

[[noreturn]] void fail(const char* what)
{
    // Clears OpenSSL's error queue so a stale error is not reported by a later, unrelated call on
    // this thread.
    ERR_clear_error();
    throw std::runtime_error(std::string("LoopbackServer: ") + what);
}

// ---- Test certificates ------------------------------------------------------

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    // The context names both issuer and subject, so "hash" and "keyid:always" can be computed from
    // their keys; no config database is used, so values cannot refer to config sections.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        fail("cannot build a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

EVP_PKEY* makeKey()
{
    // A fresh P-256 EC key each call; a null result becomes an exception.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        fail("cannot generate a key");
    return key;
}

// Signed by issuer/issuerKey, or self-signed when issuer is null.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, bool ca, X509* issuer,
                      EVP_PKEY* issuerKey)
{
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);

    BIGNUM* serial = BN_new();
    // A random 64-bit serial with its top bit set, so two certificates made in one run are
    // unlikely to share one.
    BN_rand(serial, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);

    // Valid from one hour ago to 24 hours ahead, so a clock slightly out of step still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);

    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillory tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate names itself as issuer.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);

    // Extension context uses the issuer when there is one; self-signed certificates get no
    // authority key identifier.
    X509* signer = issuer ? issuer : cert;
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }

    // Signed with the issuer's key when issued, otherwise with its own key.
    if (!X509_sign(cert, issuer ? issuerKey : key, EVP_sha256()))
        fail("cannot sign a certificate");
    return cert;
}

// Removes the CA folder at exit, but not from a forked child that happens to exit normally.
struct TempFolder
{
    std::filesystem::path path;
    // Captured when the static is first built, inside credentials(); a forked child sees a
    // different pid and leaves the folder alone.
    pid_t owner = ::getpid();
    ~TempFolder()
    {
        if (!path.empty() && ::getpid() == owner) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

// The trusted pair is signed by the test CA written to caFile; the untrusted pair is self-signed,
// so a client that trusts only caFile rejects it.
struct Credentials
{
    EVP_PKEY* trustedKey = nullptr;
    X509* trustedCert = nullptr;
    EVP_PKEY* untrustedKey = nullptr;
    X509* untrustedCert = nullptr;
    QString caFile;
};

// Made once per process and never freed: the servers share them until exit.
const Credentials& credentials()
{
    static Credentials* creds = nullptr;
    static TempFolder folder;
    static std::once_flag once;
    // If fail() throws inside, call_once is not marked done, so a later call tries again.
    std::call_once(once, [] {
        auto* c = new Credentials;
        EVP_PKEY* caKey = makeKey();
        X509* caCert = makeCertificate(caKey, "Quillory Test CA", true, nullptr, nullptr);
        c->trustedKey = makeKey();
        c->trustedCert = makeCertificate(c->trustedKey, "127.0.0.1", false, caCert, caKey);
        c->untrustedKey = makeKey();
        c->untrustedCert = makeCertificate(c->untrustedKey, "127.0.0.1", false, nullptr, nullptr);

        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillory-ca-XXXXXX").string();
        // mkdtemp replaces XXXXXX inside pattern's own buffer, so pattern then holds the real
        // folder path.
        if (!::mkdtemp(pattern.data()))
            fail("cannot create the CA folder");
        folder.path = pattern;
        const std::string file = (folder.path / "ca.pem").string();
        FILE* out = std::fopen(file.c_str(), "w");
        if (!out)
            fail("cannot write the CA file");
        const bool written = PEM_write_X509(out, caCert) == 1;
        // The file is closed before the result is checked, so it is closed on both paths.
        std::fclose(out);
        if (!written)
            fail("cannot write the CA file");
        c->caFile = QString::fromStdString(file);

        // Only the PEM copy of the CA is needed from here on; the leaf certificates already carry
        // its name and key identifier.
        X509_free(caCert);
        EVP_PKEY_free(caKey);
        creds = c;
    });
    return *creds;
}

// ---- Wire helpers -----------------------------------------------------------

bool hasToken(const QByteArray& value, const char* token)
{
    // The value is a comma-separated list compared item by item, trimmed and case-insensitive:
    // "keep-alive, Close" matches "close".
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray& part : parts) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Unknown codes get the phrase "Status", so 418 is sent as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    static const std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status)
            return phrase;
    }
    return "Status";
}

} // namespace

// The first header with the name, case-insensitive; a missing header gives a null QByteArray,
// which serve() uses to tell a missing Content-Length from a present one.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Names in the order received, duplicates included.
QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    names.reserve(headers.size());
    for (const auto& header : headers)
        names.append(header.first);
    return names;
}

// Content-Length is always set from body; Content-Type only when non-empty. Each extra header is
// appended as given, followed by CRLF, so it must not end in one.
CannedReply CannedReply::http(int status, const QByteArray& body, const QByteArray& contentType,
                              const QList<QByteArray>& extraHeaders, const QByteArray& reason)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     (reason.isEmpty() ? reasonPhrase(status) : reason) + "\r\n";
    if (!contentType.isEmpty())
        raw += "Content-Type: " + contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const QByteArray& line : extraHeaders)
        raw += line + "\r\n";
    raw += "\r\n";
    raw += body;
    CannedReply reply;
    reply.raw = raw;
    return reply;
}

// ---- The server ---------------------------------------------------------------

struct LoopbackServer::Impl
{
    // done is set by the connection's own thread after serve() returns, so the accept loop knows
    // it can join and erase it.
    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Tls tls = Tls::Off;
    int listenFd = -1;
    // The wake pipe: the destructor writes one byte so the accept loop's poll() returns.
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 port = 0;
    SSL_CTX* sslCtx = nullptr;
    std::thread acceptThread;
    std::list<Connection> connections; // touched by the accept thread only, then the destructor

    mutable std::mutex mutex;
    // Notified by the destructor; every reply wait in serve() uses it, so stopping cuts a delay,
    // stall or drip short.
    std::condition_variable stopped;
    bool stopping = false;
    std::set<int> openFds; // closed under the mutex so shutdown() never hits a reused number
    std::deque<CannedReply> queue;
    // When set, it is used instead of the queue.
    std::function<CannedReply(const RecordedRequest&)> handler;
    bool keepBodies = true;
    std::vector<RecordedRequest> requests;
    // Counts accepted connections; the running value is also the 1-based index stored in each
    // request's connection field.
    int accepted = 0;

    void acceptLoop();
    void serve(int fd, int index);
    CannedReply replyFor(const RecordedRequest& request);
    bool isStopping()
    {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

namespace {

// One accepted connection: buffered reads over a socket or a TLS session.
class Channel
{
public:
    // Each connection gets its own read buffer of readChunk bytes.
    Channel(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl), m_buffer(readChunk) {}

    // Up to max bytes; 0 on end of stream or error.
    size_t receive(char* data, size_t max)
    {
        // SSL_read takes an int length, hence the INT_MAX cap; any non-positive result, clean
        // close or error, is reported as 0.
        if (m_ssl) {
            const int n = SSL_read(m_ssl, data, int(std::min<size_t>(max, INT_MAX)));
            if (n <= 0) {
                ERR_clear_error();
                return 0;
            }
            return size_t(n);
        }
        for (;;) {
            const ssize_t n = ::recv(m_fd, data, max, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? size_t(n) : 0;
        }
    }

    // Loops until every byte is out; chunks are capped at 2^30 to fit the int that SSL_write
    // takes. Plain sockets retry on EINTR and use MSG_NOSIGNAL.
    bool sendAll(const QByteArray& bytes)
    {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const int chunk = int(std::min<qsizetype>(left, 1 << 30));
            ssize_t n;
            if (m_ssl) {
                n = SSL_write(m_ssl, data, chunk);
                if (n <= 0) {
                    ERR_clear_error();
                    return false;
                }
            } else {
                n = ::send(m_fd, data, size_t(chunk), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
            }
            data += n;
            left -= n;
        }
        return true;
    }

    // Appends one read's worth to m_pending; false at end of stream or error.
    bool fill()
    {
        const size_t n = receive(m_buffer.data(), m_buffer.size());
        if (n == 0)
            return false;
        m_pending.append(m_buffer.data(), qsizetype(n));
        return true;
    }

    // Up to and including the blank line; leading empty lines are skipped. Null at end of stream
    // or when the bytes cannot start a request line (see notARequest()).
    QByteArray readHead()
    {
        // After a miss the search resumes three bytes before the end, so a terminator split across
        // reads is found: pending "...\r\n\r" plus a new "\n" matches at the old end minus three.
        qsizetype searchFrom = 0;
        for (;;) {
            while (m_pending.startsWith("\r\n"))
                m_pending.remove(0, 2);
            // Every method name starts with a capital letter.
            if (!m_pending.isEmpty() && !(m_pending[0] >= 'A' && m_pending[0] <= 'Z')) {
                // A lowercase or binary first byte flags the connection, so serve() answers 400
                // and closes instead of waiting for a head that never comes.
                m_notARequest = true;
                return {};
            }
            const qsizetype end = m_pending.indexOf("\r\n\r\n", searchFrom);
            if (end >= 0) {
                QByteArray head = m_pending.left(end + 4);
                m_pending.remove(0, end + 4);
                return head;
            }
            // Checked only when no terminator was found, so a complete head of any size is still
            // returned.
            if (m_pending.size() > maxHeadSize)
                return {};
            searchFrom = std::max<qsizetype>(0, m_pending.size() - 3);
            if (!fill())
                return {};
        }
    }

    bool notARequest() const { return m_notARequest; }

    // A line without its CRLF (chunk sizes and trailers).
    bool readLine(QByteArray& line)
    {
        // Only CRLF ends a line; a bare LF stays inside it.
        for (;;) {
            const qsizetype end = m_pending.indexOf("\r\n");
            if (end >= 0) {
                line = m_pending.left(end);
                m_pending.remove(0, end + 2);
                return true;
            }
            if (m_pending.size() > maxHeadSize || !fill())
                return false;
        }
    }

    // Exactly length bytes, never reading past them; keep == nullptr only counts.
    bool readBody(qint64 length, QByteArray* keep)
    {
        // Pending bytes are used first; further reads ask for no more than what is left, so bytes
        // of a following request stay in the socket for the next readHead().
        const qint64 fromPending = std::min<qint64>(length, m_pending.size());
        if (fromPending > 0) {
            if (keep)
                keep->append(m_pending.constData(), qsizetype(fromPending));
            m_pending.remove(0, qsizetype(fromPending));
            length -= fromPending;
        }
        while (length > 0) {
            const size_t n =
                receive(m_buffer.data(), size_t(std::min<qint64>(length, qint64(m_buffer.size()))));
            if (n == 0)
                return false;
            if (keep)
                keep->append(m_buffer.data(), qsizetype(n));
            length -= qint64(n);
        }
        return true;
    }

private:
    int m_fd;
    SSL* m_ssl;
    std::vector<char> m_buffer;
    QByteArray m_pending;
    bool m_notARequest = false;
};

// Splits on LF and strips a trailing CR. The request line needs exactly three space-separated
// parts, and each header a colon after at least one character. Headers keep their order and
// duplicates. "GET / HTTP/2" fails on the version.
bool parseHead(RecordedRequest& request)
{
    // chopped(4) drops the final CRLFCRLF that readHead() kept.
    const QList<QByteArray> lines = request.head.chopped(4).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            request.requestLine = line;
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3)
                return false;
            request.method = parts[0];
            request.target = parts[1];
            request.version = parts[2];
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return request.version.startsWith("HTTP/1.");
}

// Chunk sizes are hex, and anything after ';' is ignored: "1a;x=y" reads 26 bytes. Each chunk must
// be followed by an empty line. A zero size ends the body. bodyLength grows even when the bytes
// are not kept.
bool readChunkedBody(Channel& channel, RecordedRequest& request, bool keep)
{
    QByteArray line;
    for (;;) {
        if (!channel.readLine(line))
            return false;
        const qsizetype extension = line.indexOf(';');
        if (extension >= 0)
            line.truncate(extension);
        bool ok = false;
        const qint64 size = line.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return false;
        if (size == 0)
            break;
        if (!channel.readBody(size, keep ? &request.body : nullptr))
            return false;
        request.bodyLength += size;
        if (!channel.readLine(line) || !line.isEmpty())
            return false;
    }
    // Trailers are read and dropped up to the empty line.
    do {
        if (!channel.readLine(line))
            return false;
    } while (!line.isEmpty());
    return true;
}

} // namespace

void LoopbackServer::Impl::acceptLoop()
{
    for (;;) {
        // Blocks without time-out on both the listening socket and the wake pipe; a poll error
        // other than EINTR ends the loop.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0 || isStopping())
            return;
        if (fds[0].revents == 0)
            continue;
        // A new descriptor that is not inherited by child processes the tests start.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or a connection reset before accept: wait, then carry on.
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Turns off Nagle's algorithm so small writes, such as drip bytes, leave at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        int index;
        {
            // Registered under the mutex before the thread starts, so the destructor's shutdown
            // pass always sees it.
            std::lock_guard lock(mutex);
            index = ++accepted;
            openFds.insert(fd);
        }
        // Finished connections are reaped here; only this thread changes the list until the
        // destructor, so it needs no lock.
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        Connection& connection = connections.emplace_back();
        // The thread holds a reference to its list node; std::list keeps it valid while other
        // nodes are erased, and this node is erased only after done and join.
        connection.thread = std::thread([this, fd, index, &connection] {
            serve(fd, index);
            connection.done = true;
        });
    }
}

CannedReply LoopbackServer::Impl::replyFor(const RecordedRequest& request)
{
    std::function<CannedReply(const RecordedRequest&)> answer;
    {
        std::lock_guard lock(mutex);
        // Without a handler the queue is used in FIFO order; an empty queue gives a 500 instead of
        // blocking.
        if (!handler) {
            if (queue.empty())
                return CannedReply::http(500, "no canned reply left", "text/plain");
            CannedReply reply = queue.front();
            queue.pop_front();
            return reply;
        }
        // A copy is taken under the lock, so setHandler() during the call does not affect it.
        answer = handler;
    }
    // Outside the lock: a handler may look at requests() or enqueue(). An exception on this
    // thread would end the whole test program, so it becomes a 500 instead.
    try {
        return answer(request);
    } catch (const std::exception& e) {
        return CannedReply::http(500, QByteArray("handler threw: ") + e.what(), "text/plain");
    } catch (...) {
        return CannedReply::http(500, "handler threw", "text/plain");
    }
}

void LoopbackServer::Impl::serve(int fd, int index)
{
    SSL* ssl = nullptr;
    bool handshaken = false;
    // A failed handshake skips serving entirely and goes straight to cleanup.
    if (sslCtx) {
        ssl = SSL_new(sslCtx);
        if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1)
            handshaken = true;
        ERR_clear_error();
    }

    if (!sslCtx || handshaken) {
        Channel channel(fd, ssl);
        bool closeAfter = false;
        while (!closeAfter) {
            RecordedRequest request;
            request.connection = index;
            request.head = channel.readHead();
            if (channel.notARequest()) {
                channel.sendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n");
                break;
            }
            if (request.head.isNull() || !parseHead(request))
                break;
            // Read again for each request, so setKeepBodies() takes effect from the next request
            // on a live connection.
            bool keep;
            {
                std::lock_guard lock(mutex);
                keep = keepBodies;
            }

            // Chunked encoding wins over Content-Length; with neither the body is empty. A
            // malformed or negative length drops the connection without a reply.
            const bool chunked = hasToken(request.header("Transfer-Encoding"), "chunked");
            qint64 length = 0;
            if (!chunked && !request.header("Content-Length").isNull()) {
                bool ok = false;
                length = request.header("Content-Length").trimmed().toLongLong(&ok);
                if (!ok || length < 0)
                    break;
            }
            // Real servers answer this at once; without it clients wait a second per upload.
            if ((chunked || length > 0) && request.version == "HTTP/1.1" &&
                request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0 &&
                !channel.sendAll("HTTP/1.1 100 Continue\r\n\r\n"))
                break;

            if (chunked) {
                if (!readChunkedBody(channel, request, keep))
                    break;
            } else {
                // The declared length is reserved only up to maxReserve, so a huge claimed length
                // does not allocate up front.
                if (keep && length <= maxReserve)
                    request.body.reserve(qsizetype(length));
                if (!channel.readBody(length, keep ? &request.body : nullptr))
                    break;
                request.bodyLength = length;
            }
            {
                // Recorded before the reply is chosen, so a handler calling requests() sees this
                // request.
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }

            const CannedReply reply = replyFor(request);
            {
                std::unique_lock lock(mutex);
                // A stall waits until the server stops; a delay waits delayMs or until stopping.
                // Once stopping, the reply is never sent.
                if (reply.stall) {
                    stopped.wait(lock, [this] { return stopping; });
                } else if (reply.delayMs > 0) {
                    stopped.wait_for(lock, std::chrono::milliseconds(reply.delayMs),
                                     [this] { return stopping; });
                }
                if (stopping)
                    break;
            }
            // One byte per send, each followed by a dripMs wait that ends early, and ends the
            // connection, when the server stops.
            if (reply.dripMs > 0) {
                bool sent = true;
                for (qsizetype i = 0; sent && i < reply.raw.size(); ++i) {
                    sent = channel.sendAll(reply.raw.mid(i, 1));
                    std::unique_lock lock(mutex);
                    if (stopped.wait_for(lock, std::chrono::milliseconds(reply.dripMs),
                                         [this] { return stopping; }))
                        sent = false;
                }
                if (!sent)
                    break;
            } else if (!channel.sendAll(reply.raw)) {
                break;
            }

            const QByteArray connectionHeader = request.header("Connection");
            // HTTP/1.0 closes by default unless the client asked for keep-alive; HTTP/1.1 closes
            // only on request or when the reply says so.
            closeAfter =
                reply.closeAfter || hasToken(connectionHeader, "close") ||
                (request.version == "HTTP/1.0" && !hasToken(connectionHeader, "keep-alive"));
        }
        // close_notify is sent only on a normal end; while stopping the destructor may already
        // have shut the socket down.
        if (ssl && !isStopping())
            SSL_shutdown(ssl);
        ERR_clear_error();
    }

    std::lock_guard lock(mutex);
    // When not stopping, SHUT_WR sends a FIN before the close. The lock keeps the destructor's
    // shutdown pass from touching this number after close() frees it.
    if (!stopping)
        ::shutdown(fd, SHUT_WR);
    if (ssl)
        SSL_free(ssl);
    openFds.erase(fd);
    ::close(fd);
}

LoopbackServer::LoopbackServer(Tls tls) : d(std::make_unique<Impl>())
{
    ignoreSigpipe();
    d->tls = tls;

    // Only TLS servers create the shared credentials; Trusted uses the CA-signed pair, any other
    // TLS mode the self-signed one.
    if (tls != Tls::Off) {
        const Credentials& creds = credentials();
        d->sslCtx = SSL_CTX_new(TLS_server_method());
        if (!d->sslCtx)
            fail("cannot create a TLS context");
        X509* cert = tls == Tls::Trusted ? creds.trustedCert : creds.untrustedCert;
        EVP_PKEY* key = tls == Tls::Trusted ? creds.trustedKey : creds.untrustedKey;
        if (SSL_CTX_use_certificate(d->sslCtx, cert) != 1 ||
            SSL_CTX_use_PrivateKey(d->sslCtx, key) != 1 ||
            SSL_CTX_check_private_key(d->sslCtx) != 1) {
            SSL_CTX_free(d->sslCtx);
            fail("cannot load the server certificate");
        }
        // A peer that closes without close_notify is then treated as a plain end of stream rather
        // than an error.
        SSL_CTX_set_options(d->sslCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        SSL_CTX_free(d->sslCtx);
        fail("cannot create a pipe");
    }
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];

    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() then reads the chosen one into
    // address.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (d->listenFd < 0 ||
        ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d->listenFd, 128) != 0 ||
        ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Everything made so far is released before throwing; SSL_CTX_free accepts the null
        // context of a plain server.
        if (d->listenFd >= 0)
            ::close(d->listenFd);
        ::close(d->wakeRead);
        ::close(d->wakeWrite);
        SSL_CTX_free(d->sslCtx);
        fail("cannot listen on 127.0.0.1");
    }
    d->port = ntohs(address.sin_port);
    // The thread gets the raw Impl pointer; the destructor joins it before d is destroyed.
    d->acceptThread = std::thread([impl = d.get()] { impl->acceptLoop(); });
}

// Order matters: the accept thread is joined first, so the connection list no longer changes; then
// open sockets are shut down to wake their threads; then every connection thread, finished or not,
// is joined.
LoopbackServer::~LoopbackServer()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->stopped.notify_all();
    const char byte = 0;
    // The write is retried only on EINTR; one byte is enough to wake the poll.
    while (::write(d->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    d->acceptThread.join();
    ::close(d->listenFd);
    ::close(d->wakeRead);
    ::close(d->wakeWrite);

    // Wakes connection threads blocked in recv, send or the TLS handshake.
    {
        std::lock_guard lock(d->mutex);
        for (int fd : d->openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (Impl::Connection& connection : d->connections)
        connection.thread.join();
    SSL_CTX_free(d->sslCtx);
}

quint16 LoopbackServer::port() const
{
    return d->port;
}

QString LoopbackServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(d->tls == Tls::Off ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(d->port);
}

// Consumed only while no handler is set.
void LoopbackServer::enqueue(const CannedReply& reply)
{
    std::lock_guard lock(d->mutex);
    d->queue.push_back(reply);
}

// Takes effect from the next reply; an empty function falls back to the queue.
void LoopbackServer::setHandler(std::function<CannedReply(const RecordedRequest&)> handler)
{
    std::lock_guard lock(d->mutex);
    d->handler = std::move(handler);
}

// With false, bodies are still read and counted in bodyLength, but body stays empty.
void LoopbackServer::setKeepBodies(bool keep)
{
    std::lock_guard lock(d->mutex);
    d->keepBodies = keep;
}

// A copy taken under the lock, safe to read while connections go on recording.
std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

// The method is compared exactly, so "get" does not count as "GET".
int LoopbackServer::requestCount(const QByteArray& method) const
{
    std::lock_guard lock(d->mutex);
    return int(std::count_if(d->requests.begin(), d->requests.end(),
                             [&](const RecordedRequest& r) { return r.method == method; }));
}

// Includes connections whose TLS handshake failed or that sent no request.
int LoopbackServer::connectionsAccepted() const
{
    std::lock_guard lock(d->mutex);
    return d->accepted;
}

// Generates the shared credentials if no TLS server has yet; the file lasts until the process
// exits.
QString LoopbackServer::testCaFile()
{
    return credentials().caFile;
}

} // namespace quillory::test
