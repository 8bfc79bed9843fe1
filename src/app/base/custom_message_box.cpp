/*
 * Builds application-styled message boxes and runs them modally. The four static helpers go
 * through run(), which makes a box on the stack; execCentered() records whether to centre it, and
 * runModal() then calls either the installed hook or exec(). Centring happens later, in
 * showEvent(), once the box is being shown. The hook is one static object shared by all boxes.
 */
#include "base/custom_message_box.h"

#include "base/custom_frame.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

CustomMessageBox::ExecHook& execHook()
{
    // Built on first call, so a hook can be installed even from another file's static initialiser.
    static CustomMessageBox::ExecHook hook;
    return hook;
}

} // namespace

CustomMessageBox::CustomMessageBox(QWidget* parent)
    : QMessageBox(parent)
    , m_parent(parent)
{
    init();
}

CustomMessageBox::CustomMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
    QWidget* parent, Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags)
    , m_parent(parent)
{
    init();
}

CustomMessageBox::~CustomMessageBox()
{
    frame_.clear();
}

// Both constructors call this after QMessageBox has made its buttons; button() gives null for one
// the box lacks, which is skipped.
void CustomMessageBox::init()
{
    ensureFrame(this);
    const std::pair<StandardButton, const char*> texts[]
        = { { Yes, QT_TRANSLATE_NOOP("CustomMessageBox", "Yes") }, { No, QT_TRANSLATE_NOOP("CustomMessageBox", "No") },
              { Cancel, QT_TRANSLATE_NOOP("CustomMessageBox", "Cancel") } };
    for (const auto& [which, text] : texts) {
        if (QAbstractButton* b = button(which))
            b->setText(tr(text));
    }
}

// Without Q_OBJECT the class would inherit QMessageBox's tr() and its context; this one hides it,
// so lookups match the context marked in init().
QString CustomMessageBox::tr(const char* text, const char* disambiguation)
{
    return QCoreApplication::translate("CustomMessageBox", text, disambiguation);
}

QPoint CustomMessageBox::centredPosition(const QRect& parent, const QSize& box, const QRect& screen)
{
    // A 300x200 box over an 800x600 parent at (100, 100) lands at (350, 300).
    QPoint p(parent.x() + (parent.width() - box.width()) / 2, parent.y() + (parent.height() - box.height()) / 2);
    if (screen.isValid()) {
        // QRect::right() is the last pixel inside, hence the + 1: on a screen spanning 0 to 1919 a
        // 300-wide box starts at 1620 at most. The outer max() wins for an oversized box: at 2000
        // wide the limit is -80, so x becomes 0.
        p.setX(std::max(screen.left(), std::min(p.x(), screen.right() + 1 - box.width())));
        p.setY(std::max(screen.top(), std::min(p.y(), screen.bottom() + 1 - box.height())));
    }
    return p;
}

void CustomMessageBox::placeOverParent()
{
    if (!m_parent)
        return;
    const QRect parent(m_parent->mapToGlobal(QPoint(0, 0)), m_parent->size());
    // Null when the parent's centre lies on no screen, as when it is dragged mostly outside; the
    // parent's own screen then serves.
    QScreen* screen = QGuiApplication::screenAt(parent.center());
    if (!screen)
        screen = m_parent->screen();
    move(centredPosition(parent, size(), screen ? screen->availableGeometry() : QRect()));
}

void CustomMessageBox::showEvent(QShowEvent* event)
{
    // The box knows its final size only once the toolkit has laid it out for showing.
    QMessageBox::showEvent(event);
    // Stays false under a plain exec(), which keeps the toolkit's placement.
    if (centreOnShow_)
        placeOverParent();
}

int CustomMessageBox::runModal()
{
    if (const ExecHook& hook = execHook())
        return hook(*this);
    return exec();
}

int CustomMessageBox::execCentered(bool centre)
{
    centreOnShow_ = centre && m_parent;
    return runModal();
}

CustomMessageBox::ExecHook CustomMessageBox::setExecHook(ExecHook hook)
{
    // The old hook is moved out before the new one goes in, so a caller can restore it by passing
    // back the returned value.
    ExecHook previous = std::move(execHook());
    execHook() = std::move(hook);
    return previous;
}

int CustomMessageBox::run(Icon icon, QWidget* parent, const QString& title, const QString& text,
    StandardButtons buttons, StandardButton defaultButton)
{
    CustomMessageBox box(icon, title, text, buttons, parent, k_flags);
    // NoButton leaves the choice of default to QMessageBox.
    if (defaultButton != NoButton)
        box.setDefaultButton(defaultButton);
    return box.execCentered(true);
}

int CustomMessageBox::information(
    QWidget* parent, const QString& title, const QString& text, StandardButtons buttons, StandardButton defaultButton)
{
    return run(Information, parent, title, text, buttons, defaultButton);
}

int CustomMessageBox::warning(
    QWidget* parent, const QString& title, const QString& text, StandardButtons buttons, StandardButton defaultButton)
{
    return run(Warning, parent, title, text, buttons, defaultButton);
}

int CustomMessageBox::critical(
    QWidget* parent, const QString& title, const QString& text, StandardButtons buttons, StandardButton defaultButton)
{
    return run(Critical, parent, title, text, buttons, defaultButton);
}

int CustomMessageBox::question(
    QWidget* parent, const QString& title, const QString& text, StandardButtons buttons, StandardButton defaultButton)
{
    return run(Question, parent, title, text, buttons, defaultButton);
}

int showCriticalMessage(QWidget* parent, const QString& text, int)
{
    const int result = CustomMessageBox::critical(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    // Any other result, such as one a hook returns, becomes NoButton.
    return result == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::NoButton;
}
