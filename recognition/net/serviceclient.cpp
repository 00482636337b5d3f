#include "net/serviceclient.h"

#include "cancel.h"
#include "error.h"
#include "net/jsonreply.h"
#include "net/percentencoding.h"
#include "net/replyfields.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <curl/curl.h>
#include <functional>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string_view>
#include <utility>

namespace quillory {

const QString ServiceClient::kDefaultAccept =
    QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
const QString ServiceClient::kDefaultUserAgent =
    QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");

namespace {

constexpr qsizetype kMaxHeaderLine = 16384;
constexpr long kUploadBuffer = 512 * 1024;
// Below this many bytes per second, on average over idle_timeout seconds, an
// exchange counts as stalled: a drip keeps no one waiting for ever.
constexpr long kLowSpeedBytesPerSecond = 100;

const QString kFormContentType = QStringLiteral("application/x-www-form-urlencoded");

// Removes the query of url from a message: queries carry keys and tokens.
QString withoutQuery(QString message, const QString& url)
{
    const qsizetype mark = url.indexOf(u'?');
    if (mark >= 0 && mark + 1 < url.size()) {
        message.replace(url, url.left(mark));
        message.replace(url.mid(mark + 1), QStringLiteral("…"));
    }
    return message;
}

struct CurlList
{
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void append(const QString& line)
    {
        // curl_slist_append copies the text.
        curl_slist* grown = curl_slist_append(list, line.toUtf8().constData());
        if (!grown)
            throw Error(QStringLiteral("内存不足。"));
        list = grown;
    }
};

} // namespace

// A libcurl share of cookies, locked for clients on several threads.
class ServiceClient::CookieJar
{
public:
    CookieJar()
    {
        share = curl_share_init();
        if (!share)
            throw Error(QStringLiteral("网络组件初始化失败。"));
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieJar::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~CookieJar() { curl_share_cleanup(share); }
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    CURLSH* share = nullptr;

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<CookieJar*>(self)->m_locks[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<CookieJar*>(self)->m_locks[data % kLocks].unlock();
    }
    static constexpr int kLocks = CURL_LOCK_DATA_LAST;
    std::mutex m_locks[kLocks];
};

std::shared_ptr<ServiceClient::CookieJar> ServiceClient::newCookieJar()
{
    return std::make_shared<CookieJar>();
}

struct ServiceClient::Impl
{
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    std::shared_ptr<CookieJar> cookies;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Here rather than in the client's destructor, so that a construction cut
    // short by a throw still releases the handles.
    ~Impl()
    {
        curl_easy_cleanup(curl);
        curl_multi_cleanup(multi);
    }
    NetworkOptions network;
    QByteArray caFile;

    QString accept = kDefaultAccept;
    QString userAgent = kDefaultUserAgent;
    QString contentType;
    QList<QPair<QString, QString>> customHeaders;
    std::stop_token stop;

    qsizetype replyLimit = kMaxReplyBytes;
    std::function<void(std::string_view)> probe;

    // One exchange's reply.
    QByteArray body;
    QByteArray statusLine;
    QByteArray replyContentType;
    bool headerTooLong = false;
    bool caFileFailed = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // What a callback threw: it must not cross libcurl, so it waits here
    // until the transfer has returned.
    std::exception_ptr callbackError;
    // The device being uploaded and how much of the declared length is left.
    QIODevice* uploadDevice = nullptr;
    qint64 uploadSize = 0;
    qint64 uploadLeft = 0;

    enum class Method { Get, Post };
    struct Upload
    {
        const QByteArray* bytes = nullptr; // a body held in memory
        QIODevice* device = nullptr;       // or one streamed from a device
        qint64 size = 0;
    };

