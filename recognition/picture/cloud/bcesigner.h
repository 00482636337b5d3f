#pragma once

#include <QDateTime>
#include <QString>

namespace quillory {

// The two header values a BCE-signed request carries.
struct BceSignature
{
    QString authorization; // Authorization
    QString date;          // X-Bce-Date
};

// Signs a request with BCE authentication v1 (expiry 1800 s, signed headers
// host and x-bce-date), as the signing service would.
// host is the Host header's value ("host" or "host:port").
BceSignature signBceRequest(const QString& accessKey, const QString& secretKey,
                            const QString& method, const QString& path, const QString& host,
                            const QDateTime& now);

// The Host header value a client sends for a base URL "scheme://host[:port]":
// the port only when it is not the scheme's default.
QString hostHeaderOf(const QString& baseUrl);

} // namespace quillory
