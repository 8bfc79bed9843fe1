/*
 * Drives eight adjustment rows and a white-balance row and turns their changes into signals,
 * operation lists and presets. A slider release is announced at once through
 * signalSliderValueChanged(), while typed text first sends signalEditValueChanged() and reaches
 * the same announcement after the pause of releaseTimer_. Both ways end in
 * slotSliderDblClickReleased(), which rewrites the pair "wb.e"/"wb.f" from warmth and tint before
 * it signals, so a listener that then calls getOperations() reads a matching pair. The pipette
 * works the other way round: it writes the pair from a pixel and derives warmth and tint from it.
 */
#include "editing/operations_zentor_widget.h"

#include "editing/operation_samples.h"
#include "image/internal_image.h"
#include "view/visual_navigator.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

// The white-balance pipette of the image view.
constexpr auto k_wb_pipette = static_cast<enumToolType>(9);

// The type of a Global Preset.
constexpr int k_global_preset = 37;

void limitRowHeight(QWidget* row)
{
    row->setMinimumHeight(25);
    row->setMaximumHeight(50);
}

} // namespace

OperationsZentorWidget::OperationsZentorWidget(QWidget* parent)
    : QWidget(parent)
{
    // A name given from outside before this point is kept; otherwise the widget takes the default
    // one.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("OperationsZentorWidgetClass"));
    resize(250, 445);
    setWindowTitle(QCoreApplication::translate("OperationsZentorWidgetClass", "Operations"));

    layout_ = new QGridLayout(this);
    layout_->setObjectName(QStringLiteral("gridLayout"));
    layout_->setSpacing(6);
    layout_->setHorizontalSpacing(2);
    layout_->setVerticalSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);

    // Without OpenGL the navigator cannot draw: it is then kept (hidden) outside the panel.
    const bool drawable = VisualContext::isAvailable();
    // With a parent, Qt deletes the navigator together with the panel. Without one, ownNavigator_
    // has to do it, so there is exactly one owner in either case.
    navigator_ = new VisualNavigator(drawable ? this : nullptr);
    if (!drawable)
        ownNavigator_.reset(navigator_);
    navigator_->setObjectName(QStringLiteral("m_visualNavigator"));
    navigator_->setFixedHeight(200);
    if (drawable)
        layout_->addWidget(navigator_, 0, 0);
    layout_->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);

    // The rows connect themselves to this widget's slots as they are made.
    brightness_ = new BrightnessSample(this);
    brightness_->setObjectName(QStringLiteral("widgetBrightness"));
    highlight_ = new HighlightSampleZentor(this);
    highlight_->setObjectName(QStringLiteral("widgetHighlight"));
    shadow_ = new ShadowSampleZentor(this);
    shadow_->setObjectName(QStringLiteral("widgetShadow"));
    horizontalLine_ = new QWidget(this);
    horizontalLine_->setObjectName(QStringLiteral("horizontalLine"));
    horizontalLine_->setFixedHeight(1);
    horizontalLine_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLine_->setAutoFillBackground(false);
    horizontalLine_->setStyleSheet(QStringLiteral("border-image: url(:/stylesheet/sources/themes/black_line.png);"));
    black_ = new BlackSampleZentor(this);
    black_->setObjectName(QStringLiteral("widgetBlack"));
    contrast_ = new ContrastSampleZentor(this);
    contrast_->setObjectName(QStringLiteral("widgetContrast"));
    saturation_ = new SaturationSampleZentor(this);
    saturation_->setObjectName(QStringLiteral("widgetSaturation"));
    whiteBalance_ = new WhiteBalanceSampleZentor(this);
    whiteBalance_->setObjectName(QStringLiteral("widgetWhiteBalance"));
    warmth_ = new ColorTempSampleZentor(this);
    warmth_->setObjectName(QStringLiteral("widgetTemp"));
    tint_ = new TintSampleZentor(this);
    tint_->setObjectName(QStringLiteral("widgetTint"));

    // Grid rows 0 and 1 belong to the navigator and the spacer, so the ten widgets below take rows
    // 2 to 11. Row 0 stays empty when the navigator is kept outside.
    int row = 2;
    for (QWidget* widget : { static_cast<QWidget*>(brightness_), static_cast<QWidget*>(highlight_),
             static_cast<QWidget*>(shadow_), horizontalLine_, static_cast<QWidget*>(black_),
             static_cast<QWidget*>(contrast_), static_cast<QWidget*>(saturation_), static_cast<QWidget*>(whiteBalance_),
             static_cast<QWidget*>(warmth_), static_cast<QWidget*>(tint_) }) {
        // The separator has a fixed height of 1, which the 25 to 50 pixel limits would overwrite.
        if (widget != horizontalLine_)
            limitRowHeight(widget);
        layout_->addWidget(widget, row++, 0);
    }

    // The white-balance row is not in this list because it has a button and no numeric field to
    // filter.
    for (OperationSample* row : std::initializer_list<OperationSample*> {
             brightness_, highlight_, shadow_, black_, contrast_, saturation_, warmth_, tint_ })
        row->edit()->installEventFilter(this);
    // The timer is not single-shot. The slot it calls stops it first, which is what makes one
    // pause give one announcement.
    releaseTimer_.setInterval(k_settle_ms);
    connect(whiteBalance_, &WhiteBalanceSampleZentor::signalClickPipette, this,
        &OperationsZentorWidget::slotWBClickPipette);
    connect(&releaseTimer_, &QTimer::timeout, this, &OperationsZentorWidget::slotSliderDblClickReleased);
}

