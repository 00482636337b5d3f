#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace quillory {

// Every failure travels as an Error with a message a person can read. The
// operations catch the ones they expect around their exchanges; the rest reach
// the default error report of the window or the command line.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message);
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The reply's status was outside 2xx. The message is the status line as
// received; the body is kept for whoever wants to look closer.
class HttpStatusError : public Error
{
public:
    HttpStatusError(const QString& statusLine, int status, QByteArray body);
    int status() const { return m_status; }
    const QByteArray& body() const { return m_body; }

private:
    int m_status;
    QByteArray m_body;
};

// A setting the user has to fill in or correct. The command line exits with 2.
class SettingsError : public Error
{
public:
    using Error::Error;
};

// The text the default error report shows for an error message: a full stop is
// appended when the last character's code is above that of ".", unless the
// message already ends with a full-width "。", "！" or "？".
QString errorReportText(const QString& message);

} // namespace quillory
