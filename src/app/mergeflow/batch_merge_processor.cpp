/*
 * Merges a bracket of exposures into one HDR working image and passes it on as document images or
 * as a saved file. process() and processBatch() both go through mergeImages(), which runs the core
 * merge, notes unread and badly aligned frames, applies the white balance, converts to the working
 * image, sets the noise level, crops and maps. A manual white balance also leaves two bitmaps and
 * m_params behind for process() to hand over; processBatch() avoids that case by merging as shot.
 * Failures and cancellation travel as exceptions, and the per-merge lists and bitmaps are reset at
 * the start of a merge.
 */
#include "mergeflow/batch_merge_processor.h"

#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "base/traxelon_trace.h"
#include "display/historic_image.h"
#include "documents/open_failure.h"

#include "cmss/converter.h"
#include "color/color.h"
#include "hdri/merge.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "io/raw/raw_processor.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
// TBB names a member "emit", which Qt defines as a macro.
#pragma push_macro("emit")
#undef emit
#include "runtime/threads.h"
#pragma pop_macro("emit")
#include "transform/transform_driver.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <list>
#include <string>
#include <vector>

namespace {

// Parameter keys. The first five are looked up in the request, and the mapping is also written to
// m_params; the last two carry bitmap addresses for a manual white balance.
constexpr char k_files[] = "files";
constexpr char k_align[] = "align_source_images";
constexpr char k_wb_type[] = "wb_type";
constexpr char k_mapping[] = "dynamic_range_mapping";
constexpr char k_reduce_ghost[] = "reduce_ghost_artifact";
constexpr char k_original_raw_image[] = "original_raw_image";
constexpr char k_bitmap_image_scaled[] = "bitmap_image_scaled";

// The noise floor relative to the picture's mean brightness: the factor turns the floor of the
// natural-log b plane into the scale the noise-reduction tools expect of a mid-grey picture.
constexpr float k_bnoise_gain = 1.416372f;
constexpr float k_mid_grey = 0.18f;

// Cancellation has an error type of its own, so a caller can tell it from a merge that failed.
[[noreturn]] void throwCancelled(const char* text)
{
    throw qel::_nvterror_cancelled(text, "", "batchmergeprocessor", 0);
}

// Clears `ok` when the lookup or the read throws a core error and never sets it, so one flag can
// span several reads: it ends true only if it started true and every read worked.
float floatTag(const qel::image::_generic_image& image, const std::string& name, bool& ok)
{
    try {
        return qel::image::read_float_tag(image.get_meta().get(name));
    } catch (const qel::_nvterror&) {
        ok = false;
        return 0.f;
    }
}

// The mapping transformation for a request's mapping; null for none.
const char* mappingTransformation(int mapping)
{
    // Both runsMapping() and the mapping step of mergeImages() rely on this switch, so a mapping
    // added here also changes the task count that process() announces.
    switch (mapping) {
    case 1:
        return "wand-contrast";
    case 2:
        return "3wand-contrast";
    case 3:
        return "3wand-shl";
    default:
        return nullptr;
    }
}

// The frames the merge could not read, each with the reason in a user's words: the reader's
// failure goes through the same wording as a file that fails to open.
QList<PassedOverFile> passedOverOf(const std::vector<qel::hdri::_unread_frame>& unread, const QList<QFileInfo>& files)
{
    QList<PassedOverFile> out;
    for (const qel::hdri::_unread_frame& frame : unread) {
        // An index outside the list has no path to report, so such a frame is skipped.
        if (frame.file < 0 || frame.file >= files.size())
            continue;
        const QString path = files.at(frame.file).absoluteFilePath();
        QString message;
        try {
            // An exception_ptr can only be inspected by rethrowing it. The reader's own text goes
            // to the trace, while the returned list gets the wording of openFailureReason().
            std::rethrow_exception(frame.failure);
        } catch (const std::exception& error) {
            message = readerMessage(error);
        }
        traxelonTrace("Merge: passed over %s: %s", path.toUtf8().constData(), message.toUtf8().constData());
        out.append({ path, openFailureReason(path, frame.failure) });
    }
    return out;
}

} // namespace

