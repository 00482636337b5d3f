// Times the OCR reply text routines on synthetic compact replies of 1, 10 and
// 100 million characters, next to the cut-and-copy loop they replace.

#include "error.h"
#include "picture/cloud/cloudreply.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <map>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMillion = 1'000'000;

// The old way: cut the text after each marker, take the word up to the next
// quote and search again in the copy. Every cut copies the rest of the text.
QString referenceExtract(const QString& reply)
{
    const QString marker = u"words\""_s;
    QString rest = reply;
    qsizetype at = rest.indexOf(marker);
    if (at < 0)
        throw quillory::Error(quillory::kNoWordsMessage);
    QString words;
    bool first = true;
    while (at >= 0) {
        rest = rest.mid(at + 8);
        const qsizetype end = rest.indexOf(u'"');
        const QString word = end >= 0 ? rest.left(end) : QString();
        if (!first)
            words += u' ';
        words += word;
        first = false;
        at = rest.indexOf(marker);
    }
    return words;
}

struct Reply
{
    QString text;
    qsizetype words = 0;
};

// A reply of the OCR service's form with about `chars` characters and ~50
// characters per item. With `escaped`, the Chinese characters are written as
// \uXXXX as the service sends them.
const Reply& syntheticReply(qsizetype chars, bool escaped)
{
    static std::map<std::pair<qsizetype, bool>, Reply> cache;
    Reply& reply = cache[{chars, escaped}];
    if (!reply.text.isEmpty())
        return reply;

    const QString chinese = escaped ? uR"(\u8bc6\u522b\u7ed3\u679c)"_s : u"识别结果"_s;
    const QString fillers[] = {
        u"the quick brown fox jumps over"_s, u"Total: 42.50 EUR, paid in cash"_s,
        u"Quillory reads this line well"_s, u"第三页 "_s + chinese + u" 北京市"_s};
    QString items;
    items.reserve(chars + 64);
    while (items.size() < chars) {
        if (reply.words > 0)
            items += u',';
        items += u"{\"words\":\"Line "_s + QString::number(reply.words) + u' ' +
                 fillers[reply.words % 4] + u"\"}"_s;
        ++reply.words;
    }
    reply.text = u"{\"log_id\":1783204965723140285,\"words_result_num\":"_s +
                 QString::number(reply.words) + u",\"words_result\":["_s + items + u"]}"_s;
    return reply;
}

void setCounters(benchmark::State& state, const Reply& reply)
{
    state.SetItemsProcessed(state.iterations() * reply.text.size());
    state.counters["chars"] = double(reply.text.size());
    state.counters["words"] = double(reply.words);
}

void BM_OcrWords(benchmark::State& state)
{
    const Reply& reply = syntheticReply(state.range(0) * kMillion, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(quillory::ocrWordLines(reply.text).join(u' '));
    setCounters(state, reply);
}

void BM_ReferenceExtract(benchmark::State& state)
{
    const Reply& reply = syntheticReply(state.range(0) * kMillion, false);
    const QString ours = quillory::ocrWordLines(reply.text).join(u' ');
    QString reference;
    for (auto _ : state) {
        reference = referenceExtract(reply.text);
        benchmark::DoNotOptimize(reference);
    }
    if (reference != ours)
        state.SkipWithError("the OCR words and the reference loop disagree");
    setCounters(state, reply);
}

void BM_decodeUnicodeEscapes(benchmark::State& state)
{
    const Reply& reply = syntheticReply(state.range(0) * kMillion, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(quillory::decodeUnicodeEscapes(reply.text));
    setCounters(state, reply);
}

} // namespace

// Sizes in millions of characters (UTF-16 code units; the replies are mostly ASCII).
BENCHMARK(BM_OcrWords)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
// Quadratic: 100 million characters would take hours.
BENCHMARK(BM_ReferenceExtract)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decodeUnicodeEscapes)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
