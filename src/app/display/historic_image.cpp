/*
 * Carries one image state through its life: made from a file or an existing image, converted to a
 * display bitmap, copied, scaled down, parked in temporary files and brought back. A RAW file
 * takes two steps, load_raw filling raw_ and reload_raw turning it into image_ and bitmap_. store
 * and restore move the state between memory and files under lock_, and copying takes the source's
 * lock_ so that it meets a settled state. copy_rebuilt and restore compare the bitmap with the
 * DisplayTransform in force and make a new one when it does not match.
 */
#include "display/historic_image.h"

#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "base/traxelon_trace.h"
#include "display/image_converter.h"
#include "display/picture_file_stream.h"
#include "preferences/file_type.h"

#include "cmss/converter.h"
#include "color/color.h"
#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "io/raw/raw_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/nvterror.h"
#include "transform/resize/resize.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdint>
#include <istream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

// The swap header: width, height, bnoise, the length of the meta XML, then the XML.
constexpr qint64 k_header_fixed = 16;
// The meta of one image is a few kilobytes; a length beyond this means a damaged header.
constexpr std::int32_t k_max_meta_xml = 64 << 20;

std::mutex g_screenMutex;
QSize g_screenSizeForTests;

[[noreturn]] void throwOutOfMemory()
{
    throw qel::_nvterror(k_out_of_memory_text, "", "", 0);
}

// NaN equals nothing here, so a bitmap with such a display value counts as stale in restoreLocked
// and is made again.
bool sameFloat(float a, float b)
{
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.elapsed()) / 1000.0;
}

} // namespace

HistoricImage::HistoricImage() = default;

HistoricImage::HistoricImage(const HistoricImage& other)
    : HistoricImage(other, true)
{
}

std::unique_ptr<HistoricImage> HistoricImage::copy_rebuilt(
    const HistoricImage& other, qel::_task_controller& controller)
{
    // A bitmap in memory made through the display transform still in force is what a rebuild
    // would give: copying it spares converting the whole picture again.
    const std::shared_ptr<const DisplayTransform> transform = NVTCoreLib::instance()->imageConverter()->current();
    bool reuse = false;
    {
        // The lock is confined to this block because the constructor below locks the same mutex,
        // and a QMutex is not recursive: holding it across that call would deadlock.
        QMutexLocker locker(&other.lock_);
        reuse = other.state_ != STATE_STORED && other.bitmap_ && other.bitmap_->madeThrough(*transform);
    }
    std::unique_ptr<HistoricImage> copy(new HistoricImage(other, reuse));
    // Without reuse the copy has no bitmap yet. A stored copy gives a null image and is not
    // converted here; restoreLocked makes its bitmap, since it treats a missing one as stale.
    if (!reuse && get_image(copy.get()) != nullptr)
        copy->rebuild_rgb(controller);
    return copy;
}

