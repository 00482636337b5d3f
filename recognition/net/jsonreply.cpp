/*
 * Turns reply text into JsonDocument's flat node list and answers queries over it. parse first
 * hides numbers too large for a double, then runs the reader iteratively with numbers as raw text,
 * and JsonBuilder appends one node per value to m_nodes while copying names and texts into m_pool.
 * Each node links to its first child, last child and next sibling, so the lookups walk these links
 * or scan the node array. render writes a subtree with an explicit stack instead of recursion.
 */
#include "net/jsonreply.h"

#include "error.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <map>
#include <string>

namespace quillory {

namespace {

// The reader's reasons in the user's language, its own words kept after them.
QString parseErrorText(rapidjson::ParseErrorCode code)
{
    // Several reader codes share one reason, and any code not listed falls to the general syntax
    // reason.
    QString reason;
    switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
        reason = QStringLiteral("内容为空");
        break;
    case rapidjson::kParseErrorDocumentRootNotSingular:
        reason = QStringLiteral("值之后还有多余的内容");
        break;
    case rapidjson::kParseErrorValueInvalid:
        reason = QStringLiteral("无效的值");
        break;
    case rapidjson::kParseErrorObjectMissName:
        reason = QStringLiteral("对象成员缺少名称");
        break;
    case rapidjson::kParseErrorObjectMissColon:
        reason = QStringLiteral("对象成员名称后缺少冒号");
        break;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        reason = QStringLiteral("对象成员后缺少逗号或 }");
        break;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        reason = QStringLiteral("数组元素后缺少逗号或 ]");
        break;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid:
        reason = QStringLiteral("字符串中有无效的转义");
        break;
    case rapidjson::kParseErrorStringMissQuotationMark:
        reason = QStringLiteral("字符串缺少结尾的引号");
        break;
    case rapidjson::kParseErrorStringInvalidEncoding:
        reason = QStringLiteral("不是有效的 UTF-8");
        break;
    case rapidjson::kParseErrorNumberTooBig:
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
        reason = QStringLiteral("无效的数字");
        break;
    default:
        reason = QStringLiteral("语法错误");
        break;
    }
    // The result is the local reason followed by the reader's own English words in full-width
    // parentheses.
    return QStringLiteral("%1（%2）")
        .arg(reason, QString::fromUtf8(rapidjson::GetParseError_En(code)));
}

// ASCII digits only, with no locale involved, matching JSON's grammar.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The reader refuses numbers beyond a double's range even though only their
// text is kept. Each such number is handed to it as "0" padded with blanks (so
// that offsets stay) and its text is put back by order: numbers counted from 0.
std::map<int, std::string> tameHugeNumbers(QByteArray& utf8)
{
    // Keyed by the ordinal of each number token outside strings, which must match the order in
    // which the reader reports RawNumber.
    std::map<int, std::string> originals;
    const qsizetype size = utf8.size();
    int ordinal = 0;
    bool inString = false;
    for (qsizetype i = 0; i < size;) {
        const char c = utf8[i];
        if (inString) {
            if (c == '"')
                inString = false;
            // A backslash skips the next byte, so an escaped quote does not end the string.
            i += c == '\\' ? 2 : 1;
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
            continue;
        }
        if (c != '-' && !isDigit(c)) {
            ++i;
            continue;
        }
        qsizetype end = c == '-' ? i + 1 : i;
        const qsizetype integerStart = end;
        while (end < size && isDigit(utf8[end]))
            ++end;
        // Scale starts as the count of integer digits; fraction digits do not add to it. For
        // example, "123.45e-2" gives 3 - 2 = 1 and is left alone.
        qint64 scale = end - integerStart;
        if (end < size && utf8[end] == '.')
            for (++end; end < size && isDigit(utf8[end]);)
                ++end;
        if (end < size && (utf8[end] == 'e' || utf8[end] == 'E')) {
            ++end;
            bool negative = false;
            if (end < size && (utf8[end] == '+' || utf8[end] == '-'))
                negative = utf8[end++] == '-';
            qint64 exponent = 0;
            for (; end < size && isDigit(utf8[end]); ++end)
                exponent = qMin<qint64>(exponent * 10 + (utf8[end] - '0'), 1000000);
            scale += negative ? -exponent : exponent;
        }
        // For example, "1e400" gives scale 1 + 400 = 401, so it is stored and becomes "0" followed
        // by four blanks, the same five bytes. A leading '-' is overwritten too, but the stored
        // text keeps it.
        if (scale > 300) {
            originals[ordinal] = std::string(utf8.constData() + i, size_t(end - i));
            utf8[i] = '0';
            for (qsizetype j = i + 1; j < end; ++j)
                utf8[j] = ' ';
        }
        ++ordinal;
        i = end;
    }
    return originals;
}

} // namespace

