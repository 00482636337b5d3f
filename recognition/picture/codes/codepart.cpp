/*
 * Asks part for the code-reading part under the name "codes".
 */
#include "picture/codes/codepart.h"

#include "partloader.h"

namespace quillory {

CodePart& codePart()
{
    return part<CodePart>(QStringLiteral("codes"));
}

} // namespace quillory
