#pragma once

#include "error.h"
#include "result.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace quillory {

struct RecognitionContext;

// A failure an engine expects (a refused post, missing language data, a
// picture without text): shown after the engine's own prefix, the text area
// unchanged.
class OcrFailure : public Error
{
public:
    using Error::Error;
};

// A picture in the form an engine takes it: encoded bytes or the upright image.
struct OcrInput
{
    QByteArray encoded;
    QImage image;
};

// Something that turns a picture into lines of text.
class OcrEngine
{
public:
    virtual ~OcrEngine() = default;

    // As results name the engine: "local", "cloud", ...
    virtual QString name() const = 0;

    // The message box prefix of an OcrFailure.
    virtual QString failurePrefix() const = 0;

    // The picture file (read from path) in the form the engine takes. Throws
    // Error when the engine cannot take it.
    virtual OcrInput prepare(const QByteArray& file, const QString& path) const = 0;

    // A picture already decoded and upright (a document's page) in the form
    // the engine takes; by default written as PNG and taken as a file.
    virtual OcrInput prepareImage(QImage image) const
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return prepare(png, {});
    }

    // The recognised lines in reading order, with their places in the upright
    // picture and their confidence where the engine gives them. Throws
    // OcrFailure for the failures above, Cancelled once context.stop is
    // requested, and any other Error for the default error report.
    virtual QList<ResultLine> recognize(OcrInput input, RecognitionContext& context) = 0;

    // The page's text: with keepLines one line per line, else the lines
    // joined by one blank.
    virtual QString pageText(const QList<ResultLine>& lines, bool keepLines) const
    {
        QStringList texts;
        for (const ResultLine& line : lines)
            texts << line.text;
        return texts.join(keepLines ? u'\n' : u' ');
    }
};

} // namespace quillory