OperationsZentorWidget::~OperationsZentorWidget() = default;

// Each entry is made anew from a row's name and current parameters. The white-balance entry
// carries the pair last written, so a typed warmth or tint shows up in it only after
// whiteBalanceFromSliders() has run.
void OperationsZentorWidget::getOperations(OperationsList& operations) const
{
    const OperationLib* rows[]
        = { brightness_, highlight_, shadow_, black_, contrast_, saturation_, tint_, warmth_, whiteBalance_ };
    for (const OperationLib* row : rows)
        operations.append(OperationLib(row->getName(), row->getParameters()));
}

// Changes the two entries in a copy of the row's set and puts the copy back, so that other entries
// of the set survive.
void OperationsZentorWidget::setWhiteBalance(float e, float f)
{
    qel::_config_params parameters = whiteBalance_->getParameters();
    parameters.set_float("wb.e", e);
    parameters.set_float("wb.f", f);
    whiteBalance_->setParameters(parameters);
}

// Both rows are read even if only one has moved, because the rotation behind the conversion mixes
// warmth and tint into each of e and f.
void OperationsZentorWidget::whiteBalanceFromSliders()
{
    const qel::color::_ef ef = warmthTintToWhiteBalance(warmth_->getValue(), tint_->getValue());
    setWhiteBalance(ef.c0, ef.c1);
}

// Stopping the timer first also covers a slider released while a typed value still waits: the one
// signal below stands for both changes, and no second one follows.
void OperationsZentorWidget::slotSliderDblClickReleased()
{
    releaseTimer_.stop();
    whiteBalanceFromSliders();
    emit signalSliderValueChanged();
}

// A running timer is the mark of a valid typed value that has not been announced yet. After
// invalid text the timer is stopped, so there is nothing to take.
void OperationsZentorWidget::takeTypedValue()
{
    if (releaseTimer_.isActive())
        slotSliderDblClickReleased();
}

bool OperationsZentorWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Qt offers a key as ShortcutOverride before it looks for shortcuts, and a line edit claims
    // its editing keys at that stage, so both stages are watched. Both types are key events, which
    // the cast below relies on.
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
        // Every typed value is an edit of the document, which the program's Undo and Redo take
        // back and bring back, the fields with it; a text undo of the field would instead type
        // the old text again as a new edit. Kept from the field, the key goes to the program's
        // Undo or Redo (or, where they are off, nowhere).
        takeTypedValue();
        return true;
    }
    // Enter is passed on to the field afterwards. The timer is stopped by then, so the same value
    // is not announced a second time by the pause.
    if (type == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
        takeTypedValue();
    return QWidget::eventFilter(watched, event);
}

