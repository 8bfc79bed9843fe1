/*
 * Turns mouse, key and wheel input on a slider into sliderMoved() and end-of-gesture signals, and
 * provides a label that reports double clicks and a bounded numeric field. A mouse press records
 * the slider's position in pressPosition_; the mouse release and the wheel timeout both compare
 * against that record to decide whether anything changed, while key releases signal without
 * comparing. The numeric field starts with one validator serving both as its input filter and as
 * rangeValidator_, and setRange() replaces only the latter.
 */
#include "editing/slider_helpers.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

// --- SliderDblClick ------------------------------------------------------------------------------------------

SliderDblClick::SliderDblClick(QWidget* parent)
    : QSlider(parent)
{
    init();
}

SliderDblClick::SliderDblClick(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
    init();
}

void SliderDblClick::init()
{
    // Any start value but the groove lets a double click on the handle restore the default.
    lastHitControl_ = QStyle::SC_SliderHandle;
    wheelTimer_.setInterval(k_wheel_gesture_ms);
    wheelTimer_.setSingleShot(false);
    connect(&wheelTimer_, &QTimer::timeout, this, &SliderDblClick::slotWheelTimeout);
}

void SliderDblClick::setDefaultValue(int value)
{
    defaultValue_ = value;
    setTracking(true);
    // With tracking on, moving the position also updates value(), so both agree afterwards.
    setSliderPosition(value);
    setTracking(true);
}

// setValue() changes value() and the position together even while tracking is off; tracking only
// governs moves of the position.
void SliderDblClick::resetToDefault()
{
    setTracking(false);
    setValue(defaultValue_);
    setTracking(true);
}

// With tracking off only the position moves and value() keeps its old number; turning tracking on
// again does not by itself bring the two together.
void SliderDblClick::setPosition(int position, bool tracking)
{
    setTracking(tracking);
    setSliderPosition(position);
    setTracking(true);
}

// QWidget's default double click handler forwards here, so the second press of a double click
// arrives with type MouseButtonDblClick.
void SliderDblClick::mousePressEvent(QMouseEvent* event)
{
    // Taken before jumpTo() can move the handle, so a click on the groove counts as a change when
    // the button is released.
    pressPosition_ = sliderPosition();
    // Down for the whole press, so every change it makes comes out as sliderMoved().
    setSliderDown(true);

    QStyleOptionSlider option;
    initStyleOption(&option);
    const QPoint point = event->position().toPoint();
    const QStyle::SubControl hit = style()->hitTestComplexControl(QStyle::CC_Slider, &option, point, this);
    const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;

    // A press beside the handle brings the handle under the pointer first, so the slider takes
    // it as a grab of the handle (the press can go on as a drag) instead of paging towards it.
    if (!doubleClick && hit != QStyle::SC_SliderHandle)
        jumpTo(point);
    QSlider::mousePressEvent(event);

    // The first click of a double click that landed on the groove moved the handle under the
    // pointer; the second one is then no request for the default.
    if (doubleClick && hit == QStyle::SC_SliderHandle && lastHitControl_ != QStyle::SC_SliderGroove) {
        setValue(defaultValue_);
        emit signalMouseDblClickReleased();
    }
    // Keeps what lay under the pointer before the jump. After a first click on the groove this is
    // the groove, although the second click then finds the handle there.
    lastHitControl_ = hit;
}

void SliderDblClick::jumpTo(const QPoint& point)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int handleStart = horizontal ? handle.left() : handle.top();
    const int handleEnd = horizontal ? handle.right() : handle.bottom();
    const int handleLength = horizontal ? handle.width() : handle.height();
    const int grooveStart = horizontal ? groove.left() : groove.top();
    const int grooveEnd = horizontal ? groove.right() : groove.bottom();
    // The handle's centre lands under the pointer.
    const int centreOffset = (handleStart + handleEnd) / 2 - handleStart;
    const int p = (horizontal ? point.x() : point.y()) - centreOffset;
    // The travel of the handle's leading edge. With a groove from 0 to 99 and a handle from 0 to
    // 9, the span is 90 and the centre offset 4; a click at 49 gives 45, half the span, so a range
    // of 0 to 100 yields 50. Points beyond either end are clamped to the range.
    const int span = grooveEnd - handleLength + 1 - grooveStart;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), p - grooveStart, span, option.upsideDown));
}

