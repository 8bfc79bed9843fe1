/*
 * Turns the image browser into the slideshow picker: the constructor runs init(), which calls the
 * base's init() first, then adds the options panel and moves the button box in after it.
 */
#include "browser/slideshow_browser.h"

#include "browser/slideshow_options.h"
#include "browser/thumbnails_view.h"

#include <QBoxLayout>
#include <QDialogButtonBox>

SlideshowBrowser::SlideshowBrowser(QWidget* parent)
    : OpenImageBrowser(QStringLiteral("Slideshow"), parent)
{
    SlideshowBrowser::init();
}

void SlideshowBrowser::init()
{
    OpenImageBrowser::init();
    setBrowserMode(kSlideshow);
    getThumbnailsView()->setDisplayFlags(ThumbnailsView::kMultiSelect);
    setWindowTitle(tr("Play Slideshow"));
    hideHistogramPanel();
    setMinimumWidth(400);
    setBottomVisible(true);

    options_ = new SlideShowOptions(this);
    options_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    options_->setMinimumSize(360, 150);
    getLayoutSlideshow()->addWidget(options_);

    getThumbnailsView()->setAutoSelect(true);

    setSourceFilterVisible(false);
    QDialogButtonBox* buttons = getButtonBox();
    // Leaving this layout does not change the buttons' parent; they are put in again after the
    // options panel.
    if (QLayout* grid = layout())
        grid->removeWidget(buttons);
    buttons->setCenterButtons(true);
    getLayoutSlideshow()->addWidget(buttons);
}
