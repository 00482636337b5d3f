/*
 * Makes readCodes loadable as a Qt plugin offering the CodePart interface; each call goes straight
 * through to it.
 */
#include "picture/codes/codepart.h"
#include "picture/codes/codereader.h"

#include <QObject>

namespace quillory {

// The part that holds zxing-cpp.
class CodePlugin : public QObject, public CodePart
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_CODE_PART_IID FILE "part.json")
    Q_INTERFACES(quillory::CodePart)

public:
    QList<ResultBlock> readCodes(const QImage& picture, const std::stop_token& stop) override
    {
        // Qualified, so the call reaches the free function rather than this member of the same
        // name.
        return quillory::readCodes(picture, stop);
    }
};

} // namespace quillory

#include "codeplugin.moc"
