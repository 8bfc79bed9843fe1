/*
 * Shows a source and a target colour as c and h fields with two swatches, and lets the user type
 * the source or switch on a pipette. Colours set by code go through fill(), which stores them and
 * writes the fields; typed source values go through typedSource(), which rebuilds the colour and
 * emits sourceColorChanged(). Stored colours use a fraction and radians, the fields percent and
 * degrees. The swatches are set separately, so a new colour value does not repaint them. Two free
 * functions convert a coordinate pair to chroma and hue and wrap hues into one turn.
 */
#include "whitebalance/color_samples_widget.h"

#include "editing/slider_helpers.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QToolButton>

#include <cmath>

namespace {

constexpr float k_two_pi = 6.2831855f;
constexpr float k_pi = 3.14159265f;

// One translation context serves every text of the form, so a text moved to another context would
// lose its translation.
QString trForm(const char* text)
{
    return QCoreApplication::translate("colorSamplesWidgetClass", text);
}

editValidatorDouble* makeField(QWidget* parent, const char* name)
{
    auto* field = new editValidatorDouble(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setFixedWidth(50);
    field->setText(QStringLiteral("0"));
    field->setMaxLength(10);
    return field;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, int indent = -1)
{
    auto* label = new QLabel(trForm(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // -1 stands for "leave the label's own indent alone".
    if (indent != -1)
        label->setIndent(indent);
    return label;
}

} // namespace

// Converts through the library's colour types with the first component fixed at 1 and returns c1
// and c2 of the result. Adding 0.f turns -0 into +0 and leaves other numbers unchanged.
ChromaPair toChromaHue(float e, float f)
{
    // A negative zero (the white of warmth 0 and tint 0 negated) would read as the hue 180°.
    const qel::color::_qoz qoz(1.f, e + 0.f, f + 0.f);
    const qel::color::_bch bch(qoz, -1.f);
    return ChromaPair { bch.c1, bch.c2 };
}

// Brings a hue in radians into the range from 0 up to, but not including, a full turn. Example:
// -1.5708 becomes about 4.7124.
float wrapHue(float hue)
{
    // Infinity would never leave the loops below, and NaN would pass through them unchanged.
    if (!std::isfinite(hue))
        return 0.f;
    // Whole turns at once for far-off values, then the loop settles the last turn.
    if (std::fabs(hue) > 64.f * k_two_pi)
        hue -= std::floor(hue / k_two_pi) * k_two_pi;
    while (hue < 0.f)
        hue += k_two_pi;
    // This loop has to come second: a tiny negative hue plus a full turn can round to exactly
    // k_two_pi, which is then brought back to 0.
    while (hue >= k_two_pi)
        hue -= k_two_pi;
    return hue;
}

// ---- ColorRectWidget --------------------------------------------------------------------------

ColorRectWidget::ColorRectWidget(QWidget* parent)
    : QWidget(parent)
{
}

void ColorRectWidget::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void ColorRectWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Only the exposed part is filled; Qt clips painting to it anyway.
    painter.fillRect(event->rect(), color_);
}

// ---- colorSamplesWidget -----------------------------------------------------------------------

colorSamplesWidget::colorSamplesWidget(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("colorSamplesWidgetClass"));
    resize(284, 84);
    setWindowTitle(trForm("colorSamplesWidget"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(0, 0, 0, 0);

    widgetPipette_ = new QWidget(this);
    widgetPipette_->setObjectName(QStringLiteral("widgetPipette"));
    // The row inside is placed by setGeometry() and not by a layout, so this widget gets no size
    // hint from it and needs an explicit height.
    widgetPipette_->setMinimumHeight(25);
    auto* row = new QWidget(widgetPipette_);
    row->setObjectName(QStringLiteral("horizontalLayoutWidget"));
    // The row spans the widget: the form's 30-pixel indent clips "Target Color" with this
    // platform's wider fonts.
    row->setGeometry(0, 0, 274, 24);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setObjectName(QStringLiteral("horizontalLayout"));
    rowLayout->setSpacing(6);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    labelSourceColor_ = new QLabel(trForm("Source Color"), row);
    labelSourceColor_->setObjectName(QStringLiteral("labelSourceColor"));
    labelSourceColor_->setIndent(5);
    rowLayout->addWidget(labelSourceColor_);
    buttonSourceColorPipette_ = new QToolButton(row);
    buttonSourceColorPipette_->setObjectName(QStringLiteral("buttonSourceColorPipette"));
    buttonSourceColorPipette_->setFixedSize(23, 23);
    buttonSourceColorPipette_->setCheckable(true);
    buttonSourceColorPipette_->setChecked(false);
    QIcon pipette;
    // The Off and On states tie the picture to the button's check state, so the icon changes
    // without further code.
    pipette.addPixmap(
        QPixmap(QStringLiteral(":/pipette/sources/themes/pipette/midtone.png")), QIcon::Normal, QIcon::Off);
    pipette.addPixmap(
        QPixmap(QStringLiteral(":/pipette/sources/themes/pipette/dragpip.png")), QIcon::Normal, QIcon::On);
    buttonSourceColorPipette_->setIcon(pipette);
    rowLayout->addWidget(buttonSourceColorPipette_);
    labelTargetColor_ = new QLabel(trForm("Target Color"), row);
    labelTargetColor_->setObjectName(QStringLiteral("labelTargetColor"));
    labelTargetColor_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rowLayout->addWidget(labelTargetColor_);
    grid->addWidget(widgetPipette_, 0, 0, 1, 8);

    // Columns 0 and 7 are stretching gaps, 1 and 2 hold the source label and field, 3 and 4 the
    // swatches across both rows, 5 and 6 the target label and field. Row 1 is c, row 2 is h.
    grid->addItem(new QSpacerItem(5, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum), 1, 0);
    grid->addWidget(makeLabel(this, "label", "c", -3), 1, 1);
    editSourceColorC_ = makeField(this, "editSourceColorC");
    grid->addWidget(editSourceColorC_, 1, 2);
    auto* swatches = new QHBoxLayout;
    swatches->setObjectName(QStringLiteral("horizontalLayout_2"));
    swatches->setSpacing(0);
    sourceColorRect_ = new ColorRectWidget(this);
    sourceColorRect_->setObjectName(QStringLiteral("sourceColorRect"));
    sourceColorRect_->setFixedSize(50, 50);
    targetColorRect_ = new ColorRectWidget(this);
    targetColorRect_->setObjectName(QStringLiteral("targetColorRect"));
    targetColorRect_->setFixedSize(50, 50);
    swatches->addWidget(sourceColorRect_);
    swatches->addWidget(targetColorRect_);
    grid->addLayout(swatches, 1, 3, 2, 2);
    grid->addWidget(makeLabel(this, "label_4", "c"), 1, 5);
    editTargetColorC_ = makeField(this, "editTargetColorC");
    grid->addWidget(editTargetColorC_, 1, 6);
    grid->addItem(new QSpacerItem(5, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum), 1, 7);
    grid->addWidget(makeLabel(this, "label_2", "h"), 2, 1);
    editSourceColorH_ = makeField(this, "editSourceColorH");
    grid->addWidget(editSourceColorH_, 2, 2);
    grid->addWidget(makeLabel(this, "label_3", "h"), 2, 5);
    editTargetColorH_ = makeField(this, "editTargetColorH");
    grid->addWidget(editTargetColorH_, 2, 6);

    // Replaces the size given at the top; the width matches the pipette row's fixed geometry.
    setFixedSize(274, 88);
    labelSourceColor_->show();
    labelTargetColor_->show();
    // The limits are in the displayed units, percent and degrees, not in those of the stored
    // colour.
    editSourceColorC_->setRange(0, 100);
    editTargetColorC_->setRange(0, 100);
    editSourceColorH_->setRange(0, 360);
    editTargetColorH_->setRange(0, 360);
    const QColor grey(125, 125, 125, 255);
    sourceColorRect_->setColor(grey);
    targetColorRect_->setColor(grey);
    // Disabled fields refuse typing but still take setText(), so fill() can show the target.
    editTargetColorC_->setEnabled(false);
    editTargetColorH_->setEnabled(false);

    // textEdited comes only from typing, so the setText() calls in fill() do not run these
    // handlers and are not parsed back as input. textChanged, connected below, comes from both.
    connect(editSourceColorC_, &QLineEdit::textEdited, this, &colorSamplesWidget::textChangedSourceColorC);
    connect(editSourceColorH_, &QLineEdit::textEdited, this, &colorSamplesWidget::textChangedSourceColorH);
    connect(editTargetColorC_, &QLineEdit::textEdited, this, &colorSamplesWidget::textChangedTargetColorC);
    connect(editTargetColorH_, &QLineEdit::textEdited, this, &colorSamplesWidget::textChangedTargetColorH);
    connect(editSourceColorC_, &QLineEdit::textChanged, this, &colorSamplesWidget::editChangedSrcC);
    connect(editSourceColorH_, &QLineEdit::textChanged, this, &colorSamplesWidget::editChangedSrcH);
    connect(editTargetColorC_, &QLineEdit::textChanged, this, &colorSamplesWidget::editChangedDestC);
    connect(editTargetColorH_, &QLineEdit::textChanged, this, &colorSamplesWidget::editChangedDestH);
    connect(buttonSourceColorPipette_, &QToolButton::clicked, this, &colorSamplesWidget::clickedPipette);
    for (editValidatorDouble* field : { editSourceColorC_, editSourceColorH_, editTargetColorC_, editTargetColorH_ })
        connect(field, &editValidator::isValidInput, this, &colorSamplesWidget::isValidInput);
}

// Stores one colour in several forms and shows it. Example: c1 0.25 and c2 -1.5708 give c 25 and h
// 270, a stored hue near 4.7124, and the texts "25.00" and "270.00". The pair keeps c2 as it came,
// without wrapping.
void colorSamplesWidget::fill(
    ColorSampleValue& sample, const qel::color::_color& colour, editValidatorDouble* c, editValidatorDouble* h)
{
    sample.colour = qel::color::_color(colour.id, colour.c0, colour.c1, wrapHue(colour.c2));
    sample.c = colour.c1 * 100.f;
    float degrees = colour.c2 * 180.f / k_pi;
    // Guards the loops below against infinity and NaN, as wrapHue() does for radians.
    if (!std::isfinite(degrees))
        degrees = 0.f;
    // Removes whole turns in one step for far-off values, so the loops never run more than about
    // 64 times.
    if (std::fabs(degrees) > 64.f * 360.f)
        degrees -= std::floor(degrees / 360.f) * 360.f;
    while (degrees < 0.f)
        degrees += 360.f;
    while (degrees >= 360.f)
        degrees -= 360.f;
    sample.h = degrees;
    sample.pair = ChromaPair { colour.c1, colour.c2 };
    // The text is rounded to two places while the sample keeps the full value; the rounded one
    // replaces it only when the user edits the field.
    c->setText(QStringLiteral("%1").arg(static_cast<double>(sample.c), 0, 'f', 2));
    h->setText(QStringLiteral("%1").arg(static_cast<double>(sample.h), 0, 'f', 2));
}

void colorSamplesWidget::setSourceColor(const qel::color::_color& colour)
{
    fill(source_, colour, editSourceColorC_, editSourceColorH_);
}

void colorSamplesWidget::setTargetColor(const qel::color::_color& colour)
{
    fill(target_, colour, editTargetColorC_, editTargetColorH_);
}

void colorSamplesWidget::setSourceRectColor(const QColor& colour)
{
    sourceColorRect_->setColor(colour);
}

void colorSamplesWidget::setTargetRectColor(const QColor& colour)
{
    targetColorRect_->setColor(colour);
}

// Rebuilds the source colour from the c and h last stored, then announces it. The other components
// of the colour stay as they were, and the fields are not rewritten, so the text and cursor are
// left alone during typing.
void colorSamplesWidget::typedSource()
{
    const float chroma = source_.c / 100.f;
    // The floor term wraps degrees into one turn before the conversion: 360 gives 0, 450 gives 90
    // and -90 gives 270, since floor(-0.25) is -1.
    const float hue = (source_.h - std::floor(source_.h / 360.f) * 360.f) * k_pi / 180.f;
    source_.colour.c1 = chroma;
    source_.colour.c2 = hue;
    source_.pair = ChromaPair { chroma, hue };
    emit sourceColorChanged(this);
}

void colorSamplesWidget::textChangedSourceColorC(const QString& text)
{
    // A field emptied in the middle of an edit keeps the last value and emits nothing.
    if (text.isEmpty())
        return;
    bool ok = false;
    // QString::toFloat() reads the C locale, so the decimal sign is a point whatever the system
    // language. Text that does not parse is ignored like an empty field.
    const float value = text.toFloat(&ok);
    if (!ok)
        return;
    source_.c = value;
    typedSource();
}

void colorSamplesWidget::textChangedSourceColorH(const QString& text)
{
    if (text.isEmpty())
        return;
    bool ok = false;
    const float value = text.toFloat(&ok);
    if (!ok)
        return;
    // Only the hue is replaced; typedSource() combines it with the stored c.
    source_.h = value;
    typedSource();
}

void colorSamplesWidget::textChangedTargetColorC(const QString& text)
{
    (void)text; // the target fields are display-only
}

void colorSamplesWidget::textChangedTargetColorH(const QString& text)
{
    (void)text;
}

// Reports the button's current state together with toolType_ and matches the cursor over the
// pipette row to it. It reads the button, so the check state must be set before the call.
void colorSamplesWidget::pipetteState()
{
    const bool checked = buttonSourceColorPipette_->isChecked();
    emit signalSetCurrentPipetteTool(toolType_, checked);
    if (checked)
        widgetPipette_->setCursor(QCursor(QPixmap(QStringLiteral(":/cursor/sources/themes/cursor_white_pipette.png"))));
    else
        widgetPipette_->setCursor(Qt::ArrowCursor);
}

void colorSamplesWidget::clickedPipette()
{
    // Qt has already toggled the button when clicked arrives, so this sees the new state. The tool
    // signal goes out before this widget is announced as the current one.
    pipetteState();
    emit setCurrentColorSamplesWidget(this);
}

void colorSamplesWidget::setPipetteChecked(bool checked)
{
    // setChecked() does not emit clicked, so the state has to be reported by hand. The report goes
    // out even when the state was already the same, and this widget is not announced as current.
    buttonSourceColorPipette_->setChecked(checked);
    pipetteState();
}

void colorSamplesWidget::slotTogglePipette()
{
    // A disabled button cannot be switched by a click, and this keeps the same rule for a toggle
    // from code.
    if (!buttonSourceColorPipette_->isEnabled())
        return;
    buttonSourceColorPipette_->setChecked(!buttonSourceColorPipette_->isChecked());
    emit signalSetCurrentPipetteTool(toolType_, buttonSourceColorPipette_->isChecked());
    // Without focus the button does not take the next space key press as another click.
    buttonSourceColorPipette_->clearFocus();
}

void colorSamplesWidget::isValidInput(bool valid)
{
    (void)valid;
}

void colorSamplesWidget::textEdited(const QString& text)
{
    (void)text;
}
