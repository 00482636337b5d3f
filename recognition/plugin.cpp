#include "assembly.h"

#include <QObject>

namespace quillory {

// The recognitions as the plugin the program loads on first use: its instance
// makes them. Its metadata carries a digest of the shared core's headers,
// which the program compares with its own before any of this code runs.
class RecognitionsPlugin : public QObject, public RecognitionsFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_RECOGNITIONS_IID FILE "plugin.json")
    Q_INTERFACES(quillory::RecognitionsFactory)

public:
    std::unique_ptr<Recognitions> create() override { return makeRecognitions(); }
};

} // namespace quillory

#include "plugin.moc"
