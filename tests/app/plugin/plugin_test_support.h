#pragma once
// Helpers of the plug-in tests: answering message boxes and modal dialogs as a user would.

#include "base/custom_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>

namespace plugin_test {

/// What a message box showed.
struct Box {
    QString text;
    QString informative;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool hasParent = false;
};

/// Answers every application message box with `answer` (when the box has it, else its first
/// button) while alive, and records what each showed.
class BoxAnswers {
public:
    explicit BoxAnswers(QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        previous_ = CustomMessageBox::setExecHook([this, answer](CustomMessageBox& box) {
            Box seen;
            seen.text = box.text();
            seen.informative = box.informativeText();
            seen.buttons = box.standardButtons();
            seen.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
            seen.hasParent = box.parentWidget() != nullptr;
            boxes.append(seen);
            QAbstractButton* button = box.button(answer);
            if (button == nullptr && !box.buttons().isEmpty())
                button = box.buttons().first();
            if (button != nullptr)
                button->click();
            return box.result();
        });
    }
    ~BoxAnswers() { CustomMessageBox::setExecHook(previous_); }
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;

    QList<Box> boxes;

private:
    CustomMessageBox::ExecHook previous_;
};

/// Runs `act` on the next modal dialog of class D once it is up (polling every 20 ms, for at most
/// 10 s); `act` ends it.
template <class D> void whenDialog(std::function<void(D&)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, left = 500]() mutable {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (dialog == nullptr && --left > 0)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog != nullptr)
            act(*dialog);
    });
    timer->start();
}

} // namespace plugin_test