// Holds the reporter by reference, so the reporter must outlive the processor.
batchMergeProcessor::batchMergeProcessor(ProgressReporter& reporter, const QSize& desktop)
    : m_reporter(reporter)
    , m_desktop(desktop)
{
}

// Defaulted here and not in the header, because the unique_ptr members point to types the header
// only forward-declares, and deleting them needs the full definitions.
batchMergeProcessor::~batchMergeProcessor() = default;

// Accepts exactly one operation: an empty list or a second entry throws a logic error before any
// work starts. `line` is used only in that error and tells the two callers apart.
qel::_config_params batchMergeProcessor::readOperation(const MergeHDROperation& request, int line) const
{
    const OperationsList operations = request.getOperations();
    if (operations.size() != 1)
        throw qel::_nvterror_logic("Assertion 'op_list.size() == 1'", "", "batchmergeprocessor", line);
    return operations.first().getParameters();
}

void batchMergeProcessor::process(QVector<HistoricImage*>& results, const MergeHDROperation& request)
{
    const qel::_config_params params = readOperation(request, 122);
    const int mapping = params.get_int_or(k_mapping, 0);
    // The task count below has to match the next_task() calls. Merge, conversion and adopt() make
    // 3; a mapping adds the before image and the transformation, which makes 5. A manual white
    // balance runs no mapping here and stays at 3.
    const int wbType = params.get_int_or(k_wb_type, 0);
    // The runner has reset the reporter; resetting here would lose a cancel made meanwhile.
    m_reporter.set_task_count(wbType != WB_MANUAL && runsMapping(mapping) ? 5 : 3);

    // The lists travel with the request itself, so the merge never reads another object's memory.
    if (!params.is_set(k_files))
        throw qel::_nvterror_runtime("Parameter files was not set", "", "batchmergeprocessor", 139);
    const QList<QFileInfo>& files = request.m_files;
    checkSameSize(files);
    // Catches a cancel made while the headers were being read, before the long merge begins.
    if (m_reporter.is_cancelled())
        throwCancelled("User canceled");

    std::unique_ptr<HistoricImage> before;
    // `before` stays null unless a mapping runs, so the caller gets one image for an unmapped or
    // manual merge and two for a mapped one.
    std::unique_ptr<qel::image::_internal_image> merged = mergeImages(files, params, &before, request.evValues(), true);
    merged->get_meta().external_blocks().erase("External Colorspace");
    std::unique_ptr<HistoricImage> result = HistoricImage::adopt(std::move(merged), m_reporter.next_task(), 0);
    result->set_parameters(m_params);
    if (m_rawImage)
        result->set_raw_image(std::move(m_rawImage));
    if (m_scaledImage)
        result->set_scaled_bitmap(std::move(m_scaledImage));
    // The bitmaps now belong to the document image, so their addresses must not stay behind in
    // this processor.
    m_params.clear();
    // Appended only once both exist, so a failure leaves no half of the pair with the caller.
    if (before)
        results.append(before.release());
    results.append(result.release());
}

// Sizes are gathered in parallel but compared on the calling thread, so the size error is thrown
// to the caller and not inside a worker. A list with no readable header, or just one, passes.
void batchMergeProcessor::checkSameSize(const QList<QFileInfo>& files)
{
    // Each header is read on a thread of its own: the files are independent, and a photographer
    // waits for every one of them before the merge starts.
    struct Header {
        int width = -1;
        int height = -1;
        std::exception_ptr failure;
    };
    // One slot per file exists before the workers start. Each worker writes only the slots of its
    // own range, so no lock is needed and the vector never reallocates under them.
    std::vector<Header> headers(static_cast<std::size_t>(files.size()));
    QStringList paths;
    for (const QFileInfo& file : files)
        paths.append(file.absoluteFilePath());
    NVTCoreLib* core = NVTCoreLib::instance(); // made here: the workers only use it
    qel::threads::parallel_for(0, static_cast<int>(paths.size()), [core, &paths, &headers](int from, int to) {
        for (int i = from; i < to; ++i) {
            Header& header = headers[static_cast<std::size_t>(i)];
            try {
                core->imageSize(paths.at(i), header.width, header.height);
            } catch (...) {
                // Stored per file, so that one unreadable header does not end the loop for the
                // other files in the same range.
                header.failure = std::current_exception();
            }
        }
    });
    // A file whose header cannot be read says nothing about the sizes: the merge passes it over.
    const Header* first = nullptr;
    for (const Header& header : headers) {
        if (header.failure)
            continue;
        // The first readable header is the reference. With an unreadable file followed by 6000 ×
        // 4000, 6000 × 4000 and 4000 × 6000, the second file sets the size and the fourth throws:
        // swapped sides count as different.
        if (first == nullptr)
            first = &header;
        else if (header.width != first->width || header.height != first->height)
            throw qel::_nvterror_runtime("Merge images must all be of the same size", "", "batchmergeprocessor", 148);
    }
}