// Copies along one of two paths, chosen under the source's lock: a stored source is duplicated
// into another swap file, anything else is cloned in memory. copyBitmap matters only on the second
// path.
HistoricImage::HistoricImage(const HistoricImage& other, bool copyBitmap)
    : QObject()
{
    QMutexLocker locker(&other.lock_);
    auto& source = const_cast<HistoricImage&>(other);
    if (other.state_ == STATE_STORED && other.swap_) {
        swap_ = FileSerializer::create();
        // The header is copied as it stands: five fields, the XML last.
        qint64 readAt = 0;
        // Four 32-bit slots make up the 16 bytes: width, height, bnoise and XML length. bnoise is
        // a float whose bits pass through slot 2 unchanged, so that slot must not be used as an
        // integer.
        std::int32_t fixed[4] = { 0, 0, 0, 0 };
        source.swap_->read(fixed, k_header_fixed, readAt);
        // Checked before the string is sized from it, so a damaged length cannot ask for a
        // negative or huge allocation; 0 up to 67108864 passes.
        if (fixed[3] < 0 || fixed[3] > k_max_meta_xml)
            throw std::runtime_error("Can't read temporary file");
        std::string xml(static_cast<std::size_t>(fixed[3]), '\0');
        source.swap_->read(xml.data(), fixed[3], readAt);
        qint64 writeAt = 0;
        swap_->write(fixed, k_header_fixed, writeAt);
        swap_->write(xml.data(), fixed[3], writeAt);
        if (other.image_) {
            const bool parked = !other.image_->is_resident();
            if (parked)
                source.image_->swap_in();
            try {
                image_ = other.image_->clone();
            } catch (...) {
                // The source's planes are parked again before the error leaves, or it would be
                // marked stored while they occupy memory.
                if (parked)
                    source.image_->swap_out();
                throw;
            }
            if (parked)
                source.image_->swap_out();
            image_->swap_out();
        }
        state_ = STATE_STORED;
    } else {
        if (other.image_) {
            image_ = other.image_->clone();
            // Without copyBitmap the caller makes the bitmap afresh.
            if (copyBitmap && other.bitmap_)
                bitmap_ = std::make_unique<BitmapImageRgb32>(*other.bitmap_);
            else if (copyBitmap)
                bitmap_ = BitmapImageRgb32::fromImage(*image_, 0, qel::dummy_task_controller);
        }
        swap_ = FileSerializer::create();
        state_ = STATE_IN_MEMORY;
        // Comes after image_ and state_ are set, because copy_meta_to reaches both images through
        // get_image, which gives null for a stored state or a missing image.
        other.copy_meta_to(*this);
    }
}

HistoricImage::~HistoricImage() = default;

std::unique_ptr<HistoricImage> HistoricImage::create(
    const qel::image::_internal_image& image, qel::_task_controller& controller, int pixelOrder)
{
    return adopt(image.clone(), controller, pixelOrder);
}

std::unique_ptr<HistoricImage> HistoricImage::adopt(
    std::unique_ptr<qel::image::_internal_image> image, qel::_task_controller& controller, int pixelOrder)
{
    auto state = std::make_unique<HistoricImage>();
    // Converted before the move below, which leaves `image` null. The argument itself must not be
    // null, as it is dereferenced here.
    state->bitmap_ = BitmapImageRgb32::fromImage(*image, pixelOrder, controller);
    state->image_ = std::move(image);
    state->swap_ = FileSerializer::create();
    return state;
}

