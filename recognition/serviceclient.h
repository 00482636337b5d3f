#pragma once

#include "settings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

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

    explicit ServiceClient(NetworkOptions network = {});
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    void setNetworkOptions(const NetworkOptions& network);

    // Restores Accept and User-Agent to their defaults, empties Content-Type and
    // the custom header list. Cookies stay.
    void reset();
    void setAccept(const QString& value);
    void setContentType(const QString& value);
    // Appends "name: value"; nothing is added when either is empty.
    void addCustomHeader(const QString& name, const QString& value);

    // GET, HTTP/1.1. The reply body decoded by its declared charset.
    QString getText(const QString& url);
    // POST, HTTP/1.0 on a fresh connection, of everything the device holds from
    // its current position to its end, streamed with a Content-Length.
    QByteArray postStream(const QString& url, QIODevice& body);
    // POST, HTTP/1.0, of "name=value" lines as an urlencoded form. Lines are
    // UTF-8 bytes, so a large field is not held twice as wide text.
    QString postForm(const QString& url, const QList<QByteArray>& lines);

    // Thread-safe: makes the exchange under way (or the next one) fail soon.
    void abort();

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
