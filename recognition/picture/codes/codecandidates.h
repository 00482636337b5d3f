#pragma once

#include "picture/codes/luminance.h"

#include <QList>
#include <QRect>

namespace quillory::codes {

// Places of a grey picture that may hold a two-dimensional code, most
// code-like first: compact patches of sharp contrast, set apart from their
// surroundings, about as much dark as light (a code's modules are), never
// much longer than wide. Lines of text rarely pass, bold headings sometimes
// do: the reader tries them and moves on. Each is the tight box of the patch's
// dark pixels; none has a side under minSide pixels.
QList<QRect> codeCandidates(const GreyView& grey, int minSide);

} // namespace quillory::codes
