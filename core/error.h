#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <exception>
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
// received (control characters made visible), followed by the service's own
// error members when the body is a JSON object that has them; the body is kept
// for whoever wants to look closer.
class HttpStatusError : public Error
{
public:
    HttpStatusError(const QString& statusLine, QByteArray body);
    const QByteArray& body() const { return m_body; }

private:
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
// message already ends with a full-width "。", "！" or "？"; "。" when the
// message holds Chinese, else ".".
QString errorReportText(const QString& message);

// The text a failure shows: an Error's message, "内存不足。" for an exhausted
// memory, what() of any other exception, "未知错误" for anything else. The
// window and the command line report through this one mapping.
QString errorText(const std::exception_ptr& error);

// Server text as it may be shown or printed: every control character (C0, DEL
// and C1, line breaks included) becomes U+FFFD, so a reply cannot drive the
// terminal or reshape a message.
QString visibleText(QStringView text);

} // namespace quillory
