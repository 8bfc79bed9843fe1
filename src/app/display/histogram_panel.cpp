/*
 * Lays out the histogram with its toggles, pixel readouts, image range and animation buttons, and
 * fills in their texts. A new histogram comes in through setHistogram(), which passes it to the
 * histogram widget and shows its range. A mouse position comes in through slotUpdateRGB(), which
 * asks for the current images by signals, reads the pixel from both the bitmap and the working
 * image, and moves the widget's marker to the pixel's brightness. The panel keeps no document
 * state of its own, so each position is looked up afresh.
 */
#include "display/histogram_panel.h"

#include "display/bitmap_image_rgb32.h"
#include "display/histogram_widget.h"
#include "display/historic_image.h"
#include "preferences/settings_manager.h"

#include "color/color.h"
#include "image/internal_image.h"
#include "transform/histograms/qoz_histogram.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>

#include <cmath>
#include <numbers>

namespace {

// Looks the text up in the "HistogramPanelClass" translation context, which is not the context
// tr() uses in this class; notAvailable() uses that of QObject.
QString formText(const char* text)
{
    return QCoreApplication::translate("HistogramPanelClass", text);
}

QString notAvailable()
{
    return QObject::tr("N/A");
}

// The buttons' pictures: a play triangle and a stop square in the theme's light grey.
QIcon animationIcon(bool play)
{
    QPixmap pixmap(32, 32);
    // With a ratio of 2, the 32-pixel pixmap is drawn in 16 by 16 logical units, which the
    // coordinates below use. The ratio has to be set before the painter is opened.
    pixmap.setDevicePixelRatio(2.);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 200, 200));
    if (play) {
        const QPointF corners[3] = { QPointF(4., 2.5), QPointF(13.5, 8.), QPointF(4., 13.5) };
        painter.drawPolygon(corners, 3);
    } else {
        painter.drawRoundedRect(QRectF(3.5, 3.5, 9., 9.), 1., 1.);
    }
    // Painting must be finished before the icon takes its copy of the pixmap.
    painter.end();
    QIcon icon(pixmap);
    return icon;
}

QLabel* caption(QWidget* parent, const char* name, const char* text, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setText(formText(text));
    label->setFont(font);
    return label;
}

// The R, G and B labels get a fixed width, so the row does not shift as their numbers change; the
// others may grow beyond 45 pixels for longer numbers.
QLabel* value(QWidget* parent, const char* name, bool fixedWidth)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setText(formText("N/A"));
    if (fixedWidth)
        label->setFixedWidth(45);
    else
        label->setMinimumWidth(45);
    return label;
}

} // namespace

HistogramPanel::HistogramPanel(QWidget* parent)
    : QWidget(parent)
{
    buildForm();
    stop_->hide();
    connect(play_, &QPushButton::clicked, this, &HistogramPanel::slotPlayClicked);
    connect(stop_, &QPushButton::clicked, this, &HistogramPanel::slotStopClicked);
    // Both stay hidden until the first animation starts.
    play_->hide();
    stop_->hide();

    // Both toggles start unchecked, and writing false makes the stored settings agree with them.
    SettingsManager settings(nullptr, false);
    settings.setThreshold(QStringLiteral("dark"), false);
    settings.setThreshold(QStringLiteral("light"), false);

    // Must follow buildForm(): it freezes the size the histogram has at this moment, which the
    // form has set to 326 by 150.
    histogram_->fixSize();
}

