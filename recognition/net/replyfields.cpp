/*
 * Turns the services' JSON replies into values and error text. parseObject accepts only an object
 * and prefixes the caller's label to parse errors, while describeMembers and missingMemberMessage
 * build messages from whichever listed error members the reply has.
 */
#include "net/replyfields.h"

#include "error.h"

namespace quillory {

JsonDocument parseObject(const QString& text, const QString& what)
{
    JsonDocument doc;
    try {
        doc = JsonDocument::parse(text);
    } catch (const Error& error) {
        // The label is joined to the parser's message with nothing between them.
        throw Error(what + error.message());
    }
    if (!doc.isObject())
        throw Error(QStringLiteral("%1不是 JSON 对象。").arg(what));
    return doc;
}

QString describeMembers(const JsonDocument& reply, const QStringList& names)
{
    QStringList parts;
    for (const QString& name : names) {
        const JsonDocument::NodeId node = reply.member(name);
        // Names absent from the root object are skipped, leaving no empty "name = " part.
        if (node != JsonDocument::kNone)
            parts << name + QStringLiteral(" = ") + visibleText(reply.plainText(node));
    }
    return parts.join(QStringLiteral("，"));
}

QString missingMemberMessage(const JsonDocument& reply, const QString& wanted,
                             const QStringList& errorFields)
{
    QString message = QStringLiteral("服务器的回复中没有 %1").arg(wanted);
    const QString described = describeMembers(reply, errorFields);
    // Parentheses are added only when at least one error field exists.
    if (!described.isEmpty())
        message += QStringLiteral("（") + described + QStringLiteral("）");
    return message + u'。';
}

QString memberValue(const JsonDocument& reply, JsonDocument::NodeId node)
{
    // A string's own value, so no JSON quotes; other kinds come from textForm.
    return reply.kind(node) == JsonDocument::Kind::String ? reply.plainText(node)
                                                          : reply.textForm(node);
}

} // namespace quillory
