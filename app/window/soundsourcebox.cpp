#include "window/soundsourcebox.h"

#include "error.h"
#include "recognitions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <thread>

namespace quillory {

namespace {

void addSource(QComboBox* box, const QString& label, const QString& name, const QString& tip)
{
    box->addItem(label, name);
    box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
}

void offer(QComboBox* box, const QList<SoundSource>& sources, const QString& problem)
{
    // Adding items would replace what the box shows; it keeps the setting's value.
    const QString shown = box->currentText();
    const QSignalBlocker blocker(box);
    const auto system = std::find_if(sources.begin(), sources.end(), [](const SoundSource& source) {
        return source.isSystemSound;
    });
    if (system != sources.end())
        addSource(box, kSystemSoundLabel, kSystemSoundDevice,
                  QStringLiteral("%1（%2）").arg(system->description, system->name));
    for (const SoundSource& source : sources) {
        // A monitor goes by the output it plays; the rest by the server's name.
        if (source.isMonitor) {
            addSource(box, source.description, source.name, source.name);
            continue;
        }
        QString tip = source.description;
        if (source.isDefault)
            tip += QStringLiteral("（默认）");
        addSource(box, source.name, source.name, tip);
    }
    // No entry is current, so that choosing any one is seen.
    box->setCurrentIndex(-1);
    box->setEditText(shown);
    if (!problem.isEmpty())
        box->setToolTip(box->toolTip() + u'\n' + problem);
}

} // namespace

QComboBox* makeSoundSourceBox(Recognitions& recognitions, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->lineEdit()->setPlaceholderText(QStringLiteral("留空：默认的麦克风"));
    // What is chosen is stored by its name, whatever the list calls it.
    const auto showName = [box](int index) {
        if (index >= 0)
            box->setEditText(box->itemData(index).toString());
    };
    QObject::connect(box, &QComboBox::currentIndexChanged, box, showName);
    QObject::connect(box, &QComboBox::activated, box, showName);
    QPointer<QComboBox> guard(box);
    std::thread([&recognitions, guard] {
        QList<SoundSource> sources;
        QString problem;
        try {
            sources = recognitions.soundSources();
        } catch (...) {
            problem = errorText(std::current_exception());
        }
        // The box may be gone by now: it is looked for on the UI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, sources, problem] {
                if (guard)
                    offer(guard, sources, problem);
            },
            Qt::QueuedConnection);
    }).detach();
    return box;
}

} // namespace quillory
