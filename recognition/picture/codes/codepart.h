#pragma once

#include "result.h"

#include <QImage>
#include <QList>
#include <QtPlugin>
#include <stop_token>

namespace quillory {

// What the part that holds zxing-cpp is: it reads QR codes and barcodes
// (see readCodes).
class CodePart
{
public:
    virtual ~CodePart() = default;
    virtual QList<ResultBlock> readCodes(const QImage& picture, const std::stop_token& stop) = 0;
};

// The part, loaded the first time a picture is searched for codes. Throws
// Error when it cannot be had.
CodePart& codePart();

} // namespace quillory

#define QUILLORY_CODE_PART_IID "org.quillory.CodePart"
Q_DECLARE_INTERFACE(quillory::CodePart, QUILLORY_CODE_PART_IID)