// Leaves passOverUnreadable at false, so an unreadable file fails the whole group before anything
// is written. No before image is requested, and the empty EV list means that no exposure values
// are handed to the core.
bool batchMergeProcessor::processBatch(
    const QList<QFileInfo>& group, const QString& outputPath, const MergeHDROperation& request)
{
    qel::_config_params params = readOperation(request, 81);
    // For a path ending in "hdr-IMG_0001-0003.tif" this is "IMG_0001-0003". A path without "hdr-"
    // gives an empty OriginalSequence tag below.
    const std::wstring sequence = outputBaseName(outputPath).toStdWString();

    // A batch writes finished files: a white balance left for the user to set is taken as shot.
    if (params.get_int_or(k_wb_type, 0) == WB_MANUAL)
        params.set_int(k_wb_type, WB_AS_SHOT);
    std::unique_ptr<qel::image::_internal_image> result = mergeImages(group, params, nullptr, QList<float>());
    // These parameters are meant for a document image, and a group saved to a file has none.
    m_params.clear();

    auto& blocks = result->get_meta().external_blocks();
    blocks.erase("External Colorspace");
    qel::image::_meta_collection hdr;
    // No file was passed over in a batch, so the size of the group is also the number of source
    // images.
    hdr.set("NumberSourceImages", qel::image::make_int_tag(static_cast<std::int32_t>(group.size())));
    hdr.set("OriginalSequence", qel::image::make_string_tag(sequence));
    blocks["HDR"] = hdr;

    // The request is const and serves as a template: the output path of this group is set on a
    // local configuration.
    qel::_config_params save = request.m_save_configuration;
    save.set_wstring("file", outputPath.toStdWString());
    saveImage(*result, save, m_reporter.next_task());
    return true;
}

