/*
 * Loads, shows and saves one image, kept in two states: full_ is what gets written, screen_ is
 * what gets painted. An image arrives through open or as a merge result; both routes replace the
 * two states and the name together, repaint, and then emit the signals, so receivers find the new
 * image in place. Loading and saving each run a task under a progress dialog and look at the
 * task's outcome afterwards. The label showing the picture lies over the image area and follows
 * its size through an event filter.
 */
#include "plugin/single_image_document.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_loader_task.h"
#include "documents/image_save_task.h"
#include "documents/progress_dialogs.h"
#include "preferences/settings_manager.h"
#include "shell/argument_manager.h"
#include "shell/custom_message_box.h"

#include <QEvent>

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <exception>

SingleImageDocument::SingleImageDocument(QWidget* window, QWidget* imageArea)
    : QObject(window)
    , window_(window)
    , imageArea_(imageArea)
{
    // Without an image area view_ stays null and the drawing methods return early; opening and
    // saving still work.
    if (imageArea_) {
        view_ = new QLabel(imageArea_);
        view_->setObjectName(QStringLiteral("pluginImageView"));
        view_->setAlignment(Qt::AlignCenter);
        view_->hide();
        // No layout places the label, so the area's resize events have to be watched to keep it
        // fitted.
        imageArea_->installEventFilter(this);
    }
}

SingleImageDocument::~SingleImageDocument() = default;

bool SingleImageDocument::handleArguments(bool flag)
{
    (void)flag;
    if (argumentManager_ == nullptr || argumentManager_->fileCount() != 1)
        return false;
    return open(argumentManager_->files().first());
}

bool SingleImageDocument::open(const QString& path)
{
    ImageLoaderTask task(path);
    task.setWBType(WB_DEFAULT);
    {
        // The inner block destroys the progress dialog before an error box can appear.
        ProgressReporterDlg dialog(window_, tr("Loading image"));
        dialog.set_task(&task);
        dialog.setLabelText(tr("Loading image"));
        dialog.show(true, true);
    }
    // A missing state without an error text ends quietly: false, with no box.
    if (task.hasError() || task.getFullImage() == nullptr || task.getScreenImage() == nullptr) {
        if (task.hasError())
            showCriticalMessage(window_, task.getErrorMessage());
        return false;
    }
    // Reached only after a complete load, so a failed open keeps the previous image, its name and
    // its picture.
    full_ = HistoricImagePointer(task.takeFullImage().release());
    screen_ = HistoricImagePointer(task.takeScreenImage().release());
    fileName_ = path;
    showImage();
    emit signalAddImage(path);
    emit signalEnableSaveAction(true);
    return true;
}

void SingleImageDocument::slotAddMergedImage(HistoricImage* image, enumWBType wbType, const QString& name)
{
    (void)wbType;
    if (image == nullptr)
        return;
    // The raw pointer gets its owner before create_screen_image can throw, so the early return
    // below does not leave the image without one.
    HistoricImagePointer full(image);
    HistoricImagePointer screen;
    try {
        screen = HistoricImagePointer(full->create_screen_image().release());
    } catch (const std::exception& error) {
        showCriticalMessage(window_, QString::fromUtf8(error.what()));
        return;
    }
    // The members change only once the screen state exists; after an exception the former image
    // stays.
    full_ = full;
    screen_ = screen;
    fileName_ = name;
    showImage();
    emit signalAddImage(name);
    emit signalEnableSaveAction(true);
}

qel::_config_params SingleImageDocument::saveOptions(const QString& path)
{
    // The last suffix counts, in lower case: "shot.v2.TIF" gives "tif". One without a branch, such
    // as "bmp", keeps the default-constructed options.
    const QString suffix = QFileInfo(path).suffix().toLower();
    qel::_config_params options;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        options = SettingsManager::getTiffSaveOptions();
    else if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        options = SettingsManager::getJpegSaveOptions();
    else if (suffix == QLatin1String("qoz"))
        options = SettingsManager::getQozSaveOptions();
    else if (suffix == QLatin1String("exr"))
        options = SettingsManager::getExrSaveOptions();
    // Comes after the branches because they assign the options as a whole and would drop a "file"
    // set earlier.
    options.set_wstring("file", path.toStdWString());
    return options;
}

bool SingleImageDocument::save(const QString& path)
{
    if (full_.isNull())
        return false;
    imageSaveTask task;
    task.setImage(full_, saveOptions(path));
    {
        ProgressReporterDlg dialog(window_, tr("Saving image"));
        dialog.set_task(&task);
        dialog.setLabelText(tr("Saving image"));
        dialog.show(true, true);
    }
    // Errors are tested before cancellation, so a task that reports one is explained to the user.
    if (task.hasError()) {
        showCriticalMessage(window_, task.getErrorMessage());
        return false;
    }
    // A cancelled save has no error text and leaves the target as it was: nothing was saved.
    return !task.is_cancelled();
}

void SingleImageDocument::showImage()
{
    if (view_ == nullptr)
        return;
    BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(screen_.data());
    const int width = BitmapImageRgb32::getWidth(bitmap);
    const int height = BitmapImageRgb32::getHeight(bitmap);
    // A bitmap without an area leaves the former picture on view.
    if (width <= 0 || height <= 0)
        return;
    // The state's bitmap holds R, G, B, 0 per pixel; the view keeps its own copy.
    const QImage image(BitmapImageRgb32::getData(bitmap), width, height, width * 4, QImage::Format_RGBX8888);
    // Rows are taken as packed, four bytes a pixel: a width of 100 means 400 bytes. The QImage
    // only borrows that buffer, hence the copy.
    picture_ = QPixmap::fromImage(image.copy());
    placeView();
    view_->show();
    // Over the main view, which shares the image area.
    view_->raise();
}

void SingleImageDocument::placeView()
{
    if (view_ == nullptr || imageArea_ == nullptr)
        return;
    // The geometry follows the area even while there is no picture yet.
    view_->setGeometry(imageArea_->rect());
    if (picture_.isNull())
        return;
    // Shown whole: reduced to the area when larger, never enlarged.
    const QSize area = imageArea_->size();
    // In an area of 800 x 600 a 1600 x 900 picture is shown at 800 x 450, and one of 400 x 300
    // stays as it is. Scaling starts from picture_ each time, not from the label's reduced pixmap,
    // so repeated resizing does not add blur. An empty area takes the picture unscaled, as scaling
    // to it would give a null pixmap.
    if (area.isEmpty() || (picture_.width() <= area.width() && picture_.height() <= area.height()))
        view_->setPixmap(picture_);
    else
        view_->setPixmap(picture_.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

bool SingleImageDocument::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imageArea_ && event->type() == QEvent::Resize)
        placeView();
    // The event is passed on rather than consumed, so the area still handles its own resize.
    return QObject::eventFilter(watched, event);
}
