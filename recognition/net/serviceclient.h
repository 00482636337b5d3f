#pragma once

#include "settings/settings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

class QIODevice;

namespace quillory {

// The one HTTP client both recognitions talk through. It keeps its cookies
// for its whole life; Reset clears only the request's header values. Every
// exchange either returns the reply or throws an Error (HttpStatusError for a
// status outside 2xx). Used by one operation at a time.
class ServiceClient
{
public:
    static const QString kDefaultAccept;
    static const QString kDefaultUserAgent;
    // The most a reply body may hold; a larger one fails the exchange. Every
    // reply these services give is far smaller.
    static constexpr qsizetype kMaxReplyBytes = 64 * 1024 * 1024;

    // Cookies that several clients share, so that clients working side by side
    // behave as one. Thread-safe.
    class CookieJar;
    static std::shared_ptr<CookieJar> newCookieJar();

    // Without a jar the client keeps cookies of its own.
    explicit ServiceClient(NetworkOptions network = {}, std::shared_ptr<CookieJar> cookies = {});
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    void setNetworkOptions(const NetworkOptions& network);

    // Restores Accept and User-Agent to their defaults, empties Content-Type and
    // the custom header list. Cookies stay.
    void reset();
    void setAccept(const QString& value);
    void setContentType(const QString& value);
    // Appends "name: value"; nothing is added when either is empty. Throws
    // Error when either holds a control character (CR, LF, NUL, DEL...).
    void addCustomHeader(const QString& name, const QString& value);

    // GET, HTTP/1.1. The reply body decoded by its declared charset.
    QString getText(const QString& url);
    // POST, HTTP/1.0 on a fresh connection, of everything the device holds from
    // its current position to its end, streamed with a Content-Length. Exactly
    // that length goes out: a device that grows meanwhile is cut there, one that
    // ends short fails the exchange at once with a message about the file.
    QByteArray postStream(const QString& url, QIODevice& body);
    // POST, HTTP/1.0, of "name=value" lines as an urlencoded form. Lines are
    // UTF-8 bytes, so a large field is not held twice as wide text.
    QString postForm(const QString& url, const QList<QByteArray>& lines);

    // Exchanges from now on end with Cancelled as soon as stop is requested,
    // the one under way included (at once, not at the next time-out).
    void setStopToken(std::stop_token stop);

    // For tests: a smaller reply limit than kMaxReplyBytes, and a probe run at
    // the start of every libcurl callback ("header", "body", "read",
    // "progress", "ssl") so that a failure inside one can be staged.
    void setReplyLimit(qsizetype bytes);
    void setCallbackProbe(std::function<void(std::string_view where)> probe);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The form body PostForm sends for these lines.
QByteArray encodeFormLines(const QList<QByteArray>& lines);

// Decodes a reply body by its Content-Type value (and, for HTML and XML, what
// the document itself declares).
QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType);

} // namespace quillory