void HistogramPanel::buildForm()
{
    setObjectName(QStringLiteral("HistogramPanelClass"));
    setWindowTitle(formText("OperationPanel"));
    resize(329, 214);
    // Never narrower than the histogram and the margin left of it: the histogram has a fixed width, so a
    // narrower panel would hide its right edge, with the "H" toggle and the labels there.
    setMinimumWidth(k_min_width);
    setMaximumWidth(433);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(6);
    grid->setContentsMargins(k_left_margin, 0, 5, 2);

    histogram_ = new HistogramWidget(this);
    histogram_->setObjectName(QStringLiteral("m_Histogram"));
    histogram_->setFixedSize(k_plot_width, 150);
    grid->addWidget(histogram_, 0, 0);
    // The toggles are children of the histogram and lie over its plot at fixed positions, outside
    // any layout. The right one covers x from 300 to 324, inside the 326-pixel plot; a change of
    // k_plot_width needs a new x here.
    auto toggle = [this](const char* name, const char* text, int x) {
        auto* button = new QToolButton(histogram_);
        button->setObjectName(QLatin1String(name));
        button->setText(formText(text));
        button->setCheckable(true);
        button->setGeometry(x, 0, 25, 19);
        return button;
    };
    darkThreshold_ = toggle("dark_threshold", "S", 0);
    lightThreshold_ = toggle("light_threshold", "H", 300);

    const QFont captionFont(QStringLiteral("Lucida Grande"), 12);

    auto* readoutRow = new QHBoxLayout;
    readoutRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    readoutRow->setSpacing(6);
    auto* readout = new QWidget(this);
    readout->setObjectName(QStringLiteral("m_RgbReadout"));
    readout->setMaximumHeight(30);
    auto* readoutLayout = new QHBoxLayout(readout);
    readoutLayout->setObjectName(QStringLiteral("horizontalLayout"));
    readoutLayout->setSpacing(0);
    readoutLayout->setContentsMargins(5, 2, 5, 2);
    readoutLayout->addWidget(caption(readout, "R", "R:", captionFont));
    // The assignment inside the call stores the label in its member while the layout takes it, so
    // the members follow the order of the row.
    readoutLayout->addWidget(editR_ = value(readout, "m_editR", true));
    readoutLayout->addWidget(caption(readout, "label_4", "G:", captionFont));
    readoutLayout->addWidget(editG_ = value(readout, "m_editG", true));
    readoutLayout->addWidget(caption(readout, "label_5", "B:", captionFont));
    readoutLayout->addWidget(editB_ = value(readout, "m_editB", true));
    readoutLayout->addItem(new QSpacerItem(9, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    readoutLayout->addWidget(caption(readout, "label", " B:", captionFont));
    readoutLayout->addWidget(editBrightness_ = value(readout, "m_edit_B", false));
    readoutLayout->addWidget(caption(readout, "label_2", "c:", captionFont));
    readoutLayout->addWidget(editChroma_ = value(readout, "m_edit_c", false));
    readoutLayout->addWidget(caption(readout, "label_3", "h:", captionFont));
    readoutLayout->addWidget(editHue_ = value(readout, "m_edit_h", false));
    readoutRow->addWidget(readout);
    grid->addLayout(readoutRow, 1, 0);

    auto* preview = new QWidget(this);
    preview->setObjectName(QStringLiteral("widgetHDRPreview"));
    preview->setMaximumHeight(40);
    auto* previewLayout = new QHBoxLayout(preview);
    previewLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    previewLayout->setSpacing(0);
    previewLayout->setContentsMargins(5, 1, 5, 1);
    previewLayout->addWidget(caption(preview, "R_3", "Image range:", captionFont));
    // Built by hand rather than by value(), as it needs the caption font, centred text and a
    // larger minimum width.
    imageRange_ = new QLabel(preview);
    imageRange_->setObjectName(QStringLiteral("valueImageRange"));
    imageRange_->setText(formText("N/A"));
    imageRange_->setFont(captionFont);
    imageRange_->setMinimumWidth(70);
    imageRange_->setAlignment(Qt::AlignCenter);
    previewLayout->addWidget(imageRange_);
    previewLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto animationButton = [preview](const char* name, const char* tip, bool play) {
        auto* button = new QPushButton(preview);
        button->setObjectName(QLatin1String(name));
        button->setToolTip(formText(tip));
        button->setFixedSize(30, 30);
        button->setIcon(animationIcon(play));
        button->setIconSize(QSize(16, 16));
        return button;
    };
    play_ = animationButton("buttonHDRPreviewPlay", "Play dynamic range animation", true);
    stop_ = animationButton("buttonHDRPreviewStop", "Stop dynamic range animation", false);
    previewLayout->addWidget(play_);
    previewLayout->addWidget(stop_);
    // The expanding spacer takes up the spare width and keeps the range and the buttons at the
    // left. A hidden button takes no room in the layout, so play and stop, both 30 by 30, appear
    // in the same place.
    previewLayout->addItem(new QSpacerItem(190, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addWidget(preview, 3, 0);
}

QString HistogramPanel::textR() const
{
    return editR_->text();
}
QString HistogramPanel::textG() const
{
    return editG_->text();
}
QString HistogramPanel::textB() const
{
    return editB_->text();
}
QString HistogramPanel::textBrightness() const
{
    return editBrightness_->text();
}
QString HistogramPanel::textChroma() const
{
    return editChroma_->text();
}
QString HistogramPanel::textHue() const
{
    return editHue_->text();
}
QString HistogramPanel::textImageRange() const
{
    return imageRange_->text();
}

void HistogramPanel::setHistogram(const qel::image::_qoz_histogram* histogram, float brightness)
{
    histogram_->updateHistogram(histogram, brightness);
    if (!histogram) {
        // Only a null histogram resets the pixel readouts; with a new one they keep their last
        // texts until the next slotUpdateRGB().
        setReadoutsUnavailable();
        imageRange_->setText(notAvailable());
        return;
    }
    imageRange_->setText(QStringLiteral("%1 EV").arg(static_cast<double>(histogram->image_range()), 0, 'f', 2));
}

// Leaves the image range alone, since it belongs to the whole image and stays valid when the mouse
// is merely outside it. Callers that lose the image reset it themselves.
void HistogramPanel::setReadoutsUnavailable()
{
    for (QLabel* label : { editR_, editG_, editB_, editBrightness_, editChroma_, editHue_ })
        label->setText(notAvailable());
}

QString HistogramPanel::percentText(int value)
{
    // 128 gives "50.1961", which is cut to "50.1"; 1 gives "0.392157" and ends as "0.3". 255 gives
    // "100", which has no separator and is not cut.
    QString text = QString::number(value / 255. * 100., 'g', 6);
    // Cut after the first decimal without rounding.
    qsizetype separator = text.indexOf(QLatin1Char(','));
    if (separator < 0)
        separator = text.indexOf(QLatin1Char('.'));
    // Keeps the separator and one digit after it; the minimum covers a text that ends sooner.
    if (separator >= 0)
        text.truncate(std::min(text.size(), separator + 2));
    return QStringLiteral("%1%").arg(text);
}

void HistogramPanel::slotUpdateRGB(const QPoint& position)
{
    CurrentImageExPointer source;
    CurrentImageExPointer processed;
    bool preview = false;
    // The signals work as queries: receivers write their answers into the reference arguments,
    // which are read right after the emit. This needs direct connections. Without an answer source
    // stays null and the texts remain as they are.
    emit signalGetImageSets(source, processed, preview);
    if (!source)
        return;
    bool previewBox = false;
    auto kind = static_cast<enumImageType>(-1);
    emit signalGetImagePreview(previewBox);
    emit signalGetImageTypeMode(kind);

    HistoricImagePointer state;
    // The processed image is used only while the document's preview flag is set. If there is no
    // processed set, or it has no image of this kind, the source image takes its place.
    if (preview && processed)
        state = processed->get_image(kind);
    if (!state)
        state = source->get_image(kind);
    qel::image::_internal_image* image = HistoricImage::get_image(state.get());
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state.get());
    if (!image || !image->is_resident() || !bitmap || bitmap->isStored()) {
        setReadoutsUnavailable();
        imageRange_->setText(notAvailable());
        return;
    }
    const int x = position.x();
    const int y = position.y();
    // The position is checked against both sizes because the RGB values come from the bitmap and
    // the brightness, chroma and hue from the working image.
    if (x < 0 || y < 0 || x >= image->get_width() || y >= image->get_height() || x >= bitmap->width()
        || y >= bitmap->height()) {
        setReadoutsUnavailable();
        return;
    }

    unsigned char r = 0, g = 0, b = 0;
    bitmap->getPixel(x, y, r, g, b);
    // A setting of 1 shows the bytes as 0 to 255; any other value shows percentages.
    if (SettingsManager(nullptr, false).getRGBValues() == 1) {
        editR_->setText(QStringLiteral("%1").arg(r));
        editG_->setText(QStringLiteral("%1").arg(g));
        editB_->setText(QStringLiteral("%1").arg(b));
    } else {
        editR_->setText(percentText(r));
        editG_->setText(percentText(g));
        editB_->setText(percentText(b));
    }

    const qel::color::_color pixel = image->get_pixel(x, y);
    // c0 is a natural logarithm, so dividing by ln 2 gives EV: 1.386 shows as 2.00. A value that
    // is not finite, such as the logarithm of zero, shows as -20.00.
    float ev = pixel.c0 / std::numbers::ln2_v<float>;
    if (!std::isfinite(ev))
        ev = -20.f;
    // Chroma and hue depend on e and f only; the reference brightness does not enter them.
    const qel::color::_bch polar(pixel, 1.f);
    // From radians to degrees, with negative angles moved up by full turns: -π/2 becomes -90 and
    // then 270.
    double hue = static_cast<double>(polar.c2) * 180. / std::numbers::pi;
    while (hue < 0.)
        hue += 360.;
    editBrightness_->setText(QString::number(static_cast<double>(ev), 'f', 2));
    editChroma_->setText(QString::number(static_cast<double>(polar.c1) * 100., 'f', 1));
    editHue_->setText(QString::number(hue, 'f', 1));
    // The marker gets the same value as the text, the -20 substitute included. The early returns
    // above do not reach this line, so the marker then stays at its last position.
    histogram_->setMarker(ev);
}

// Only swaps the two buttons; whatever runs the animation has to listen to them separately.
void HistogramPanel::slotPlayClicked()
{
    play_->hide();
    stop_->show();
}

void HistogramPanel::slotStopClicked()
{
    stop_->hide();
    play_->show();
}

void HistogramPanel::slotEnableHistogramPanel(bool enable)
{
    // Changes only the enabled state: a hidden button stays hidden, and a checked toggle stays
    // checked.
    for (QWidget* widget : std::initializer_list<QWidget*> { play_, stop_, darkThreshold_, lightThreshold_ })
        widget->setEnabled(enable);
}
