#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// A parsed JSON reply, kept flat so that neither parsing, rendering nor
// destroying a deeply nested document recurses. Numbers keep the text they
// were written with.
class JsonDocument
{
public:
    enum class Kind { Null, False, True, Number, String, Array, Object };
    using NodeId = int;
    static constexpr NodeId kNone = -1;

    // Throws Error when the text is not one JSON value; the message reads on
    // after the name of what was parsed ("…不是有效的 JSON：…").
    static JsonDocument parse(const QString& text);

    NodeId root() const { return 0; }
    Kind kind(NodeId node) const { return m_nodes[node].kind; }
    bool isObject() const { return kind(root()) == Kind::Object; }

    // The first member of the root object with exactly this name, or kNone.
    NodeId member(const QString& name) const;
    // Every member with exactly this name, in objects at any depth, in the
    // order they appear in the text.
    std::vector<NodeId> membersNamed(const QString& name) const;
    // The member named name of the object that holds the member node, or kNone.
    NodeId siblingMember(NodeId node, const QString& name) const;
    // The member named name of an object node, or kNone.
    NodeId memberOf(NodeId object, const QString& name) const;

    // The value as text: "\"" escaped in strings, arrays and objects written
    // compactly, numbers as written, non-ASCII unescaped.
    QString textForm(NodeId node) const;
    // The same text without JSON's own quotes and brackets: strings as their
    // exact values, array elements joined by ",", objects as {name:value,...}.
    QString plainText(NodeId node) const;

private:
    // Text lives in one pool; a node keeps where its pieces are.
    struct Slice
    {
        quint32 offset = 0;
        quint32 length = 0;
    };
    struct Node
    {
        Kind kind = Kind::Null;
        Slice text; // string value or number as written
        Slice name; // member name, for members of an object
        bool member = false;
        NodeId firstChild = kNone;
        NodeId lastChild = kNone;
        NodeId nextSibling = kNone;
    };
    friend class JsonBuilder;

    std::string_view view(Slice slice) const
    {
        return {m_pool.data() + slice.offset, slice.length};
    }
    QString render(NodeId node, bool plain) const;

    std::vector<Node> m_nodes;
    std::string m_pool;
};

} // namespace quillory
