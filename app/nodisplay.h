#pragma once

#include <QString>

namespace quillory {

// Whether the person chose Qt's platform plugin: QT_QPA_PLATFORM or -platform.
bool platformChosen(int argc, char** argv);

// The displays the environment names, for a message: "DISPLAY=:1,
// WAYLAND_DISPLAY=wayland-0"; empty when it names none.
QString displaysNamed();

// Holds back what Qt logs while it lives, so that a QApplication whose
// platform plugin cannot start ends in one line of the program's own instead
// of Qt's dump and abort: then noDisplay is called (it reports) and the
// process exits with 2 at once, mid-construction, running no destructors.
// One at a time.
class HeldStartupMessages
{
public:
    using NoDisplayReport = void (*)();
    explicit HeldStartupMessages(NoDisplayReport noDisplay);
    // Releases what is still held.
    ~HeldStartupMessages();
    HeldStartupMessages(const HeldStartupMessages&) = delete;
    HeldStartupMessages& operator=(const HeldStartupMessages&) = delete;

    // Writes what was held to stderr and lets later messages through.
    void release();
    // Lets later messages through; what was held is forgotten.
    void drop();

private:
    // Puts the previous handler back; false when that was done already.
    bool stopHolding();

    bool m_holding = true;
};

} // namespace quillory