// On return m_params holds what a document image needs, and the caller has to take it over or
// clear it. When the merge step throws, m_passedOver is still filled in.
std::unique_ptr<qel::image::_internal_image> batchMergeProcessor::mergeImages(const QList<QFileInfo>& files,
    const qel::_config_params& params, std::unique_ptr<HistoricImage>* beforeMapping, const QList<float>& evValues,
    bool passOverUnreadable)
{
    // Bitmaps of an earlier merge of this processor that nobody took over go now.
    m_unaligned.clear();
    m_inexact.clear();
    m_passedOver.clear();
    m_rawImage.reset();
    m_scaledImage.reset();
    if (beforeMapping)
        beforeMapping->reset();

    const bool align = params.get_bool(k_align);
    const int wbType = params.get_int_or(k_wb_type, 0);
    const int mapping = params.get_int_or(k_mapping, 0);
    if (m_reporter.is_cancelled())
        throwCancelled("Merge to HDR canceled");

    std::list<std::wstring> paths;
    for (const QFileInfo& file : files) {
        paths.push_back(file.absoluteFilePath().toStdWString());
        traxelonTrace("Merge: source_files %s", file.absoluteFilePath().toUtf8().constData());
    }
    // EVs belong to files by position. Four values for five files could not be paired, so the list
    // then stays empty instead of being used in part.
    std::list<float> evs;
    if (evValues.size() == files.size())
        evs.assign(evValues.begin(), evValues.end());

    traxelonTrace("Merge: align_source_images %d", align ? 1 : 0);
    qel::hdri::_merge_options options;
    if (align)
        options.enable_align();
    else
        options.disable_align();
    // Mode 1 removes ghosts without smoothing the edges and mode 2 smooths them; any other value,
    // 0 included, turns the removal off.
    switch (params.get_int_or(k_reduce_ghost, 0)) {
    case 1:
        options.enable_deghost().disable_smooth_edges();
        break;
    case 2:
        options.enable_deghost().enable_smooth_edges();
        break;
    default:
        options.disable_deghost();
        break;
    }
    options.set_raw_camwb(true);

    std::vector<qel::hdri::_unread_frame> unread;
    std::unique_ptr<qel::image::_bitmap_image_float> bitmap;
    try {
        // Handing over the list is what allows unreadable files to be skipped; with a null pointer
        // the reader's error comes out of merge() instead.
        bitmap = qel::hdri::merge(paths, evs, options, m_reporter.next_task(), passOverUnreadable ? &unread : nullptr);
    } catch (...) {
        // Filled in before the error goes on, so that after a failure, such as too few files left,
        // the caller can still name the unreadable ones.
        m_passedOver = passedOverOf(unread, files);
        throw;
    }
    m_passedOver = passedOverOf(unread, files);
    // The frame reports are read now because the bitmap that carries their tags is released or
    // handed over further down.
    m_unaligned = unalignedFramesOf(bitmap->get_meta(), files);
    for (const QString& line : m_unaligned)
        traxelonTrace("Merge: not aligned: %s", line.toUtf8().constData());
    m_inexact = inexactFramesOf(bitmap->get_meta(), files);
    for (const QString& line : m_inexact)
        traxelonTrace("Merge: aligned inexactly: %s", line.toUtf8().constData());

    // Both halves of the white point are needed. If either tag fails, the pair is replaced by (0,
    // 0), the same value that WB_DEFAULT passes to apply_wb().
    bool whiteKnown = true;
    const float shotE = floatTag(*bitmap, qel::hdri::wb_e_tag_name(), whiteKnown);
    const float shotF = floatTag(*bitmap, qel::hdri::wb_f_tag_name(), whiteKnown);
    const qel::color::_ef shotWhite = whiteKnown ? qel::color::_ef(shotE, shotF) : qel::color::_ef(0.f, 0.f);

    bool hasArea = true;
    int box[4] = { 0, 0, 0, 0 }; // left, top, right, bottom
    // All four edges count or none. A tag that fails may leave `box` partly filled, but `crop` is
    // false then and the box is not used.
    try {
        const auto& meta = bitmap->get_meta();
        box[0] = qel::image::read_int_tag(meta.get(qel::hdri::bbox_left_tag_name()));
        box[1] = qel::image::read_int_tag(meta.get(qel::hdri::bbox_top_tag_name()));
        box[2] = qel::image::read_int_tag(meta.get(qel::hdri::bbox_right_tag_name()));
        box[3] = qel::image::read_int_tag(meta.get(qel::hdri::bbox_bottom_tag_name()));
    } catch (const qel::_nvterror&) {
        hasArea = false;
    }
    // Without alignment the box is ignored even if the merge result carries one.
    const bool crop = hasArea && align;

    // This block marks a camera RAW source, and only such a source gets its over-lights blended.
    const bool isRaw = bitmap->get_meta().external_blocks().count("LibRaw") != 0;

    std::unique_ptr<qel::image::_internal_image> image;
    if (wbType != WB_MANUAL) {
        traxelonTrace(wbType == WB_DEFAULT ? "Merge: WB 'None'" : "Merge: WB 'As shot'");
        // Balance first, then blend, then convert: the over-light threshold is applied to balanced
        // values, and the working image is made from the finished bitmap.
        qel::raw::apply_wb(*bitmap, wbType == WB_AS_SHOT ? shotWhite : qel::color::_ef(0.f, 0.f));
        if (isRaw)
            qel::raw::blend_overlights(*bitmap, kOverlightThreshold);
        image = qel::image::create_internal_image(*bitmap);
        qel::cmss::convert(*bitmap, *image, m_reporter.next_task(), qel::_config_params());
        // Frees the full-size float bitmap before the crop and the mapping, which need only the
        // working image.
        bitmap.reset();
    } else {
        traxelonTrace("Merge: WB 'Manual'");
        const float s = screenScale(m_desktop, bitmap->get_width(), bitmap->get_height());
        std::unique_ptr<qel::image::_bitmap_image_float> scaled = qel::raw::scale_bitmap(*bitmap, s);
        m_params.set_float("tone_e", shotWhite.c0);
        m_params.set_float("tone_f", shotWhite.c1);
        m_params.set_bool("has_overlights", isRaw);
        // Only this copy is balanced. The full-size and the screen-size bitmap stay unbalanced, so
        // a white point chosen later can be applied to them from scratch.
        std::unique_ptr<qel::image::_bitmap_image_float> copy = scaled->clone();
        qel::raw::apply_wb(*copy, shotWhite);
        if (isRaw)
            qel::raw::blend_overlights(*copy, kOverlightThreshold);
        image = qel::image::create_internal_image(*copy);
        qel::cmss::convert(*copy, *image, m_reporter.next_task(), qel::_config_params());
        copy.reset();
        if (crop) {
            m_params.set_int("crop.bottom", box[3]);
            m_params.set_int("crop.left", box[0]);
            m_params.set_int("crop.top", box[1]);
            m_params.set_int("crop.right", box[2]);
            // Overwrites `box` in place, so the full-size edges must be stored before this call.
            // From here on the box is in screen-size pixels, which is what the crop below needs
            // because `image` is screen-size too.
            scaleCrop(s, box[0], box[1], box[2], box[3]);
            m_params.set_int("scaled_crop.bottom", box[3]);
            m_params.set_int("scaled_crop.left", box[0]);
            m_params.set_int("scaled_crop.top", box[1]);
            m_params.set_int("scaled_crop.right", box[2]);
        }
        // The addresses are taken before the moves below; moving a unique_ptr leaves the object
        // where it is, so they remain valid.
        m_params.set_pointer(k_original_raw_image, bitmap.get());
        m_params.set_pointer(k_bitmap_image_scaled, scaled.get());
        m_rawImage = std::move(bitmap);
        m_scaledImage = std::move(scaled);
    }

    m_params.set_bool("need_B0_correction", true);

    // Done before the crop and the mapping, so the mean comes from the whole, unmapped picture.
    setNoiseLevel(*image);

    traxelonTrace("has_crop_region %d", hasArea ? 1 : 0);
    traxelonTrace("crop.bottom %d", crop ? box[3] : 0);
    traxelonTrace("crop.left %d", crop ? box[0] : 0);
    traxelonTrace("crop.top %d", crop ? box[1] : 0);
    traxelonTrace("crop.right %d", crop ? box[2] : 0);

    qel::transformation::_transform_driver* driver = NVTCoreLib::instance()->transformDriver();
    if (crop) {
        qel::_config_params cropSet;
        cropSet.set_int("crop.bottom", box[3]);
        cropSet.set_int("crop.left", box[0]);
        cropSet.set_int("crop.top", box[1]);
        cropSet.set_int("crop.right", box[2]);
        // The crop reports to a dummy controller and so takes none of the tasks that process()
        // counted.
        driver->run("crop", *image, cropSet, qel::dummy_task_controller);
    }

    // Stored even when no mapping runs: with a manual white balance the step below is skipped, and
    // this parameter alone carries the choice.
    m_params.set_int(k_mapping, mapping);

    if (wbType != WB_MANUAL) {
        if (const char* name = mappingTransformation(mapping)) {
            // The before image has to be made first, because the transformation changes `image` in
            // place.
            if (beforeMapping)
                *beforeMapping = HistoricImage::create(*image, m_reporter.next_task(), 0);
            driver->run(name, *image, qel::_config_params(), m_reporter.next_task());
        }
    }
    return image;
}