void SliderDblClick::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    // A click on the handle without a drag, or a drag that ends where it began, sends no end
    // signal.
    if (sliderPosition() != pressPosition_) {
        setSliderDown(false);
        emit signalSliderDblClickReleased();
    }
}

void SliderDblClick::keyPressEvent(QKeyEvent* event)
{
    QSlider::keyPressEvent(event);
    // Keys do not put the slider down, so the base class sends no sliderMoved() for them; it is
    // emitted here after every key press, moved or not.
    emit sliderMoved(sliderPosition());
}

void SliderDblClick::keyReleaseEvent(QKeyEvent* event)
{
    QWidget::keyReleaseEvent(event);
    // A held key produces repeated releases; skipping them leaves one end signal, at the real
    // release.
    if (event->isAutoRepeat())
        return;
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        emit signalSliderDblClickReleased();
        break;
    default:
        break;
    }
}

void SliderDblClick::wheelEvent(QWheelEvent* event)
{
    QSlider::wheelEvent(event);
    emit sliderMoved(sliderPosition());
    wheelTimer_.stop();
    // Each step restarts the wait: steps at 0, 300 and 700 ms end the gesture at about 1200 ms.
    wheelTimer_.start();
}

void SliderDblClick::slotWheelTimeout()
{
    // The timer is not single-shot and would fire again every interval without this stop.
    wheelTimer_.stop();
    // Wheel steps do not move the press position: a gesture that wheels back to where the last
    // press left the slider changed nothing.
    if (sliderPosition() != pressPosition_) {
        setSliderDown(false);
        emit signalSliderDblClickReleased();
    }
}

// --- LabelDblClick -------------------------------------------------------------------------------------------

LabelDblClick::LabelDblClick(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
}

// Double clicks reach this handler through QWidget's default forwarding, so the signal goes out on
// the second press, not on its release.
void LabelDblClick::mousePressEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick)
        emit signalLabelDblClickReleased();
    QLabel::mousePressEvent(event);
}

// --- doubleValidator -----------------------------------------------------------------------------------------

doubleValidator::doubleValidator(double bottom, double top, int decimals, QObject* parent)
    : QDoubleValidator(bottom, top, decimals, parent)
{
}

QValidator::State doubleValidator::validate(QString& input, int& position) const
{
    // Compares the whole text, so an "e" after digits, as in "1e", still goes to QDoubleValidator.
    if (input.compare(QLatin1String("e"), Qt::CaseInsensitive) == 0)
        return Invalid;
    return QDoubleValidator::validate(input, position);
}

// --- editValidatorDouble -------------------------------------------------------------------------------------

editValidatorDouble::editValidatorDouble(QWidget* parent)
    : editValidatorDouble(-1000.0, 1000.0, parent, 2)
{
}

editValidatorDouble::editValidatorDouble(double minimum, double maximum, QWidget* parent, int decimals)
    : editValidator(parent)
    , minimum_(minimum)
    , maximum_(maximum)
    , decimals_(decimals)
{
    auto* validator = new doubleValidator(minimum_, maximum_, decimals_, this);
    rangeValidator_ = validator;
    setValidator(validator);
    updateToolTip();
}

// Reads the stored bounds, so it must run after they are set; the default field shows "Min
// -1000.00" above "Max 1000.00".
void editValidatorDouble::updateToolTip()
{
    setToolTip(QStringLiteral("Min %1\nMax %2").arg(minimum_, 0, 'f', decimals_).arg(maximum_, 0, 'f', decimals_));
}

void editValidatorDouble::setRange(double minimum, double maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    // On the first call this is also the object given to setValidator() in the constructor. The
    // text already in the field is left as it is.
    delete rangeValidator_;
    rangeValidator_ = new doubleValidator(minimum_, maximum_, decimals_, this);
    updateToolTip();
}

void editValidatorDouble::setValue(double value)
{
    setText(QStringLiteral("%1").arg(value, 0, 'f', decimals_));
    // Checked after the new text is in place, so the flag set here has the last word. With the
    // default range, 2500 shows as "2500.00" and counts as valid; the signal is sent only if the
    // field was invalid.
    if (!isValid()) {
        valid_ = true;
        emit isValidInput(true);
    }
}
