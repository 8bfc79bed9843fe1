#pragma once
// Small controls the editing rows are made of: a slider that reports whole gestures and goes
// back to its default on a double click, a label that reports double clicks, and a numeric field
// for floating-point values.

#include "preferences/edit_validator.h"

#include <QDoubleValidator>
#include <QLabel>
#include <QSlider>
#include <QTimer>

/// A slider that turns every way of moving it (drag, a click beside the handle, keys, the wheel)
/// into sliderMoved(), signals the end of each gesture that changed its position once, jumps
/// straight to a clicked point and returns to its default value on a double click on the handle.
class SliderDblClick : public QSlider {
    Q_OBJECT

public:
    explicit SliderDblClick(QWidget* parent = nullptr);
    SliderDblClick(Qt::Orientation orientation, QWidget* parent = nullptr);

    /// Stores the default and moves the slider there.
    void setDefaultValue(int value);
    int defaultValue() const { return defaultValue_; }
    /// Sets the value to the default without tracking.
    void resetToDefault();
    /// Moves the slider with tracking on or off, then turns tracking on again.
    void setPosition(int position, bool tracking);

    /// How long after its last step a wheel gesture ends.
    static constexpr int k_wheel_gesture_ms = 500;

signals:
    /// A double click on the handle restored the default.
    void signalMouseDblClickReleased();
    /// A gesture that changed the position (mouse, key or wheel) ended.
    void signalSliderDblClickReleased();

protected slots:
    void slotWheelTimeout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void init();
    void jumpTo(const QPoint& point);

    int defaultValue_ = 0;
    int pressPosition_ = 0;
    int lastHitControl_;
    QTimer wheelTimer_;
};

/// A label that signals a double click.
class LabelDblClick : public QLabel {
    Q_OBJECT

public:
    explicit LabelDblClick(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

signals:
    void signalLabelDblClickReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

/// The validator of the floating-point fields: a lone "e" (either case) is refused, the rest is
/// left to QDoubleValidator.
class doubleValidator : public QDoubleValidator {
    Q_OBJECT

public:
    doubleValidator(double bottom, double top, int decimals, QObject* parent);
    State validate(QString& input, int& position) const override;
};

/// The numeric field for floating-point values: -1000..1000 with 2 decimals unless told
/// otherwise; the tooltip shows the range on two lines.
class editValidatorDouble : public editValidator {
    Q_OBJECT

public:
    explicit editValidatorDouble(QWidget* parent = nullptr);
    editValidatorDouble(double minimum, double maximum, QWidget* parent = nullptr, int decimals = 2);

    /// New bounds for the validity report. Keystrokes are no longer filtered afterwards: the new
    /// range shows only in isValidInput().
    void setRange(double minimum, double maximum);
    /// Shows the value with the field's decimals; a value set by the program always counts as
    /// valid, also outside the range.
    void setValue(double value);

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    int decimals() const { return decimals_; }

private:
    void updateToolTip();

    double minimum_;
    double maximum_;
    int decimals_;
};
