#pragma once
// The slideshow picker: the image browser with the slideshow options below the thumbnails.

#include "browser/open_image_browser.h"
#include "browser/slideshow_options.h"

#include <QPointer>

/// "Play Slideshow": every thumbnail starts selected; the options are stored as they change;
/// the chosen files are read with getSelectedFiles().
class SlideshowBrowser : public OpenImageBrowser {
    Q_OBJECT

public:
    explicit SlideshowBrowser(QWidget* parent = nullptr);

    void init() override;
    /// The options panel; null before init().
    SlideShowOptions* optionsPanel() const { return options_; }

private:
    QPointer<SlideShowOptions> options_;
};
