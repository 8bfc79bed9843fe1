/*
 * Offers the QOZ quality as a slider over a fixed table of visual errors and turns the chosen
 * position into save options. The constructor restores the stored position through the slider's
 * own signal, so loading and dragging take the same path: label first, then settings. getOptions
 * reads the slider, not the settings, and can therefore be called as soon as the page is built.
 */
#include "preferences/qoz_settings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSlider>

namespace {

constexpr char k_precision[] = "Settings/qoz/precision";
constexpr char k_precisionValue[] = "Settings/qoz/precisionValue";
constexpr int k_defaultPosition = 2;

} // namespace

QozSettings::QozSettings(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QozSettings"));
    setWindowTitle(tr("QOZ quality setting"));
    resize(328, 160);
    setMinimumWidth(328);

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    auto* text = new QLabel(tr("Quality:"), this);
    text->setObjectName(QStringLiteral("labelQualityText"));
    sliderQuality_ = new QSlider(Qt::Horizontal, this);
    sliderQuality_->setObjectName(QStringLiteral("sliderQuality"));
    // The range has to match the six entries of visualErrorLevels_. It also clamps a stored
    // position: 9 becomes 5, which is 0.1 VE.
    sliderQuality_->setRange(0, 5);
    sliderQuality_->setPageStep(1);
    sliderQuality_->setMinimumWidth(150);
    sliderQuality_->setInvertedAppearance(false);
    labelQuality_ = new QLabel(tr("VE"), this);
    labelQuality_->setObjectName(QStringLiteral("labelQuality"));
    labelQuality_->setMinimumWidth(40);
    row->addWidget(text);
    row->addWidget(sliderQuality_);
    row->addWidget(labelQuality_);
    grid->addLayout(row, 0, 0);
    const char* lines[][2] = {
        { "labelVisualError_2", QT_TR_NOOP("VE - Visual Error") },
        { "labelVisualError_3", QT_TR_NOOP("VE = 1 is the threshold of visual distinction") },
        { "labelVisualError_4", QT_TR_NOOP("VE < 1 is visually indistinguishable") },
        { "labelVisualError_5", QT_TR_NOOP("VE > 1 is the factor of visual distinction") },
    };
    int r = 1;
    for (const auto& line : lines) {
        auto* label = new QLabel(tr(line[1]), this);
        label->setObjectName(QLatin1String(line[0]));
        grid->addWidget(label, r++, 0);
    }
    // The four explanations fill rows 1 to 4, so r is 5 here and that empty row takes the spare
    // height.
    grid->setRowStretch(r, 1);

    // The table must be filled before the connection and setValue below, because the slot they
    // trigger looks the position up in it. With nothing stored, the slider moves from 0 to 2 and
    // the label reads "1 VE".
    visualErrorLevels_ = { 5.0f, 2.0f, 1.0f, 0.5f, 0.2f, 0.1f };
    connect(sliderQuality_, &QSlider::valueChanged, this, &QozSettings::sliderQualityChanged);
    // The label and the stored values follow only when the stored position moves the slider.
    sliderQuality_->setValue(QSettings().value(QLatin1String(k_precision), k_defaultPosition).toInt());
}

qel::_config_params QozSettings::getOptions()
{
    qel::_config_params options;
    options.set_wstring("format", L"qoz");
    const int position = sliderQuality_->value();
    if (position >= 0 && position < visualErrorLevels_.size())
        options.set_float("qoz.precision", visualErrorLevels_[position]);
    return options;
}

void QozSettings::sliderQualityChanged(int position)
{
    if (position >= 0 && position < visualErrorLevels_.size())
        // Six significant digits: the levels are floats, and their shortest double form would
        // show 0.2 as 0.20000000298023224.
        labelQuality_->setText(tr("%1 VE").arg(double(visualErrorLevels_[position]), 0, 'g', 6));
    saveSettings();
}

// Writes both the position and its visual error; position 3 is stored as 3 and 0.5. The
// constructor reads back only the position, so changing the order or length of the table changes
// what a stored position means.
void QozSettings::saveSettings()
{
    const int position = sliderQuality_->value();
    if (position < 0 || position >= visualErrorLevels_.size())
        return;
    QSettings settings;
    settings.setValue(QLatin1String(k_precisionValue), visualErrorLevels_[position]);
    settings.setValue(QLatin1String(k_precision), position);
}
