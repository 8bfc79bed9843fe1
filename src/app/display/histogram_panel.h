#pragma once
// The top of the "HDR Tools" dock: the current document's brightness histogram, its dynamic range, the
// readouts of the pixel under the mouse, the shadow and highlight threshold toggles and the play and stop
// buttons of the dynamic-range animation. The panel draws nothing itself.

#include "display/current_image_ex.h"
#include "display/historic_image.h"

#include <QWidget>

class HistogramWidget;
class QLabel;
class QPushButton;
class QToolButton;

namespace qel::image {
class _qoz_histogram;
}

/// The histogram panel. Its children carry the object names the application's style sheet addresses.
class HistogramPanel : public QWidget {
    Q_OBJECT

public:
    /// The histogram's plot width in pixels.
    static constexpr int k_plot_width = 326;
    /// The margin left of the histogram, in pixels.
    static constexpr int k_left_margin = 1;
    /// The smallest width that shows the whole histogram, its "H" toggle and its labels included.
    static constexpr int k_min_width = k_plot_width + k_left_margin;

    /// Builds the form (both animation buttons hidden) and writes false to both threshold settings.
    explicit HistogramPanel(QWidget* parent = nullptr);

    /// Shows `histogram` (null: none; then every readout and the image range read "N/A"). The histogram
    /// may be deleted once the call returned; `brightness` is passed on to the histogram widget.
    void setHistogram(const qel::image::_qoz_histogram* histogram, float brightness);

    HistogramWidget* histogramWidget() const { return histogram_; }
    QToolButton* darkThresholdButton() const { return darkThreshold_; }
    QToolButton* lightThresholdButton() const { return lightThreshold_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* stopButton() const { return stop_; }

    /// The texts now shown (for the shell and tests): R, G, B, brightness in EV, chroma, hue, image range.
    QString textR() const;
    QString textG() const;
    QString textB() const;
    QString textBrightness() const;
    QString textChroma() const;
    QString textHue() const;
    QString textImageRange() const;

    /// A byte as the percentage readout shows it: 6 significant digits cut (not rounded) after the first
    /// decimal, then "%" (128 → "50.1%", 255 → "100%").
    static QString percentText(int value);

signals:
    /// Query: which image kind of the document is displayed (screen size, full size, navigator); asked
    /// with −1.
    void signalGetImageTypeMode(enumImageType& kind);
    /// Query: whether the preview box is checked (asked false; the document's own flag decides).
    void signalGetImagePreview(bool& preview);
    /// Query: the current document's source and processed image sets and its preview flag (asked null,
    /// null, false; a null source set means that no document is open).
    void signalGetImageSets(CurrentImageExPointer& source, CurrentImageExPointer& processed, bool& preview);

public slots:
    /// The readouts of the image position `position` (pixels of the displayed image) under the mouse.
    void slotUpdateRGB(const QPoint& position);
    /// The animation started: play hidden, stop shown.
    void slotPlayClicked();
    /// The animation ended: stop hidden, play shown.
    void slotStopClicked();
    /// Enables or disables the animation buttons and both threshold toggles.
    void slotEnableHistogramPanel(bool enable);

private:
    void buildForm();
    void setReadoutsUnavailable();

    HistogramWidget* histogram_ = nullptr;
    QToolButton* darkThreshold_ = nullptr;
    QToolButton* lightThreshold_ = nullptr;
    QLabel* editR_ = nullptr;
    QLabel* editG_ = nullptr;
    QLabel* editB_ = nullptr;
    QLabel* editBrightness_ = nullptr;
    QLabel* editChroma_ = nullptr;
    QLabel* editHue_ = nullptr;
    QLabel* imageRange_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* stop_ = nullptr;
};
