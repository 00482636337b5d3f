#include "error.h"

namespace quillory {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message)
{
}

HttpStatusError::HttpStatusError(const QString& statusLine, int status, QByteArray body)
    : Error(statusLine), m_status(status), m_body(std::move(body))
{
}

QString errorReportText(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    // A sentence already ended by a full-width mark takes no second full stop.
    if (message.back() == u'。' || message.back() == u'！' || message.back() == u'？')
        return message;
    return message + u'.';
}

} // namespace quillory