namespace {

// One line per frame that the merge result names under the tags of `count_tag`, `file_tag` and
// `text_tag`: the file's name (its number when it lies outside `files`), a colon and the text.
QStringList namedFrames(const qel::image::_generic_image_meta& meta, const QList<QFileInfo>& files,
    const std::string& count_tag, std::string (*file_tag)(int), std::string (*text_tag)(int))
{
    QStringList lines;
    // Lines read before a failing tag are kept: with a count of 3 and no tags for the third frame,
    // two lines are returned.
    try {
        const int count = qel::image::read_int_tag(meta.get(count_tag));
        for (int n = 0; n < count; ++n) {
            const int file = qel::image::read_int_tag(meta.get(file_tag(n)));
            const QString text = QString::fromStdWString(qel::image::read_wstring_tag(meta.get(text_tag(n))));
            // File indices start at 0 and are shown from 1, so index 7 in a bracket of five files
            // is named "#8".
            const QString name
                = file >= 0 && file < files.size() ? files.at(file).fileName() : QStringLiteral("#%1").arg(file + 1);
            lines.append(QStringLiteral("%1: %2").arg(name, text));
        }
    } catch (const qel::_nvterror&) {
        // A result without the tags names no frame.
    }
    return lines;
}

} // namespace

QStringList batchMergeProcessor::unalignedFramesOf(
    const qel::image::_generic_image_meta& meta, const QList<QFileInfo>& files)
{
    // The tag-name functions go in as pointers because the name of each frame's tag depends on its
    // index.
    return namedFrames(meta, files, qel::hdri::align_failed_tag_name(), qel::hdri::align_failed_file_tag_name,
        qel::hdri::align_failed_reason_tag_name);
}

