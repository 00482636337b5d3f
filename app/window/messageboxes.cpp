/*
 * Shows the main window's message boxes, each modal to the window given by setWindow() and run
 * with exec(), so every call blocks until the box is answered. Plain and error boxes use a
 * QMessageBox subclass that re-centres itself on the screen of the window's top-level widget after
 * Qt has placed it over the parent. The other boxes keep Qt's placement. The two questions turn
 * the clicked button into a bool.
 */
#include "window/messageboxes.h"

#include "error.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace quillory {

namespace {

// A box centred on the screen that holds its parent, still modal to it.
// QDialog centres it on the parent when shown; this moves it on from there,
// before it is mapped.
class ScreenCentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    // Runs after the base class has placed the box and before it is mapped, so the person never
    // sees it jump from the parent's centre to the screen's.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        // Centres on the screen that holds the parent's top-level window, or on the box's own
        // screen when it has no parent; without a screen the box stays where Qt put it.
        const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
        const QScreen* screen = anchor->screen();
        if (!screen)
            return;
        const QRect frame = frameGeometry();
        QRect centred = frame;
        centred.moveCenter(screen->availableGeometry().center());
        // Shifts by the gap between two frame rectangles, so the whole frame is centred, title bar
        // included. Example: available geometry 1920×1040 at 0,0 and a 400×200 frame give a
        // top-left of (760, 420).
        move(pos() + centred.topLeft() - frame.topLeft());
    }
};

} // namespace

void MessageBoxes::plain(const QString& text)
{
    ScreenCentredBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, window());
    box.exec();
}

void MessageBoxes::copied()
{
    QMessageBox box(QMessageBox::Information, kCopiedCaption, kCopiedText, QMessageBox::Ok,
                    window());
    box.exec();
}

void MessageBoxes::errorReport(const QString& message)
{
    ScreenCentredBox box(QMessageBox::Critical, kApplicationTitle, errorReportText(message),
                         QMessageBox::Ok, window());
    box.exec();
}

bool MessageBoxes::missingKey(const QString& message)
{
    QMessageBox box(QMessageBox::Warning, kApplicationTitle, message, QMessageBox::Close, window());
    QPushButton* open = box.addButton(QStringLiteral("打开设置"), QMessageBox::AcceptRole);
    open->setObjectName(QStringLiteral("openSettingsButton"));
    box.setDefaultButton(open);
    box.exec();
    // Close, Escape or the window's close button leave another button or none as clickedButton(),
    // so only the added button gives true.
    return box.clickedButton() == open;
}

bool MessageBoxes::confirmCost(const QString& question)
{
    QMessageBox box(QMessageBox::Question, kApplicationTitle, question,
                    QMessageBox::Yes | QMessageBox::No, window());
    box.setObjectName(QStringLiteral("confirmCostBox"));
    // Enter therefore declines, so a costly step needs a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace quillory
