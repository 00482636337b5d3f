#pragma once

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace quillory::test {

// Answers the modal dialogs and boxes as they come up, one handler each, in
// order; whatever a handler leaves open is rejected, and so is any modal
// that comes after the last handler (counted by seen()). Lets the real boxes
// and dialogs run under test. Needs a QApplication.
class ModalSequence
{
public:
    explicit ModalSequence(QList<std::function<void(QWidget*)>> handlers)
        : m_handlers(std::move(handlers))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == m_last)
                return;
            m_last = modal;
            if (m_seen >= m_handlers.size()) {
                ++m_seen;
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                return;
            }
            m_handlers[m_seen++](modal);
            if (modal->isVisible())
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
        });
        m_timer.start();
    }
    int seen() const { return m_seen; }

private:
    QTimer m_timer;
    QList<std::function<void(QWidget*)>> m_handlers;
    QPointer<QWidget> m_last;
    int m_seen = 0;
};

} // namespace quillory::test
