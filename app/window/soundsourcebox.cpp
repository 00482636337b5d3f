#include "window/soundsourcebox.h"

#include "error.h"
#include "recognitions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>

#include <thread>

namespace quillory {

namespace {

void offer(QComboBox* box, const QList<SoundSource>& sources, const QString& problem)
{
    // Adding items would replace what the box shows; it keeps the setting's value.
    const QString shown = box->currentText();
    const QSignalBlocker blocker(box);
    for (const SoundSource& source : sources) {
        box->addItem(source.name, source.name);
        QString tip = source.description;
        if (source.isDefault)
            tip += QStringLiteral("（默认）");
        box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
    }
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