std::unique_ptr<HistoricImage> HistoricImage::from_file(const QString& path, ProgressReporter* reporter)
{
    try {
        auto state = std::make_unique<HistoricImage>();
        const int type = FileTypeList(FileType::kOpen, 0).typeIdByContent(path);
        if (type == FileType::kNone)
            throw qel::_nvterror_runtime("Unsupported image format", "", "", 0);
        if (type == FileType::kRaw) {
            // Leaves image_ and bitmap_ null, so get_image and get_rgb_image give null until
            // reload_raw has run.
            state->load_raw(path, reporter);
        } else {
            std::unique_ptr<qel::image::_internal_image> image;
            state->bitmap_ = BitmapImageRgb32::fromFile(path, &image, 0, true, reporter);
            state->image_ = std::move(image);
        }
        state->swap_ = FileSerializer::create();
        return state;
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

BitmapImageRgb32* HistoricImage::get_rgb_image(const HistoricImage* state)
{
    return state != nullptr ? state->bitmap_.get() : nullptr;
}

qel::image::_internal_image* HistoricImage::get_image(const HistoricImage* state)
{
    if (state == nullptr || state->state_ == STATE_STORED)
        return nullptr;
    return state->image_.get();
}

void HistoricImage::get_size(int& width, int& height) const
{
    if (image_) {
        width = image_->get_width();
        height = image_->get_height();
        return;
    }
    if (state_ == STATE_STORED && swap_) {
        std::int32_t size[2] = { 0, 0 };
        qint64 position = 0;
        swap_->read(size, sizeof size, position);
        width = size[0];
        height = size[1];
    }
}

void HistoricImage::set_raw_image(std::unique_ptr<qel::image::_generic_image> image)
{
    if (raw_)
        throw qel::_nvterror_logic(
            "Assertion 'm_raw_image.get() == 0'", "", "src/sources/Core/Lib/historic_image", 685);
    raw_ = std::move(image);
}

bool HistoricImage::has_overlights() const
{
    return raw_ && qel::raw::has_overlights(*raw_);
}

// Needs a working image, which copy_rebuilt checks before calling. If takePixelsOf declines, the
// assignment destroys the old bitmap, and pointers taken earlier from get_rgb_image must no longer
// be used.
void HistoricImage::rebuild_rgb(qel::_task_controller& controller)
{
    std::unique_ptr<BitmapImageRgb32> fresh = BitmapImageRgb32::fromImage(*image_, 0, controller);
    // The view and the readouts hold the bitmap itself: its pixels are replaced, not the bitmap.
    if (bitmap_ && bitmap_->takePixelsOf(*fresh))
        return;
    bitmap_ = std::move(fresh);
}

void HistoricImage::update_rgb_region(const qel::_config_params& params, qel::_task_controller& controller)
{
    if (bitmap_ && image_)
        bitmap_->updateRegion(*image_, params, controller);
}

bool HistoricImage::copy_meta_to(HistoricImage& other) const
{
    const qel::image::_internal_image* mine = get_image(this);
    qel::image::_internal_image* theirs = get_image(&other);
    if (mine == nullptr || theirs == nullptr)
        return false;
    // Cleared first so that blocks only the target had do not survive among the copied ones.
    theirs->get_meta().external_blocks().clear();
    mine->get_meta().copy_extra_to(theirs->get_meta());
    return true;
}

std::unique_ptr<HistoricImage> HistoricImage::create_scaled(int maxWidth, int maxHeight) const
{
    const qel::image::_internal_image* image = get_image(this);
    if (image == nullptr || !image->is_resident())
        throw qel::_nvterror_logic("Assertion 'the state is in memory'", "", "", 0);
    // The clone is resized in place, so the source keeps its full-size pixels.
    auto copy = image->clone();
    const int w = image->get_width();
    const int h = image->get_height();
    if (w > maxWidth || h > maxHeight) {
        // The smaller ratio makes both sides fit: 1200 × 400 into 300 × 200 gives 0.25 and 0.5, so
        // s is 0.25 and the result is 300 × 100.
        const float s = std::min(static_cast<float>(maxWidth) / static_cast<float>(w),
            static_cast<float>(maxHeight) / static_cast<float>(h));
        // A very long strip must not shrink to nothing across.
        const int newWidth = std::max(1, static_cast<int>(static_cast<float>(w) * s));
        // The cast truncates: for a 4096 × 8 strip fitted into 300 × 200, 8 × s is about 0.59,
        // which becomes 0 and is raised to 1.
        const int newHeight = std::max(1, static_cast<int>(static_cast<float>(h) * s));
        // The copies the tone model, the histogram and the screen work on: black (a border, a fisheye's
        // corners that no frame of a merge saw) stays black there, and the picture beside it keeps its
        // brightness, as in the full-size picture, where black is left out of the picture's range.
        qel::transformation::resize(
            *copy, qel::dummy_task_controller, newWidth, newHeight, qel::transformation::_black_pixels::apart);
    }
    return adopt(std::move(copy), qel::dummy_task_controller, 0);
}

std::unique_ptr<HistoricImage> HistoricImage::create_screen_image() const
{
    QSize size;
    {
        std::lock_guard lock(g_screenMutex);
        size = g_screenSizeForTests;
    }
    // A default QSize is -1 × -1 and counts as empty, so the real screen is used until a test sets
    // a size.
    if (size.isEmpty()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        size = screen != nullptr ? screen->geometry().size() : QSize(1920, 1080);
    }
    return create_scaled(size.width(), size.height());
}

std::unique_ptr<HistoricImage> HistoricImage::create_navigator_image() const
{
    return create_scaled(300, 200);
}

void HistoricImage::setScreenSizeForTests(const QSize& size)
{
    std::lock_guard lock(g_screenMutex);
    g_screenSizeForTests = size;
}

void HistoricImage::load_raw(const QString& path, ProgressReporter* reporter)
{
    qel::_config_params params;
    params.set_wstring("file", path.toStdWString());
    params.set_bool("raw.libraw", false);
    params.set_bool("raw.camwb", true);
    params.set_int("raw.highlight", 2);
    if (reporter == nullptr) {
        reporter = ProgressReporter::instance();
        reporter->reset();
        reporter->set_task_count(3);
    } else {
        reporter->restart(3); // a task's own cancel request stays
    }

    // `in` refers into `file`, so `file` is declared first and outlives the reader that uses it.
    PictureFileStream file(path);
    std::istream& in = file.stream();
    auto input = qel::io::open_input(params, in);
    std::unique_ptr<qel::image::_generic_image> decoded = input->open_image(reporter->next_task());
    if (dynamic_cast<qel::raw::_raw_image*>(decoded.get()) == nullptr)
        throw qel::_nvterror_runtime("Unsupported image format", "", "", 0);
    qel::raw::_processor processor(std::move(decoded));
    raw_ = processor.create_bitmap(reporter->next_task());
}

// Runs white balance, conversion to the working image and conversion to the bitmap in that order.
// Except with WB_MANUAL the RAW source is consumed, so a second call throws. Any other wbType than
// the three only makes the bitmap again.
void HistoricImage::reload_raw(int wbType, bool announce, ProgressReporter* reporter)
{
    if (!raw_)
        throw std::runtime_error("RAW image not created");
    if (announce) {
        if (reporter == nullptr) {
            ProgressReporter::instance()->reset();
            ProgressReporter::instance()->set_task_count(2);
        } else {
            reporter->restart(2);
        }
    }
    if (reporter == nullptr)
        reporter = ProgressReporter::instance();
    // The fallback white. A missing block or tag, an unreadable value or fewer than two numbers
    // leaves it at (0, 0), and WB_AS_SHOT then gives the same result as WB_DEFAULT.
    qel::color::_ef shot(0.f, 0.f);
    const auto& blocks = raw_->get_meta().external_blocks();
    if (const auto block = blocks.find("LibRaw"); block != blocks.end()) {
        if (const auto tag = block->second.find("Shot White Tone"); tag != block->second.end()) {
            try {
                const std::vector<float> values = qel::image::read_float_vector_tag(tag->second);
                if (values.size() >= 2)
                    shot = qel::color::_ef(values[0], values[1]);
            } catch (const qel::_nvterror&) {
                // Not a float tag: the neutral white stays.
            }
        }
    }
    // Asked before apply_wb rewrites the samples, so the answer describes the decoded data.
    const bool over = has_overlights();
    if (wbType == WB_DEFAULT || wbType == WB_AS_SHOT || wbType == WB_MANUAL) {
        if (wbType != WB_MANUAL) {
            qel::raw::apply_wb(*raw_, wbType == WB_DEFAULT ? qel::color::_ef(0.f, 0.f) : shot);
            if (over)
                qel::raw::blend_overlights(*raw_, 0.35355339f);
        }
        // Built in a local so that an exception from the conversion leaves the previous image_ in
        // place.
        auto image = qel::image::create_internal_image(*raw_);
        qel::cmss::convert(*raw_, *image, reporter->next_task(), qel::_config_params());
        image_ = std::move(image);
        if (wbType != WB_MANUAL)
            raw_.reset();
    }
    if (image_)
        bitmap_ = BitmapImageRgb32::fromImage(*image_, 0, reporter->next_task());
}

// Writes the header, then parks the planes and the bitmap, all under lock_. A state without an
// image, such as a RAW file not yet developed, is left as it is.
void HistoricImage::store()
{
    QMutexLocker locker(&lock_);
    if (state_ == STATE_STORED || !image_ || !swap_)
        return;
    state_ = STATE_STORING;
    QElapsedTimer timer;
    timer.start();
    traxelonTrace("Begin: HistoricImage::store()");
    bool planesParked = false;
    try {
        std::ostringstream xml;
        qel::image::write_meta_xml(image_->get_meta(), xml);
        const std::string text = xml.str();
        const std::int32_t size[2] = { image_->get_width(), image_->get_height() };
        const float bnoise = image_->get_bnoise();
        const auto length = static_cast<std::int32_t>(text.size());
        // One position variable runs through the four writes and lays the fields end to end: width
        // and height at 0, bnoise at 8, length at 12, XML from 16. The copy constructor and
        // get_size rely on this layout.
        qint64 position = 0;
        swap_->write(size, sizeof size, position);
        swap_->write(&bnoise, sizeof bnoise, position);
        swap_->write(&length, sizeof length, position);
        swap_->write(text.data(), length, position);
        if (image_->is_resident()) {
            image_->swap_out();
            planesParked = true;
        }
        if (bitmap_) {
            bitmap_->store();
            // Comes after the bitmap's store has returned: if writing throws, the pixels are still
            // in memory.
            bitmap_->releasePixels();
        }
    } catch (...) {
        // Nothing half-parked stays behind: the planes come back and the state is in memory.
        if (planesParked || !image_->is_resident()) {
            // An error while reloading is dropped here so that the one that stopped the store is
            // what `throw` passes on.
            try {
                image_->swap_in();
            } catch (...) {
            }
        }
        state_ = STATE_IN_MEMORY;
        throw;
    }
    traxelonTrace("End: HistoricImage::store() at time %0.2f sec", seconds(timer));
    // Set last, when everything has been written, since restore acts only on STATE_STORED.
    state_ = STATE_STORED;
}

void HistoricImage::restore()
{
    QMutexLocker locker(&lock_);
    restoreLocked();
}

// Expects the caller to hold lock_. state_ changes only at the end, so after an exception from
// loading or converting restore can be called again.
void HistoricImage::restoreLocked()
{
    if (state_ != STATE_STORED || !swap_)
        return;
    QElapsedTimer timer;
    timer.start();
    traxelonTrace("Begin: HistoricImage::restore()");
    // Must run while state_ is still STATE_STORED, because the bitmap's pixels are loaded only in
    // that state.
    restoreRgbLocked();
    if (image_ && !image_->is_resident())
        image_->swap_in();
    // A bitmap made for other display settings (a new monitor profile, highlight or range
    // while the document was away) is made again; otherwise its pixels serve as they are.
    const auto transform = NVTCoreLib::instance()->imageConverter()->current();
    const qel::color::_colorspace& display = transform->converter->to();
    const bool stale = !bitmap_ || !sameFloat(bitmap_->getDisplayValue(), transform->highlight)
        || bitmap_->getRange() != transform->range || bitmap_->getColorSpace() == nullptr
        || *bitmap_->getColorSpace() != display;
    if (stale && image_) {
        bitmap_ = BitmapImageRgb32::fromImage(*image_, *transform, 0, qel::dummy_task_controller);
        // Receivers must switch to this pointer: the bitmap that restoreRgbLocked may have
        // announced just before no longer exists. lock_ is held during the signal, so a directly
        // connected slot that locks the state again would deadlock.
        emit signalRGBrestored(bitmap_.get());
    }
    state_ = STATE_IN_MEMORY;
    traxelonTrace("End: HistoricImage::restore() at time %0.2f sec", seconds(timer));
}

// Loads the bitmap alone: state_ does not change and parked planes stay parked until restore.
void HistoricImage::restore_rgb()
{
    QMutexLocker locker(&lock_);
    restoreRgbLocked();
}

void HistoricImage::restoreRgbLocked()
{
    traxelonTrace("Begin: HistoricImage::restore_rgb()");
    QElapsedTimer timer;
    timer.start();
    if (state_ == STATE_STORED && bitmap_)
        bitmap_->restore();
    if (bitmap_ && !bitmap_->isStored())
        emit signalRGBrestored(bitmap_.get());
    traxelonTrace("End: HistoricImage::restore_rgb() at time %.02f", seconds(timer));
}
