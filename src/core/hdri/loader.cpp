#include "hdri/loader.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "io/raw/raw_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/allocator.h"
#include "runtime/charconv.h"
#include "runtime/concurrent_queue.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace qel::hdri {

namespace {

// A translated message with the path in its placeholder, thrown as a runtime error.
[[noreturn]] void throw_for_path(
    const char* message, const std::wstring& path, int line, const std::string& detail = std::string())
{
    const std::wstring text
        = (_mformat<wchar_t>(intl::_text_domain(intl::k_domain_hdr_merge).translate_wide(message)) % path).str();
    throw _nvterror_runtime(utils::wide_to_utf8(text), detail, QEL_FILE, line);
}

// A camera RAW image goes through the RAW post-processing, which delivers the float
// raster in the RAW image's colour space with its meta; the RAW image goes with it.
std::unique_ptr<_raster> develop_raw(std::unique_ptr<image::_generic_image> image, _task_controller& controller)
{
    raw::_processor processor(std::move(image));
    return processor.create_bitmap(controller);
}

// Any other image is converted into a float bitmap of its own colour space, linearised.
std::unique_ptr<_raster> convert_linear(const image::_generic_image& image, _task_controller& controller)
{
    const image::_generic_image_meta& meta = image.get_meta();
    std::unique_ptr<color::_colorspace> linear = meta.get_colorspace().clone();
    linear->set_state(color::_colorspace::STATE_LINEARIZED);
    auto raster_meta
        = std::make_unique<image::_bitmap_image_meta>(meta.get_width(), meta.get_height(), std::move(linear));
    meta.copy_extra_to(*raster_meta);
    // The merge works on RGB triples; other channel counts are refused before any pixel work.
    if (raster_meta->get_colorspace().datacount() != 3)
        throw _nvterror_runtime(intl::gettext(intl::k_domain_hdr_merge,
                                    "When merging HDR only RAW, JPEG, and 8/16bit per channel RGB TIFF files are "
                                    "allowed."),
            "", QEL_FILE, __LINE__);
    auto raster = std::make_unique<_raster>(std::move(raster_meta));
    cmss::convert(image, *raster, controller, _config_params());
    return raster;
}

// State shared by the worker and the caller while a bracket loads.
struct _loader {
    std::vector<std::wstring> files;
    std::vector<_merge_raster>* rasters;
    threads::_concurrent_queue<std::size_t>* queue;
    _merge_options options;
    _task_controller_sliced* slices;
    _task_controller* controller;
    std::mutex* lock;
    std::vector<_unread_frame>* unread;

    // Loads indices from the queue until it is empty. The worker (key >= 0) puts an index
    // back and stops when memory runs out, so that the caller retries it with the memory
    // the worker no longer holds; the caller (key < 0) lets std::bad_alloc go.
    void operator()(int key) const
    {
        std::size_t i = 0;
        while (queue->try_pop(i)) {
            try {
                load(i);
            } catch (const std::bad_alloc&) {
                if (key < 0)
                    throw;
                queue->push(i);
                return;
            }
        }
    }

    // Reads file i. When the caller passes over files that cannot be read, a failure of the
    // reading is noted and nothing more is done with the file; running out of memory, a
    // cancel and a failure to park the raster (which says nothing about the file) still leave.
    std::unique_ptr<_raster> read(std::size_t i, _task_controller& reading) const
    {
        _config_params params;
        params.set_bool(k_param_raw_camwb, options.m_raw_camwb);
        try {
            return read_raster(files[i], params, reading);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const _nvterror_cancelled&) {
            throw;
        } catch (const std::exception&) {
            if (unread == nullptr)
                throw;
            std::lock_guard<std::mutex> guard(*lock);
            unread->push_back({ static_cast<int>(i), std::current_exception() });
            return nullptr;
        }
    }

    void load(std::size_t i) const
    {
        controller->set_text(loading_text(files[i]));
        _task_controller& slice = slices->slice(static_cast<int>(i));
        std::unique_ptr<_raster> raster;
        {
            _task_controller_scaled reading(slice, 0.0, 0.5);
            raster = read(i, reading);
        }
        if (!raster)
            return;
        _merge_raster record(std::move(raster), static_cast<int>(i));
        {
            _task_controller_scaled parking(slice, 0.5, 1.0);
            record.swap_out();
            parking.set_progress(1.f);
        }
        std::lock_guard<std::mutex> guard(*lock);
        rasters->push_back(record);
    }
};

} // namespace

std::wstring loading_text(const std::wstring& path)
{
    std::wstring name = path;
    while (!name.empty() && name.back() == L'/')
        name.pop_back();
    const std::size_t slash = name.rfind(L'/');
    if (slash != std::wstring::npos)
        name = name.substr(slash + 1);
    return intl::_text_domain(intl::k_domain_hdr_merge).translate_wide("loading raster") + L": " + name;
}

std::unique_ptr<_raster> read_raster(
    const std::wstring& path, const _config_params& params, _task_controller& controller)
{
    io::_basic_qelifstream stream(path, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open() || !stream.good())
        throw_for_path("Can''t open file {0}", path, __LINE__, stream.open_error());
    // The name goes with the stream: a file named as a Qoz file is read as one or refused.
    _config_params named = params;
    named.set_wstring("file", path);
    std::unique_ptr<io::_input_file_itf> input = io::open_input(named, stream);
    std::unique_ptr<image::_generic_image> image;
    {
        _task_controller_scaled decoding(controller, 0.0, 0.5);
        image = input->open_image(decoding);
    }
    if (!image)
        throw_for_path("Can''t read raster from file {0}", path, __LINE__);
    _task_controller_scaled converting(controller, 0.5, 1.0);
    if (image->kind() == raw::k_kind_raw)
        return develop_raw(std::move(image), converting);
    return convert_linear(*image, converting);
}

void load_rasters(const std::list<std::wstring>& files, std::vector<_merge_raster>& rasters,
    const _merge_options& options, _task_controller& controller, std::vector<_unread_frame>* unread)
{
    const int count = static_cast<int>(files.size());
    // The frames of a bracket are mostly of one size: the next frame takes the pages the last
    // one gave up (its decoded picture, its raster) rather than fresh ones the system must clear.
    const utils::_block_reuse_scope reuse;
    if (count > 0) {
        _task_controller_sliced slices(controller, count);
        threads::_concurrent_queue<std::size_t> queue;
        for (std::size_t i = 0; i < files.size(); ++i)
            queue.push(i);
        std::mutex lock;
        const _loader loader { std::vector<std::wstring>(files.begin(), files.end()), &rasters, &queue, options,
            &slices, &controller, &lock, unread };
        threads::run_keys(1, loader);
        loader(-1);
    }
    if (unread != nullptr)
        std::sort(unread->begin(), unread->end(),
            [](const _unread_frame& a, const _unread_frame& b) { return a.file < b.file; });
    controller.set_progress(1.f);
}

} // namespace qel::hdri
