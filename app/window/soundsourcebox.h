#pragma once

class QComboBox;
class QWidget;

namespace quillory {

class Recognitions;

// An editable box for a sound source's name that offers the sound server's
// sources once they are known: they are asked for on a thread of their own,
// so no dialog waits for a server that is slow or missing (the box's tooltip
// then says why the list is empty). recognitions must outlive the question.
QComboBox* makeSoundSourceBox(Recognitions& recognitions, QWidget* parent);

} // namespace quillory
