/*
 * Builds a row of four checkable buttons and reports the chosen zoom through signals. Button 0 is
 * fit and buttons 1 to 3 are steps 0 to 2, an offset shared by the slots and checkOnly(). User
 * clicks set the check marks and emit, while slotChangeZoomIndex() only sets the marks, so showing
 * an outside change sends nothing back.
 */
#include "view/zoom_widget.h"

#include <QFont>
#include <QGridLayout>
#include <QPushButton>

#include <QCoreApplication>

#include <algorithm>

ZoomWidget::ZoomWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZoomWidgetClass"));
    resize(140, 21);
    setMaximumSize(140, 23);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(5);
    layout->setVerticalSpacing(0);
    struct Spec {
        const char* name;
        const char* text;
        int minimumWidth;
    };
    // The order matters: the position here becomes the grid column and the index in buttons_, on
    // which the connections below rely.
    const Spec specs[4] = {
        { "m_buttonZoomFit", QT_TRANSLATE_NOOP("ZoomWidgetClass", "Fit"), 60 },
        { "m_buttonZoom1", QT_TRANSLATE_NOOP("ZoomWidgetClass", "1:1"), 22 },
        { "m_buttonZoom2", QT_TRANSLATE_NOOP("ZoomWidgetClass", "2:1"), 22 },
        { "m_buttonZoom3", QT_TRANSLATE_NOOP("ZoomWidgetClass", "3:1"), 22 },
    };
    QFont small = font();
    small.setPointSize(7);
    for (int i = 0; i < 4; ++i) {
        auto* button = new QPushButton(QCoreApplication::translate("ZoomWidgetClass", specs[i].text), this);
        button->setObjectName(QString::fromLatin1(specs[i].name));
        button->setCheckable(true);
        button->setMinimumSize(specs[i].minimumWidth, 20);
        // The fit button is wider than the others: its maximum must not undercut its minimum.
        button->setMaximumSize(std::max(35, specs[i].minimumWidth), 21);
        button->setFont(small);
        layout->addWidget(button, 0, i);
        buttons_[i] = button;
    }
    connect(buttons_[0], &QPushButton::released, this, &ZoomWidget::slotZoomFitReleased);
    connect(buttons_[1], &QPushButton::released, this, &ZoomWidget::slotZoom1Released);
    connect(buttons_[2], &QPushButton::released, this, &ZoomWidget::slotZoom2Released);
    connect(buttons_[3], &QPushButton::released, this, &ZoomWidget::slotZoom3Released);
}

void ZoomWidget::checkOnly(int button)
{
    // Passing -1 matches no button and clears all four. setChecked() does not emit released(), so
    // this cannot trigger the slots again.
    for (int i = 0; i < 4; ++i)
        buttons_[i]->setChecked(i == button);
}

void ZoomWidget::slotZoomFitReleased()
{
    // A click on the button already checked has just unchecked it; this checks it again, so the
    // active zoom stays marked.
    checkOnly(0);
    emit signalZoomToFit(true);
}

void ZoomWidget::stepReleased(int index)
{
    checkOnly(1 + index);
    // Fit mode is reported as off before the step is named, so receivers handle the step with fit
    // already ended.
    emit signalZoomToFit(false);
    emit signalChangeZoomIndex(index);
}

void ZoomWidget::slotZoom1Released()
{
    stepReleased(0);
}

void ZoomWidget::slotZoom2Released()
{
    stepReleased(1);
}

void ZoomWidget::slotZoom3Released()
{
    stepReleased(2);
}

void ZoomWidget::slotChangeZoomIndex(int index)
{
    // -1 gives button 0 and 2 gives button 3; an index such as 3 gives -1, which clears the row.
    checkOnly(index == -1 ? 0 : (index >= 0 && index <= 2 ? 1 + index : -1));
}

void ZoomWidget::slotUnblockedZoomModes(bool unblocked)
{
    // Disabling the row leaves the check marks as they are.
    setEnabled(unblocked);
}