// Builds the flat node list from the reader's events; the reader itself runs
// iteratively, so nesting depth costs heap, never stack.
class JsonBuilder
{
public:
    // Both references must outlive the parse; in parse they are locals that outlive the reader.
    JsonBuilder(JsonDocument& doc, const std::map<int, std::string>& hugeNumbers)
        : m_doc(doc), m_hugeNumbers(hugeNumbers)
    {
    }

    bool Null() { return add(JsonDocument::Kind::Null); }
    bool Bool(bool b) { return add(b ? JsonDocument::Kind::True : JsonDocument::Kind::False); }
    // With numbers read as strings these are never called; returning false would make the reader
    // fail.
    bool Int(int) { return false; } // numbers arrive as RawNumber
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    // m_numbers counts every number, so a replaced number gets its original text back, not the
    // padded "0".
    bool RawNumber(const char* str, rapidjson::SizeType length, bool)
    {
        const auto huge = m_hugeNumbers.find(m_numbers++);
        if (huge != m_hugeNumbers.end())
            return add(JsonDocument::Kind::Number, huge->second.data(),
                       rapidjson::SizeType(huge->second.size()));
        return add(JsonDocument::Kind::Number, str, length);
    }
    bool String(const char* str, rapidjson::SizeType length, bool)
    {
        return add(JsonDocument::Kind::String, str, length);
    }
    bool StartObject() { return open(JsonDocument::Kind::Object); }
    bool Key(const char* str, rapidjson::SizeType length, bool)
    {
        // The name waits in m_pendingName until add attaches it to the value that follows.
        m_pendingName = store(str, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonDocument::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    JsonDocument::Slice store(const char* str, rapidjson::SizeType length)
    {
        // The offset is the pool size before appending, so earlier slices stay valid as the pool
        // grows.
        JsonDocument::Slice slice{quint32(m_doc.m_pool.size()), length};
        m_doc.m_pool.append(str, length);
        return slice;
    }

    bool add(JsonDocument::Kind kind, const char* str = nullptr, rapidjson::SizeType length = 0)
    {
        // The new node's id is its index once pushed.
        const auto id = JsonDocument::NodeId(m_doc.m_nodes.size());
        JsonDocument::Node node;
        node.kind = kind;
        if (str)
            node.text = store(str, length);
        // The parent is taken by reference; it is used before push_back, since a reallocation
        // would leave the reference dangling.
        if (!m_open.empty()) {
            JsonDocument::Node& parent = m_doc.m_nodes[m_open.back()];
            if (parent.kind == JsonDocument::Kind::Object) {
                node.name = m_pendingName;
                node.member = true;
            }
            // Keeping lastChild makes each append constant time instead of walking the sibling
            // chain.
            if (parent.lastChild == JsonDocument::kNone)
                parent.firstChild = id;
            else
                m_doc.m_nodes[parent.lastChild].nextSibling = id;
            parent.lastChild = id;
        }
        m_doc.m_nodes.push_back(node);
        return true;
    }
    bool open(JsonDocument::Kind kind)
    {
        // A container is added as a value of its parent first, then becomes the parent of whatever
        // follows until its end event.
        add(kind);
        m_open.push_back(JsonDocument::NodeId(m_doc.m_nodes.size() - 1));
        return true;
    }
    bool close()
    {
        // The reader only reports balanced start and end events, so the stack is never empty here.
        m_open.pop_back();
        return true;
    }

    JsonDocument& m_doc;
    const std::map<int, std::string>& m_hugeNumbers;
    int m_numbers = 0;
    std::vector<JsonDocument::NodeId> m_open;
    JsonDocument::Slice m_pendingName;
};

JsonDocument JsonDocument::parse(const QString& text)
{
    // A raw NUL is never valid JSON, but the reader would take it for the end.
    if (text.contains(QChar(0)))
        throw Error(QStringLiteral("不是有效的 JSON：含有空字符。"));

    // A mutable copy, because tameHugeNumbers rewrites huge numbers in place.
    QByteArray utf8 = text.toUtf8();
    const std::map<int, std::string> hugeNumbers = tameHugeNumbers(utf8);
    JsonDocument doc;
    JsonBuilder builder(doc, hugeNumbers);
    rapidjson::MemoryStream stream(utf8.constData(), size_t(utf8.size()));
    rapidjson::Reader reader;
    // Iterative parsing avoids recursion on deep nesting; raw numbers keep their text; encoding
    // validation rejects bad UTF-8 instead of copying it into the pool.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                     rapidjson::kParseValidateEncodingFlag>(stream, builder);
    // Offset counts UTF-8 bytes, and padding keeps it true for the original text. On success the
    // first value added is node 0, the root.
    if (result.IsError())
        throw Error(QStringLiteral("不是有效的 JSON：第 %1 字节处%2")
                        .arg(result.Offset())
                        .arg(parseErrorText(result.Code())));
    return doc;
}

JsonDocument::NodeId JsonDocument::member(const QString& name) const
{
    // kNone when the root is not an object.
    return memberOf(root(), name);
}

JsonDocument::NodeId JsonDocument::memberOf(NodeId object, const QString& name) const
{
    // The range check lets kNone or any stray id come back as kNone instead of indexing out of
    // bounds.
    if (object < 0 || object >= NodeId(m_nodes.size()) || kind(object) != Kind::Object)
        return kNone;
    const QByteArray wanted = name.toUtf8();
    // A linear walk of the children; with duplicate names the first in text order wins.
    for (NodeId child = m_nodes[object].firstChild; child != kNone;
         child = m_nodes[child].nextSibling) {
        if (view(m_nodes[child].name) == std::string_view(wanted.constData(), wanted.size()))
            return child;
    }
    return kNone;
}

JsonDocument::NodeId JsonDocument::siblingMember(NodeId node, const QString& name) const
{
    // A node's object starts before it in the text.
    for (NodeId object = node - 1; object >= 0; --object) {
        if (kind(object) != Kind::Object)
            continue;
        for (NodeId child = m_nodes[object].firstChild; child != kNone;
             child = m_nodes[child].nextSibling)
            if (child == node)
                return memberOf(object, name);
    }
    return kNone;
}

std::vector<JsonDocument::NodeId> JsonDocument::membersNamed(const QString& name) const
{
    // Nodes are stored in the order their values start in the text.
    const QByteArray wanted = name.toUtf8();
    const std::string_view key(wanted.constData(), size_t(wanted.size()));
    std::vector<NodeId> found;
    // The member flag leaves out array elements and the root, whose name slice is empty.
    for (NodeId node = 0; node < NodeId(m_nodes.size()); ++node)
        if (m_nodes[node].member && view(m_nodes[node].name) == key)
            found.push_back(node);
    return found;
}

QString JsonDocument::textForm(NodeId node) const
{
    return render(node, false);
}

QString JsonDocument::plainText(NodeId node) const
{
    return render(node, true);
}

QString JsonDocument::render(NodeId start, bool plain) const
{
    std::string out;
    // Only '"' gets a backslash; other bytes are written as stored in the pool.
    auto writeString = [&](std::string_view value) {
        if (plain) {
            out.append(value);
            return;
        }
        out.push_back('"');
        for (char c : value) {
            if (c == '"')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    };

    // Each entry is a node still to be written (after a comma when it follows
    // a sibling), or the closing bracket of a container whose children are done.
    struct Step
    {
        NodeId node;
        bool closing = false;
        bool member = false; // written with its name
        bool comma = false;
    };
    // Stack order writes a container's subtree before its closing step. For [1,2], popping 0
    // writes '[' and pushes close(0) then child 1; child 1 pushes sibling 2 with a comma, then
    // writes "1". Node 2 then writes ",2", and close writes ']', giving "[1,2]", or "1,2" in plain
    // form.
    std::vector<Step> todo{{start}};
    while (!todo.empty()) {
        const Step step = todo.back();
        todo.pop_back();
        const Node& n = m_nodes[step.node];
        if (step.closing) {
            // Plain form keeps an object's braces but drops an array's brackets.
            if (n.kind == Kind::Object)
                out.push_back('}');
            else if (!plain)
                out.push_back(']');
            continue;
        }
        if (step.comma)
            out.push_back(',');
        if (step.member) {
            writeString(view(n.name));
            out.push_back(':');
        }
        // The next sibling goes below this node's own work on the stack.
        if (step.node != start && n.nextSibling != kNone)
            todo.push_back({n.nextSibling, false, step.member, true});
        switch (n.kind) {
        case Kind::Null:
            out.append("null");
            break;
        case Kind::False:
            out.append("false");
            break;
        case Kind::True:
            out.append("true");
            break;
        case Kind::Number:
            out.append(view(n.text));
            break;
        case Kind::String:
            writeString(view(n.text));
            break;
        case Kind::Array:
        case Kind::Object:
            const bool isObject = n.kind == Kind::Object;
            if (isObject)
                out.push_back('{');
            else if (!plain)
                out.push_back('[');
            todo.push_back({step.node, true});
            if (n.firstChild != kNone)
                todo.push_back({n.firstChild, false, isObject, false});
            break;
        }
    }
    // The pool holds only validated UTF-8, so the bytes convert as they are.
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

} // namespace quillory
