#include "picture/pagereading.h"

#include "cancel.h"
#include "picture/codes/codepart.h"
#include "picture/layout/pagelayout.h"

#include <QStringList>

namespace quillory {

namespace {

LayoutMode layoutMode(PictureLayout layout, bool keepLines)
{
    switch (layout) {
    case PictureLayout::Auto:
        return keepLines ? LayoutMode::Lines : LayoutMode::Paragraphs;
    case PictureLayout::Paragraphs:
        return LayoutMode::Paragraphs;
    case PictureLayout::Lines:
        return LayoutMode::Lines;
    case PictureLayout::Joined:
        return LayoutMode::Joined;
    }
    return LayoutMode::Paragraphs;
}

bool allPlaced(const QList<ResultLine>& lines)
{
    return std::all_of(lines.begin(), lines.end(),
                       [](const ResultLine& line) { return line.box.has_value(); });
}

// The service's words as they come, a blank or a line break between them,
// and after them the codes, a line each.
QString serviceWordsText(const QList<ResultLine>& lines, const QList<ResultBlock>& codes,
                         bool keepLines)
{
    QStringList words;
    for (const ResultLine& line : lines)
        words << line.text;
    QString text = words.join(keepLines ? u'\n' : u' ');
    for (const ResultBlock& code : codes)
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + code.text;
    return text;
}

} // namespace

void rethrowAsTold(const OcrEngine& engine, const QString& where)
{
    try {
        throw;
    } catch (const NoWordsFound&) {
        throw NoWords(engine.failurePrefix() + where + kNoWordsMessage);
    } catch (const OcrFailure& failure) {
        throw Failure(engine.failurePrefix() + where + failure.message());
    }
}

ResultPage readPage(OcrEngine& engine, const OcrContext& context, OcrInput input,
                    const QImage& upright, QSize size)
{
    const PictureOptions picture = context.settings.picture();
    // The codes first, on the picture the person sees: the engine may take
    // the picture's pixels for its own.
    QList<ResultBlock> codes;
    if (picture.codes && !upright.isNull())
        codes = codePart().readCodes(upright, context.stop);
    throwIfCancelled(context.stop);

    QList<ResultLine> lines;
    try {
        lines = engine.recognize(std::move(input), context);
    } catch (const NoWordsFound&) {
        if (codes.isEmpty())
            throw;
    }
    for (ResultLine& line : lines)
        line.text.remove(u'\f'); // pages are set apart by form feeds, never lines

    ResultPage page;
    page.size = size;
    const bool cloud = engine.name() == QLatin1String("cloud");
    const bool asServiceGives =
        cloud && (picture.layout == PictureLayout::Auto || picture.layout == PictureLayout::Joined);
    if (asServiceGives || (cloud && !allPlaced(lines))) {
        // Words without places cannot be laid out: the service's order, a
        // word a line unless they are joined as it gives them.
        const bool oneLine =
            asServiceGives && !(picture.layout == PictureLayout::Auto && picture.keepLines);
        page.text = serviceWordsText(lines, codes, !oneLine);
        page.lines = lines;
        page.blocks = codes;
        return page;
    }
    // A picture the engine read upside down is laid out turned the right way
    // up, its lines' places being there; its codes with it.
    QImage layoutPicture = upright;
    if (engine.readTurned()) {
        layoutPicture = upright.mirrored(true, true);
        for (ResultBlock& code : codes)
            code.box = turnedBox(code.box, upright.size());
    }
    PageLayout laidOut = layoutPage(lines, size, layoutMode(picture.layout, picture.keepLines),
                                    layoutPicture, codes);
    page.lines = std::move(laidOut.lines);
    page.blocks = std::move(laidOut.blocks);
    page.text = std::move(laidOut.text);
    return page;
}

} // namespace quillory
