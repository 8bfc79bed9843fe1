#pragma once
// One image of a document in one state: the working image, its display bitmap and, for a
// camera RAW file, the decoded RAW bitmap the working image is made from. A state can park
// its pixels in temporary files while its document is not shown (store) and bring them
// back (restore); a display bitmap made for other display settings is rebuilt then.

#include "display/bitmap_image_rgb32.h"
#include "display/file_serializer.h"

#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/task_controller.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QSize>
#include <QString>

#include <memory>

class ProgressReporter;

namespace qel::image {
class _internal_image;
}

/// Which of a document's images a state is; also the slot in CurrentImageEx.
enum enumImageType : int {
    IMAGE_SCREEN_SIZE = 0,
    IMAGE_FULL_SIZE = 1,
    IMAGE_NAVIGATOR = 2,
};

/// White balance of a camera RAW file when it is developed.
enum enumWBType : int {
    WB_DEFAULT = 0, ///< the neutral white (e, f) = (0, 0)
    WB_AS_SHOT = 1, ///< the camera's white ("Shot White Tone" of the "LibRaw" block)
    WB_MANUAL = 2, ///< no white balance; the RAW source stays for the manual dialog
};

/// One image state. Created on worker threads, read on the GUI thread; store() holds the
/// state's lock, and so does restore(), so the two never overlap on one state.
class HistoricImage : public QObject {
    Q_OBJECT

public:
    /// Store states.
    enum : int { STATE_IN_MEMORY = 0, STATE_STORING = 1, STATE_STORED = 2 };

    /// An empty state (no image, no bitmap, no swap file).
    HistoricImage();
    /// A copy: of a stored state, its header and a stored clone of its image, no bitmap
    /// until restored; of a state in memory, a clone of the image, a copy of the bitmap and
    /// the source's extra meta. Parameters, the RAW source and the scaled bitmap are not
    /// copied. Takes the source's lock.
    HistoricImage(const HistoricImage& other);
    HistoricImage& operator=(const HistoricImage&) = delete;
    /// A copy as above whose display bitmap is what rebuild_rgb() makes from the cloned image:
    /// copied when the source's bitmap was made through the display transform in force, else made
    /// afresh.
    static std::unique_ptr<HistoricImage> copy_rebuilt(const HistoricImage& other, qel::_task_controller& controller);
    ~HistoricImage() override;

    /// A state with a clone of `image`, its display bitmap and a swap file.
    static std::unique_ptr<HistoricImage> create(
        const qel::image::_internal_image& image, qel::_task_controller& controller, int pixelOrder);
    /// The same, taking `image` over instead of cloning it.
    static std::unique_ptr<HistoricImage> adopt(
        std::unique_ptr<qel::image::_internal_image> image, qel::_task_controller& controller, int pixelOrder);
    /// A state from an image file (UTF-8 path). A camera RAW file is only decoded into the
    /// RAW source; reload_raw() makes the working image. Throws qel::_nvterror_runtime
    /// "Unsupported image format" for content of no known type, the out-of-memory
    /// qel::_nvterror when memory runs out; other errors pass through. Progress and cancel
    /// go through `reporter` (null: the process-wide one).
    static std::unique_ptr<HistoricImage> from_file(const QString& path, ProgressReporter* reporter = nullptr);

    /// The display bitmap; null for a null state.
    static BitmapImageRgb32* get_rgb_image(const HistoricImage* state);
    /// The working image; null for a null state, one without image, or a stored one.
    static qel::image::_internal_image* get_image(const HistoricImage* state);

    int get_state() const { return state_; }
    bool is_stored() const { return state_ == STATE_STORED; }
    /// The state's lock, held by store() and restore(); readers that must see the image stay in
    /// memory (the preset icons) hold it while they read.
    QMutex& mutex() const { return lock_; }
    /// Width and height of the working image (also while stored); untouched when unknown.
    void get_size(int& width, int& height) const;

    void get_parameters(qel::_config_params& out) const { out = parameters_; }
    void set_parameters(const qel::_config_params& params) { parameters_ = params; }

