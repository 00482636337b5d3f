#pragma once

class QComboBox;
class QWidget;

namespace quillory {

class Recognitions;

// An editable box for a sound source's name that offers the sound server's
// sources once they are known: the computer's own sound first, when there is
// an output, then each source by its name, a monitor as its output's sound;
// what is chosen shows as the name that is stored. They are asked for on a
// thread of their own, so no dialog waits for a server that is slow or
// missing (the box's tooltip then says why the list is empty). recognitions
// must outlive the question.
QComboBox* makeSoundSourceBox(Recognitions& recognitions, QWidget* parent);

} // namespace quillory
