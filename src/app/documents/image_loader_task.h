#pragma once
// Opening an image file as the three image states of a new document.

#include "base/progress_task.h"
#include "display/historic_image.h"
#include "documents/image_context.h"

#include "runtime/generic_image.h"

#include <QString>

#include <memory>

/// Opens one image file on a worker thread: the full-size state, then its screen-size and
/// navigator reductions. A camera RAW file is developed with the chosen white balance on the way.
/// The states stay with the task until the caller takes them; those not taken go with the task.
class ImageLoaderTask : public ProgressTask {
    Q_OBJECT

public:
    explicit ImageLoaderTask(const QString& fileName);
    ~ImageLoaderTask() override;

    /// The white balance a camera RAW file is developed with (other files ignore it).
    void setWBType(enumWBType type) { wbType_ = type; }
    enumWBType getWBType() const { return wbType_; }

    /// After loading, also makes the new document's material (ImageContext::prepare()) from the
    /// three states, for a document living in `home`'s thread: the states then go into the
    /// material instead of staying for the take functions.
    void setPrepareDocument(QThread* home) { home_ = home; }
    /// The prepared material; its sets are null when loading failed or nothing was prepared.
    ImageContext::Material takeMaterial() { return std::move(material_); }

    /// Loads. The display bitmaps are made at highlight 0 with an unset range, which the
    /// application's display conversion takes from now on. Failures become the error text
    /// "Cannot open <file>: <reason>." (openFailureText; none for a cancel); the states made
    /// before a failure stay.
    void run() override;
    /// Why the file could not be opened, as openFailureReason says it ("the file is empty");
    /// empty while nothing failed.
    QString failureReason() const { return failureReason_; }

    /// The results, null until made; still owned by the task.
    HistoricImage* getFullImage() const { return full_.get(); }
    HistoricImage* getScreenImage() const { return screen_.get(); }
    HistoricImage* getNavigatorImage() const { return navigator_.get(); }
    /// Hand the results to the caller.
    std::unique_ptr<HistoricImage> takeFullImage() { return std::move(full_); }
    std::unique_ptr<HistoricImage> takeScreenImage() { return std::move(screen_); }
    std::unique_ptr<HistoricImage> takeNavigatorImage() { return std::move(navigator_); }
    /// Moves the full-size state's RAW source to the caller (kept only for the manual white
    /// balance); null without a full-size state or RAW source.
    std::unique_ptr<qel::image::_generic_image> takeRawImage();

private:
    QString fileName_;
    QString failureReason_;
    std::unique_ptr<HistoricImage> full_;
    std::unique_ptr<HistoricImage> screen_;
    std::unique_ptr<HistoricImage> navigator_;
    enumWBType wbType_ = WB_DEFAULT;
    QThread* home_ = nullptr;
    ImageContext::Material material_;
};