QStringList batchMergeProcessor::inexactFramesOf(
    const qel::image::_generic_image_meta& meta, const QList<QFileInfo>& files)
{
    return namedFrames(meta, files, qel::hdri::align_inexact_tag_name(), qel::hdri::align_inexact_file_tag_name,
        qel::hdri::align_inexact_note_tag_name);
}

void batchMergeProcessor::saveImage(const qel::image::_generic_image& image,
    const qel::_config_params& saveConfiguration, qel::_task_controller& controller)
{
    qel::io::write_output_file(image, saveConfiguration, controller);
}

void batchMergeProcessor::setNoiseLevel(qel::image::_internal_image& image)
{
    // A picture with no sample above the floor has no mean (NaN), a black one a mean of 0:
    // the measured floor stays then.
    const float mean = image.get_mean_b();
    if (!std::isfinite(mean) || mean == 0.f)
        return;
    // A darker picture gets a higher relative floor: with a floor of 0.002 and a mean of 0.09 the
    // result is 0.002 × 1.416372 × 0.18 / 0.09, about 0.00567. The check afterwards covers a
    // quotient that overflows because the mean is tiny.
    const float bnoise = image.get_effective_bnoise() * k_bnoise_gain * k_mid_grey / mean;
    if (std::isfinite(bnoise))
        image.get_meta().set("NVT::bnoise", qel::image::make_float_tag(bnoise));
}

bool batchMergeProcessor::runsMapping(int mapping)
{
    return mappingTransformation(mapping) != nullptr;
}

QString batchMergeProcessor::outputBaseName(const QString& path)
{
    const qsizetype at = path.lastIndexOf(QLatin1String("hdr-"));
    if (at < 0)
        return QString();
    const QString rest = path.mid(at + 4);
    // The first dot after the prefix ends the name, so "hdr-shot.v2.tif" gives "shot".
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    return dot < 0 ? rest : rest.left(dot);
}

float batchMergeProcessor::screenScale(const QSize& desktop, int width, int height)
{
    // Keeps the divisions below away from zero; an image without an area is left unscaled.
    if (width <= 0 || height <= 0)
        return 1.f;
    // The smaller ratio makes both sides fit. A 6000 × 4000 image on a 1920 × 1080 desktop gives
    // 0.32 and 0.27, so 0.27 is used; an 800 × 600 image gives 2.4 and 1.8 and is capped at 1, so
    // it is not enlarged.
    const float s = std::min(float(desktop.width()) / float(width), float(desktop.height()) / float(height));
    return std::min(s, 1.f);
}

void batchMergeProcessor::scaleCrop(float s, int& left, int& top, int& right, int& bottom)
{
    // The casts cut off the fraction, which moves right and bottom inwards by themselves; left and
    // top need the added pixel. With s = 0.25, left 10, top 6, right 4001 and bottom 3001 become
    // 3, 2, 1000 and 750.
    bottom = static_cast<int>(float(bottom) * s);
    left = static_cast<int>(float(left) * s + 1.f);
    top = static_cast<int>(float(top) * s + 1.f);
    right = static_cast<int>(float(right) * s);
}
