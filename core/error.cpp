#include "error.h"

#include <algorithm>
#include <new>

namespace quillory {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message)
{
}

HttpStatusError::HttpStatusError(const QString& statusLine, QByteArray body)
    : Error(statusLine), m_body(std::move(body))
{
}

QString errorReportText(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    // A sentence already ended by a full-width mark takes no second full stop.
    if (message.back() == u'。' || message.back() == u'！' || message.back() == u'？')
        return message;
    // A Chinese sentence ends with a Chinese full stop, whatever words it quotes last.
    const bool chinese = std::any_of(message.begin(), message.end(),
                                     [](QChar c) { return c.script() == QChar::Script_Han; });
    return message + (chinese ? u'。' : u'.');
}

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("内存不足。");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

QString visibleText(QStringView text)
{
    QString visible = text.toString();
    for (QChar& c : visible) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            c = QChar::ReplacementCharacter;
    }
    return visible;
}

} // namespace quillory
