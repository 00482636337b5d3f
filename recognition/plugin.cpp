#include "inprocess.h"

#include <QObject>

namespace quillory {

// The recognitions as the plugin the program loads on first use. Its metadata
// carries a digest of the shared core's headers, which the program compares
// with its own before any of this code runs.
class RecognitionsPlugin : public QObject, public Recognitions
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLORY_RECOGNITIONS_IID FILE "plugin.json")
    Q_INTERFACES(quillory::Recognitions)

public:
    std::unique_ptr<RecognitionSession> newSession(const Settings& settings) override
    {
        return m_recognitions->newSession(settings);
    }
    bool keyringAvailable() override { return m_recognitions->keyringAvailable(); }
    QString keyringRead(const QString& name, std::stop_token stop) override
    {
        return m_recognitions->keyringRead(name, std::move(stop));
    }
    void keyringWrite(const QString& name, const QString& value) override
    {
        m_recognitions->keyringWrite(name, value);
    }
    void keyringRemove(const QString& name) override { m_recognitions->keyringRemove(name); }
    SpeechKeyCheck checkSpeechKeys(const Settings& settings, std::stop_token stop) override
    {
        return m_recognitions->checkSpeechKeys(settings, std::move(stop));
    }
    QList<SoundSource> soundSources() override { return m_recognitions->soundSources(); }

private:
    std::unique_ptr<Recognitions> m_recognitions = makeRecognitions();
};

} // namespace quillory

#include "plugin.moc"
