#pragma once

// Reading the fields of the services' JSON replies.

#include "net/jsonreply.h"

#include <QStringList>

namespace quillory {

// Parses a reply that must be a JSON object; what names it in the error.
JsonDocument parseObject(const QString& text, const QString& what);

// "name = value，name = value" for those of the root object's members that
// exist: the service's own words for what went wrong, control characters made
// visible. Empty when none does.
QString describeMembers(const JsonDocument& reply, const QStringList& names);

// A reply lacked what the operation needs; names the service's error fields.
QString missingMemberMessage(const JsonDocument& reply, const QString& wanted,
                             const QStringList& errorFields);

// The member's value as the text the operations use: a string's own value,
// anything else as its JSON text.
QString memberValue(const JsonDocument& reply, JsonDocument::NodeId node);

} // namespace quillory