    QByteArray exchange(Method method, const QString& url, const Upload& upload);
    CURLcode perform();
    void setOption(CURLoption option, auto value)
    {
        const CURLcode rc = curl_easy_setopt(curl, option, value);
        if (rc != CURLE_OK)
            throw Error(QStringLiteral("网络组件设置失败：%1")
                            .arg(QString::fromUtf8(curl_easy_strerror(rc))));
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    template <typename Result, typename Work>
    Result guarded(std::string_view where, Result failed, Work&& work) noexcept;
    QString tooLargeMessage() const;
    QString statusMessage() const;
    QString transferMessage(CURLcode rc) const;
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static CURLcode onSslContext(CURL*, void* context, void* self);

    // New handles with every option all exchanges share. A client opens them
    // again when its CA file changes: what the old ones kept (connections, TLS
    // sessions) was verified by other rules.
    void open();
};

void ServiceClient::Impl::open()
{
    curl_easy_cleanup(curl);
    curl_multi_cleanup(multi);
    curl = curl_easy_init();
    multi = curl_multi_init();
    if (!curl || !multi)
        throw Error(QStringLiteral("网络组件初始化失败。"));

    // What every exchange shares is set once; the cookies live in the shared jar.
    setOption(CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(CURLOPT_PROXY, ""); // never a proxy from the environment
    setOption(CURLOPT_SHARE, cookies->share);
    setOption(CURLOPT_COOKIEFILE, ""); // cookies in memory only
    setOption(CURLOPT_FOLLOWLOCATION, 0L);
    setOption(CURLOPT_NOSIGNAL, 1L);
    setOption(CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    setOption(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    setOption(CURLOPT_HEADERDATA, this);
    setOption(CURLOPT_WRITEFUNCTION, &Impl::onBody);
    setOption(CURLOPT_WRITEDATA, this);
    setOption(CURLOPT_NOPROGRESS, 0L);
    setOption(CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    setOption(CURLOPT_XFERINFODATA, this);
    setOption(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    // The extra certificates go into each connection's own store: a store
    // kept from an earlier one would still trust a CA file since removed.
    setOption(CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

template <typename Result, typename Work>
Result ServiceClient::Impl::guarded(std::string_view where, Result failed, Work&& work) noexcept
{
    try {
        if (probe)
            probe(where);
        return work();
    } catch (...) {
        if (!callbackError)
            callbackError = std::current_exception();
        return failed;
    }
}

QString ServiceClient::Impl::tooLargeMessage() const
{
    constexpr qsizetype kMiB = 1024 * 1024;
    const QString size = replyLimit % kMiB == 0 ? QStringLiteral("%1 MB").arg(replyLimit / kMiB)
                                                : QStringLiteral("%1 字节").arg(replyLimit);
    return QStringLiteral("服务器的回复超过 %1，已停止接收。").arg(size);
}

size_t ServiceClient::Impl::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* d = static_cast<Impl*>(self);
    return d->guarded("header", size_t(0), [&] {
        QByteArray line(data, qsizetype(size * count));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaxHeaderLine) {
            d->headerTooLong = true;
            return size_t(0);
        }
        if (line.startsWith("HTTP/")) {
            // A new response (after an interim one) starts afresh.
            d->statusLine = line;
            d->replyContentType.clear();
        } else if (line.size() > 13 &&
                   line.left(13).compare("content-type:", Qt::CaseInsensitive) == 0) {
            d->replyContentType = line.mid(13).trimmed();
        } else if (line.size() > 15 &&
                   line.left(15).compare("content-length:", Qt::CaseInsensitive) == 0) {
            // Refused before a byte of it arrives.
            bool ok = false;
            const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
            if (ok && length > d->replyLimit)
                throw Error(d->tooLargeMessage());
        }
        return size * count;
    });
}

size_t ServiceClient::Impl::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* d = static_cast<Impl*>(self);
    return d->guarded("body", size_t(0), [&] {
        const size_t bytes = size * count;
        if (bytes > size_t(d->replyLimit - d->body.size()))
            throw Error(d->tooLargeMessage());
        d->body.append(data, qsizetype(bytes));
        return bytes;
    });
}

size_t ServiceClient::Impl::onRead(char* buffer, size_t size, size_t count, void* self)
{
    auto* d = static_cast<Impl*>(self);
    return d->guarded("read", size_t(CURL_READFUNC_ABORT), [&] {
        // Never more than the length declared at the start, whatever the file
        // has grown to since.
        const qint64 want = std::min<qint64>(qint64(size * count), d->uploadLeft);
        if (want <= 0)
            return size_t(0);
        const qint64 got = d->uploadDevice->read(buffer, want);
        if (got < 0)
            throw Error(
                QStringLiteral("上传途中读取文件失败：%1").arg(d->uploadDevice->errorString()));
        if (got == 0)
            throw Error(QStringLiteral("上传途中文件变短了：应发送 %1 字节，只读到 %2 字节。"
                                       "请等文件不再变化后重试。")
                            .arg(d->uploadSize)
                            .arg(d->uploadSize - d->uploadLeft));
        d->uploadLeft -= got;
        return size_t(got);
    });
}

int ServiceClient::Impl::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* d = static_cast<Impl*>(self);
    return d->guarded("progress", 1, [&] { return d->stop.stop_requested() ? 1 : 0; });
}

CURLcode ServiceClient::Impl::onSslContext(CURL*, void* context, void* self)
{
    auto* d = static_cast<Impl*>(self);
    return d->guarded("ssl", CURLE_ABORTED_BY_CALLBACK, [&] {
        // Trusted in addition to the system's store, which libcurl has loaded.
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
        if (X509_STORE_load_file(store, d->caFile.constData()) != 1) {
            d->caFileFailed = true;
            return CURLE_SSL_CACERT_BADFILE;
        }
        return CURLE_OK;
    });
}

QByteArray ServiceClient::Impl::exchange(Method method, const QString& url, const Upload& upload)
{
    throwIfCancelled(stop);

    body.clear();
    statusLine.clear();
    replyContentType.clear();
    headerTooLong = false;
    caFileFailed = false;
    errorBuffer[0] = '\0';
    callbackError = nullptr;
    uploadDevice = upload.device;
    uploadSize = upload.size;
    uploadLeft = upload.size;

    const QByteArray urlBytes = url.toUtf8();
    setOption(CURLOPT_URL, urlBytes.constData());
    const QByteArray agent = userAgent.toUtf8();
    setOption(CURLOPT_USERAGENT, agent.constData());

    CurlList headers;
    const bool plain = url.startsWith(QLatin1String("http:"), Qt::CaseInsensitive);
    // Every option that differs between exchanges is stated each time.
    if (method == Method::Post) {
        // Posts go as HTTP/1.0 on a connection of their own.
        setOption(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
        setOption(CURLOPT_FRESH_CONNECT, 1L);
        setOption(CURLOPT_POST, 1L);
        setOption(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(upload.size));
        setOption(CURLOPT_POSTFIELDS, upload.bytes ? upload.bytes->constData() : nullptr);
        setOption(CURLOPT_READFUNCTION, upload.device ? &Impl::onRead : nullptr);
        setOption(CURLOPT_READDATA, upload.device ? this : nullptr);
        if (plain)
            headers.append(QStringLiteral("Connection: keep-alive"));
    } else {
        // Without this, libcurl would negotiate HTTP/2 over TLS.
        setOption(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        setOption(CURLOPT_FRESH_CONNECT, 0L);
        setOption(CURLOPT_POSTFIELDS, nullptr);
        setOption(CURLOPT_READFUNCTION, nullptr);
        setOption(CURLOPT_READDATA, nullptr);
        // Last: setting the post fields makes the request a post again.
        setOption(CURLOPT_HTTPGET, 1L);
    }
    // An empty value makes libcurl leave the header out rather than add its own.
    headers.append(QStringLiteral("Content-Type: ") + contentType);
    for (const auto& [name, value] : customHeaders)
        headers.append(name + QStringLiteral(": ") + value);
    headers.append(QStringLiteral("Accept: ") + accept);
    headers.append(QStringLiteral("Expect:"));
    setOption(CURLOPT_HTTPHEADER, headers.list);

    const CURLcode rc = perform();
    if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested())
        throw Cancelled();
    if (callbackError)
        std::rethrow_exception(std::exchange(callbackError, nullptr));
    if (rc != CURLE_OK)
        throw Error(withoutQuery(transferMessage(rc), url));

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        // Worded before the body is handed over.
        const QString message = statusMessage();
        throw HttpStatusError(message, std::move(body));
    }
    return std::move(body);
}

QString ServiceClient::Impl::transferMessage(CURLcode rc) const
{
    if (headerTooLong)
        return QStringLiteral("回复的头部行超过 %1 个字符。").arg(kMaxHeaderLine);
    if (caFileFailed)
        return QStringLiteral("无法读取设置 [network] ca_file 指定的证书文件“%1”。")
            .arg(QString::fromLocal8Bit(caFile));
    const QString detail = visibleText(errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                                      : QString::fromUtf8(curl_easy_strerror(rc)));
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: {
        // The only time limits set are the connect time-out and the low-speed
        // one, which libcurl applies once the request is under way.
        long connects = 0;
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (connects == 0 || pretransfer > 0)
            return QStringLiteral("网络错误：%1 秒内平均每秒往来不足 %2 字节，连接已停止"
                                  "（可在设置 [network] idle_timeout 中调整）。")
                .arg(network.idleTimeout)
                .arg(kLowSpeedBytesPerSecond);
        return QStringLiteral("网络错误：%1 秒内未能连上服务器"
                              "（可在设置 [network] connect_timeout 中调整）。")
            .arg(network.connectTimeout);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral("网络错误：安全连接（TLS）失败：") + detail;
    default:
        return QStringLiteral("网络错误：") + detail;
    }
}

// The status line as received, and the service's own words when the body is
// a JSON object that carries them.
QString ServiceClient::Impl::statusMessage() const
{
    QString message = visibleText(QString::fromLatin1(statusLine));
    try {
        const JsonDocument doc = JsonDocument::parse(decodeReplyBody(body, replyContentType));
        if (doc.isObject()) {
            const QString words = describeMembers(
                doc, {QStringLiteral("error_code"), QStringLiteral("error_msg"),
                      QStringLiteral("err_no"), QStringLiteral("err_msg"), QStringLiteral("error"),
                      QStringLiteral("error_description")});
            if (!words.isEmpty())
                message += QStringLiteral("（") + words + QStringLiteral("）");
        }
    } catch (const Error&) {
        // Not JSON: the status line says it all.
    }
    return message;
}

// Runs the transfer on the client's own multi handle, so that a stop request
// wakes the wait at once instead of at libcurl's next progress call.
CURLcode ServiceClient::Impl::perform()
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        throw Error(QStringLiteral("网络组件初始化失败。"));
    struct Detach
    {
        Impl* d;
        ~Detach() { curl_multi_remove_handle(d->multi, d->curl); }
    } detach{this};
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi); });

    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc == CURLM_OK && running == 0)
            break;
        if (mc == CURLM_OK && stop.stop_requested())
            return CURLE_ABORTED_BY_CALLBACK;
        if (mc == CURLM_OK)
            mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK)
            throw Error(QStringLiteral("网络错误：") + QString::fromUtf8(curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            return message->data.result;
    return CURLE_GOT_NOTHING;
}

ServiceClient::ServiceClient(NetworkOptions network, std::shared_ptr<CookieJar> cookies)
    : d(std::make_unique<Impl>())
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->cookies = cookies ? std::move(cookies) : newCookieJar();
    d->caFile = network.caFile.toLocal8Bit();
    d->open();
    setNetworkOptions(network);
}

ServiceClient::~ServiceClient() = default;

void ServiceClient::setNetworkOptions(const NetworkOptions& network)
{
    d->network = network;
    const QByteArray caFile = network.caFile.toLocal8Bit();
    if (caFile != d->caFile)
        d->open();
    d->caFile = caFile;
    d->setOption(CURLOPT_CONNECTTIMEOUT, network.connectTimeout);
    d->setOption(CURLOPT_LOW_SPEED_TIME, network.idleTimeout);
    d->setOption(CURLOPT_SSL_CTX_FUNCTION, d->caFile.isEmpty() ? nullptr : &Impl::onSslContext);
    d->setOption(CURLOPT_SSL_CTX_DATA, d.get());
}

void ServiceClient::reset()
{
    d->accept = kDefaultAccept;
    d->userAgent = kDefaultUserAgent;
    d->contentType.clear();
    d->customHeaders.clear();
}

void ServiceClient::setAccept(const QString& value)
{
    d->accept = value;
}

void ServiceClient::setContentType(const QString& value)
{
    d->contentType = value;
}

void ServiceClient::addCustomHeader(const QString& name, const QString& value)
{
    // A line break would end the header and start another, or a second
    // request. The value is not shown: it is often a signature.
    const auto hasControl = [](const QString& text) {
        return std::any_of(text.cbegin(), text.cend(),
                           [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    };
    if (hasControl(name) || hasControl(value))
        throw Error(QStringLiteral("请求头 %1 含有控制字符（如换行），请求未发出。")
                        .arg(visibleText(name)));
    if (!name.isEmpty() && !value.isEmpty())
        d->customHeaders.append({name, value});
}

QString ServiceClient::getText(const QString& url)
{
    const QByteArray reply = d->exchange(Impl::Method::Get, url, {});
    return decodeReplyBody(reply, d->replyContentType);
}

QByteArray ServiceClient::postStream(const QString& url, QIODevice& body)
{
    Impl::Upload upload;
    upload.device = &body;
    upload.size = body.size() - body.pos();
    return d->exchange(Impl::Method::Post, url, upload);
}

QString ServiceClient::postForm(const QString& url, const QList<QByteArray>& lines)
{
    if (d->contentType.isEmpty() ||
        d->contentType.contains(QLatin1String("text/html"), Qt::CaseInsensitive))
        d->contentType = kFormContentType;
    Impl::Upload upload;
    const QByteArray form = encodeFormLines(lines);
    upload.bytes = &form;
    upload.size = form.size();
    const QByteArray reply = d->exchange(Impl::Method::Post, url, upload);
    return decodeReplyBody(reply, d->replyContentType);
}

void ServiceClient::setStopToken(std::stop_token stop)
{
    d->stop = std::move(stop);
}

void ServiceClient::setReplyLimit(qsizetype bytes)
{
    d->replyLimit = bytes;
}

void ServiceClient::setCallbackProbe(std::function<void(std::string_view)> probe)
{
    d->probe = std::move(probe);
}

QByteArray encodeFormLines(const QList<QByteArray>& lines)
{
    // Name and value are encoded apart; a line without "=" is encoded whole.
    struct Parts
    {
        QByteArrayView name, value;
        bool hasValue = false;
    };
    const auto parts = [](const QByteArray& line) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            return Parts{line, {}, false};
        return Parts{QByteArrayView(line).first(equals), QByteArrayView(line).sliced(equals + 1),
                     true};
    };
    // Sized first, then written in place: a picture's form is tens of megabytes.
    qsizetype total = lines.isEmpty() ? 0 : lines.size() - 1;
    for (const QByteArray& line : lines) {
        const Parts p = parts(line);
        total += kFormEncoder.encodedSize(p.name);
        if (p.hasValue)
            total += 1 + kFormEncoder.encodedSize(p.value);
    }
    QByteArray form(total, Qt::Uninitialized);
    char* out = form.data();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            *out++ = '&';
        const Parts p = parts(lines[i]);
        out = kFormEncoder.encodeInto(p.name, out);
        if (p.hasValue) {
            *out++ = '=';
            out = kFormEncoder.encodeInto(p.value, out);
        }
    }
    return std::move(form).trimmed();
}

namespace {

QByteArray charsetParameter(const QByteArray& contentType)
{
    static const QRegularExpression charset(QStringLiteral(R"(;\s*charset\s*=\s*"?([^";\s]+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = charset.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

QByteArray declaredInDocument(const QByteArray& body, bool html)
{
    // Only the start of the document is looked at: declarations sit in the head.
    const QString head = QString::fromLatin1(body.left(4096));
    static const QRegularExpression meta(
        QStringLiteral(R"(<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9._:-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression xml(
        QStringLiteral(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._:-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = (html ? meta : xml).match(head);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

QString decodeWith(const QByteArray& body, const QByteArray& charset)
{
    const QByteArray name = charset.toLower();
    if (name == "utf-8" || name == "utf8")
        return QString::fromUtf8(body);
    if (name == "us-ascii" || name == "ascii") {
        QString text = QString::fromLatin1(body);
        for (QChar& c : text)
            if (c.unicode() > 0x7F)
                c = u'?';
        return text;
    }
    if (!name.isEmpty() && name != "iso-8859-1" && name != "latin1") {
        QStringDecoder decoder(name.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    // Unknown or none: each byte becomes the character with that code.
    return QString::fromLatin1(body);
}

} // namespace

QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray media = contentType.split(';').first().trimmed().toLower();
    const bool html = media == "text/html" || media == "application/xhtml+xml";
    const bool xml = media == "text/xml" || media == "application/xml" || media.endsWith("+xml");
    const bool json = media == "application/json" || media.endsWith("+json");

    if (html || xml) {
        const QByteArray declared = declaredInDocument(body, html);
        if (!declared.isEmpty())
            return decodeWith(body, declared);
    }
    const QByteArray charset = charsetParameter(contentType);
    if (!charset.isEmpty())
        return decodeWith(body, charset);
    if (media.startsWith("text/"))
        return decodeWith(body, xml ? "us-ascii" : "iso-8859-1");
    // JSON's own standard makes UTF-8 its default.
    if (json)
        return decodeWith(body, "utf-8");
    return decodeWith(body, {});
}

} // namespace quillory