// Runs on each edit of a field and restarts the pause: two keystrokes 200 ms apart settle 500 ms
// after the second one. One invalid field holds back the announcement for all rows, since the
// operation list is read from all of them together.
void OperationsZentorWidget::slotTextEdited(const QString&)
{
    releaseTimer_.stop();
    bool valid = true;
    const OperationSample* rows[]
        = { brightness_, highlight_, shadow_, contrast_, black_, saturation_, tint_, warmth_ };
    // validateInput() stands on the left of && so that it runs for each row even after one has
    // failed; the other way round, later fields would not be checked and coloured.
    for (const OperationSample* row : rows)
        valid = const_cast<OperationSample*>(row)->validateInput() && valid;
    if (!valid)
        return;
    emit signalEditValueChanged();
    releaseTimer_.start();
}

// Finds the field to colour through sender(), so it has to be reached by a signal of that field.
// With a sender that is not a QLineEdit, or with none, it does nothing.
void OperationsZentorWidget::isValidInput(bool valid)
{
    if (auto* edit = qobject_cast<QLineEdit*>(sender()))
        edit->setStyleSheet(valid ? QStringLiteral("color: #ffffff;") : QStringLiteral("color: #ff0000;"));
}

// Takes the state from the button, so the button must already be switched when this runs.
void OperationsZentorWidget::slotWBClickPipette()
{
    const bool checked = whiteBalance_->pipetteButton()->isChecked();
    if (checked)
        whiteBalance_->setCursor(QCursor(QPixmap(QStringLiteral(":/cursor/sources/themes/cursor_white_pipette.png"))));
    else
        whiteBalance_->setCursor(Qt::ArrowCursor);
    emit signalSetCurrentPipetteTool(k_wb_pipette, checked);
}

void OperationsZentorWidget::slotResetPipette()
{
    whiteBalance_->pipetteButton()->setChecked(false);
    // setChecked() emits no clicked signal, so the cursor and the announced tool are brought in
    // line by this direct call. The signal goes out even if the pipette was off already.
    slotWBClickPipette();
}

void OperationsZentorWidget::slotSetDefault()
{
    OperationSample* rows[] = { black_, contrast_, saturation_, tint_, warmth_, highlight_, shadow_, brightness_ };
    for (OperationSample* row : rows)
        row->resetToDefault();
    // The pair is rewritten after the loop, when warmth and tint are both neutral, and a single
    // signal then covers the eight resets.
    whiteBalanceFromSliders();
    emit signalSliderValueChanged();
}

void OperationsZentorWidget::slotGetPreset(PresetItem& preset)
{
    preset.setType(k_global_preset);
    qel::_config_params parameters = preset.parameters();
    const OperationLib* rows[] = { brightness_, highlight_, shadow_, black_, contrast_, saturation_, tint_, warmth_ };
    for (const OperationLib* row : rows) {
        const qel::_config_params own = row->getParameters();
        // Entries the preset holds already win.
        parameters.insert(own.begin(), own.end());
    }
    // The pair is computed from the rows here and not copied from the white-balance row, which can
    // hold the unrounded chroma of a picked pixel.
    const qel::color::_ef ef = warmthTintToWhiteBalance(warmth_->getValue(), tint_->getValue());
    parameters.set_float("wb.e", ef.c0);
    parameters.set_float("wb.f", ef.c1);
    preset.setParameters(parameters);
}

void OperationsZentorWidget::slotApplyPreset(PresetItem preset)
{
    // Presets of another type are ignored without a signal.
    if (preset.type() != k_global_preset)
        return;
    const qel::_config_params parameters = preset.parameters();
    applyToneParameters(parameters);
    applyColorParameters(parameters);
    emit signalSliderValueChanged();
}

