// Feeds arbitrary bytes to the reply text routines and the JSON text form: as
// UTF-16 code units (unpaired surrogates and NULs included) and as UTF-8 text.

#include "error.h"
#include "net/jsonreply.h"
#include "picture/cloud/cloudreply.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Beyond not crashing: decoding only shrinks and needs a "\u" to change
// anything; the words are cut from the reply, so never outnumber its characters.
void runOcrText(const QString& text)
{
    const QString decoded = quillory::decodeUnicodeEscapes(text);
    check(decoded.size() <= text.size());
    if (!text.contains(u"\\u"_s))
        check(decoded == text);
    for (const QString& reply : {text, decoded}) {
        try {
            const QString words = quillory::ocrWordLines(reply).join(u' ');
            check(words.size() <= reply.size());
        } catch (const quillory::Error& e) {
            check(e.message() == quillory::kNoWordsMessage);
        }
    }
    // Through the JSON reader or the literal cut: either way the words come
    // from the reply and their joined form is the lines joined.
    try {
        const QStringList lines = quillory::ocrWordLines(text);
        check(!lines.isEmpty());
        check(lines.join(u' ').size() <= text.size());
    } catch (const quillory::Error& e) {
        check(e.message() == quillory::kNoWordsMessage);
    }
}

void runJson(const QString& text)
{
    try {
        const quillory::JsonDocument doc = quillory::JsonDocument::parse(text);
        doc.textForm(doc.root());
        doc.plainText(doc.root());
        if (doc.isObject()) {
            const quillory::JsonDocument::NodeId result = doc.member(u"result"_s);
            if (result != quillory::JsonDocument::kNone) {
                doc.textForm(result);
                doc.plainText(result);
            }
        }
    } catch (const quillory::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString utf16(qsizetype(size / 2), Qt::Uninitialized);
    if (size >= 2)
        std::memcpy(utf16.data(), data, size / 2 * 2);
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const QString& text : {utf16, utf8}) {
        runOcrText(text);
        runJson(text);
    }
    return 0;
}