    /// A reduced bitmap the processing code attaches to the state; owned here.
    void set_scaled_bitmap(std::unique_ptr<qel::image::_generic_image> bitmap) { scaled_ = std::move(bitmap); }
    const qel::image::_generic_image* scaled_bitmap() const { return scaled_.get(); }

    /// Takes ownership of a RAW source (a float three-sample bitmap). Throws
    /// qel::_nvterror_logic "Assertion 'm_raw_image.get() == 0'" when there is one already.
    void set_raw_image(std::unique_ptr<qel::image::_generic_image> image);
    /// Hands the RAW source to the caller (null when there is none).
    std::unique_ptr<qel::image::_generic_image> take_raw_image() { return std::move(raw_); }
    /// The RAW source, or null.
    const qel::image::_generic_image* raw_image() const { return raw_.get(); }
    /// Whether the RAW source has blown highlights; false without one.
    bool has_overlights() const;

    /// Makes the display bitmap again through the current display transform: the same bitmap with
    /// new pixels when it has the size, else a new one.
    void rebuild_rgb(qel::_task_controller& controller);
    /// Converts a region ("left", "right", "top", "bottom") of the working image into the bitmap.
    void update_rgb_region(const qel::_config_params& params, qel::_task_controller& controller);
    /// Gives `other` this image's external meta blocks and its "Thumbnail", "NVT::bnoise" and
    /// "DPI" tags, after clearing other's blocks; false unless both have images in memory.
    bool copy_meta_to(HistoricImage& other) const;

    /// A state of this image reduced (keeping its proportions) to fit maxWidth × maxHeight,
    /// or an unreduced copy when it fits. The state must be in memory (_nvterror_logic otherwise).
    std::unique_ptr<HistoricImage> create_scaled(int maxWidth, int maxHeight) const;
    /// create_scaled to the screen size (the primary screen, or the size set for tests).
    std::unique_ptr<HistoricImage> create_screen_image() const;
    /// create_scaled to 300 × 200.
    std::unique_ptr<HistoricImage> create_navigator_image() const;
    /// Replaces the screen size create_screen_image uses; an empty size restores the screen's.
    static void setScreenSizeForTests(const QSize& size);

    /// Decodes a camera RAW file into the RAW source; `reporter` (null: the process-wide
    /// one) is reset and told of three steps.
    void load_raw(const QString& path, ProgressReporter* reporter = nullptr);
    /// Develops the RAW source with a white balance into the working image and its bitmap.
    /// Throws std::runtime_error "RAW image not created" without a RAW source. Progress goes
    /// to `reporter` (null: the process-wide one), which `announce` resets to two steps.
    void reload_raw(int wbType, bool announce, ProgressReporter* reporter = nullptr);

    /// Parks the image's planes, the header and the bitmap's pixels in temporary files. A
    /// failure puts everything back in memory (state 0) and passes the error on.
    void store();
    /// Brings a stored state back; rebuilds the bitmap when the display settings changed.
    /// A failure leaves the state stored and passes the error on.
    void restore();
    /// Brings the bitmap's pixels back and announces the bitmap.
    void restore_rgb();

signals:
    /// The display bitmap is in memory again (emitted on the restoring thread).
    void signalRGBrestored(BitmapImageRgb32* bitmap);

private:
    HistoricImage(const HistoricImage& other, bool copyBitmap);
    void restoreLocked();
    void restoreRgbLocked();

    std::unique_ptr<BitmapImageRgb32> bitmap_;
    std::unique_ptr<qel::image::_internal_image> image_;
    std::unique_ptr<FileSerializer> swap_;
    int state_ = STATE_IN_MEMORY;
    std::unique_ptr<qel::image::_generic_image> raw_;
    qel::_config_params parameters_;
    std::unique_ptr<qel::image::_generic_image> scaled_;
    mutable QMutex lock_;
};

using HistoricImagePointer = QSharedPointer<HistoricImage>;