void OperationsZentorWidget::slotPipetteClick(enumToolType tool, QPoint point)
{
    if (tool != k_wb_pipette)
        return;
    qel::image::_internal_image* image = nullptr;
    // The receiver fills the local pointer during the emit, which takes a direct connection. If
    // nobody answers, the pointer stays null and the click picks nothing.
    emit signalGetSourceImage(IMAGE_FULL_SIZE, &image);
    // A point outside the image, like a missing image, picks nothing; so does a pixel without a
    // finite chroma (an HDR file can hold NaN and infinity), which would spoil every pixel the
    // white balance touches.
    const bool inside = image != nullptr && image->is_resident() && point.x() >= 0 && point.y() >= 0
        && point.x() < image->get_width() && point.y() < image->get_height();
    const float e = inside ? image->chne().row(point.y())[point.x()] : 0.f;
    const float f = inside ? image->chnf().row(point.y())[point.x()] : 0.f;
    if (inside && std::isfinite(e) && std::isfinite(f)) {
        // The row gets the exact chroma, while warmth and tint can only show it rounded to whole
        // units and clamped to -100..100. Calling whiteBalanceFromSliders() here would replace the
        // picked pair by that rounded one.
        setWhiteBalance(e, f);
        int warmth = 0;
        int tint = 0;
        whiteBalanceToWarmthTint(qel::color::_ef(e, f), warmth, tint);
        tint_->setValue(tint);
        warmth_->setValue(warmth);
        emit signalSliderValueChanged();
    }
    // Runs also when nothing was picked, so a single click uses up the pipette either way.
    whiteBalance_->slotTogglePipette();
}

// Does the same as slotApplyPreset() without the type check and without
// signalSliderValueChanged().
void OperationsZentorWidget::slotSetupPreset(qel::_config_params parameters)
{
    applyToneParameters(parameters);
    applyColorParameters(parameters);
}

void OperationsZentorWidget::slotResetOperationSliders()
{
    resetOperationSliders();
}

// Unlike slotSetDefault(), this also turns the pipette off, and it does not emit
// signalSliderValueChanged().
void OperationsZentorWidget::resetOperationSliders()
{
    OperationSample* rows[] = { brightness_, highlight_, shadow_, contrast_, black_, saturation_, tint_, warmth_ };
    for (OperationSample* row : rows)
        row->resetToDefault();
    whiteBalance_->pipetteButton()->setChecked(false);
    slotWBClickPipette();
}

// A key that is missing or stored with another type leaves its row as it is; "exposure" has to be
// a float, the other two integers.
void OperationsZentorWidget::applyToneParameters(const qel::_config_params& parameters)
{
    if (parameters.is_float("exposure"))
        brightness_->setValue(static_cast<double>(parameters.get_float("exposure")));
    if (parameters.is_int("highlights"))
        highlight_->setValue(parameters.get_int("highlights"));
    if (parameters.is_int("shadows"))
        shadow_->setValue(parameters.get_int("shadows"));
}

void OperationsZentorWidget::applyColorParameters(const qel::_config_params& parameters)
{
    const std::pair<const char*, OperationSampleInt*> rows[] = { { "blacks", black_ }, { "contrast", contrast_ },
        { "saturation", saturation_ }, { "tint", tint_ }, { "warmth", warmth_ } };
    for (const auto& [key, row] : rows) {
        if (parameters.is_int(key))
            row->setValue(parameters.get_int(key));
    }
    // The pair is derived from the warmth and tint of the set; its own "wb.e" and "wb.f" are not
    // read. A value that is missing or not an integer enters as 0.
    const int w = parameters.is_int("warmth") ? parameters.get_int("warmth") : 0;
    const int t = parameters.is_int("tint") ? parameters.get_int("tint") : 0;
    const qel::color::_ef ef = warmthTintToWhiteBalance(w, t);
    setWhiteBalance(ef.c0, ef.c1);
}
