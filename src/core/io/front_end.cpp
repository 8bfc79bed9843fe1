#include "io/front_end.h"

#include "cmss/converter.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/file_streams.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/jpeg/jpeg_input.h"
#include "runtime/allocator.h"
#include "runtime/charconv.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace qel::io {

namespace {

constexpr char k_format[] = "format";
constexpr char k_file[] = "file";
constexpr char k_original[] = "original";

// "<head> <key> <value>..." with every parameter in key order, values as UTF-8.
std::string log_line(const char* head, const std::string& format_name, const _config_params& params)
{
    std::string line = (_mformat<char>(head) % format_name).str();
    for (const auto& [key, value] : params)
        line += (_mformat<char>(" {0} {1}") % key % utils::wide_to_utf8(value)).str();
    return line;
}

std::string requested_format(const _config_params& params)
{
    return utils::wide_to_utf8(params.get_wstring_or(k_format, L"auto"));
}

// Chooses, logs and configures the output driver; null for "none". Nothing is opened or
// written here, so a failure leaves every file as it was.
std::unique_ptr<_output_file_itf> prepare_output(const image::_generic_image& image, const _config_params& params)
{
    std::string format = requested_format(params);
    if (format == "none")
        return nullptr;
    if (format == "auto")
        format = output_format_from_file_name(params.get_wstring_or(k_file, std::wstring()));
    const bool original = params.get_bool_or(k_original, false);
    std::unique_ptr<_output_file_itf> file = output_factories().create(format, image.get_meta(), original);
    const std::string name = file->format_name();
    utils::logger::log(log_line("output ({0})", name, params));
    file->apply_options(params.subset(name));
    return file;
}

std::filesystem::path to_path(const std::wstring& path)
{
    const std::string utf8 = utils::wide_to_utf8(path);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The partial file of a failed save; removed on every way out that did not rename it.
class _temporary_file {
public:
    explicit _temporary_file(std::filesystem::path path)
        : path_(std::move(path))
    {
        // A stale file (or link) of an earlier failed save is not written through.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ~_temporary_file()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    _temporary_file(const _temporary_file&) = delete;
    _temporary_file& operator=(const _temporary_file&) = delete;

    /// Renames the file over `target`; it is no longer removed afterwards.
    bool commit(const std::filesystem::path& target)
    {
        std::error_code error;
        std::filesystem::rename(path_, target, error);
        if (error)
            return false;
        path_.clear();
        return true;
    }

private:
    std::filesystem::path path_;
};

} // namespace

_config_node& describe_input(_config_node& node)
{
    input_factories().describe_option(node);
    node.add_string_parameter(k_file, detail::translate("input file name"), std::wstring());
    node.add_string_parameter(k_format, detail::translate("explicit input driver name or 'auto'"), L"auto");
    return node;
}

std::unique_ptr<_input_file_itf> open_input(const _config_params& params, std::istream& in)
{
    const std::string format = requested_format(params);
    std::unique_ptr<_input_file_itf> file
        = format == "auto" ? input_factories().open_auto(in) : input_factories().open_named(format, in);
    const std::string name = file->format_name();
    utils::logger::log(log_line("input ({0})", name, params));
    file->apply_options(params.subset(name));
    return file;
}

namespace {

// Pictures up to this many pixels get their planes early. A header can claim any size, and a
// truncated file fails only once decoding reaches its end; above this the planes are made
// after a successful decode, as for every other format.
constexpr std::int64_t k_early_planes_limit = std::int64_t { 1 } << 27;

// The planes of a working image are three zero-filled blocks of 4 bytes a pixel: for a large
// photograph, filling fresh pages costs more than decoding a JPEG. A JPEG's size is known
// once decoding has started, so the planes are made on another thread meanwhile.
std::future<std::unique_ptr<image::_internal_image>> make_planes_early(_input_file_itf& file)
{
    auto* jpeg = dynamic_cast<jpeg_input::_input_jpeg_file*>(&file);
    if (!jpeg)
        return {};
    const std::unique_ptr<image::_generic_image_meta> meta = file.get_meta();
    // The meta gives the stored size; a quarter turn swaps it in the opened picture.
    const bool sideways = jpeg->turns_sideways();
    const int width = sideways ? meta->get_height() : meta->get_width();
    const int height = sideways ? meta->get_width() : meta->get_height();
    if (width <= 0 || height <= 0 || std::int64_t { width } * height > k_early_planes_limit)
        return {};
    return std::async(
        std::launch::async, [width, height] { return std::make_unique<image::_internal_image>(width, height, -30.f); });
}

// The working image for a decoded picture of meta `meta`: the early planes when their size
// fits (an orientation may have turned the picture), with the picture's metadata as
// create_internal_image copies it.
std::unique_ptr<image::_internal_image> working_image_for(
    const image::_generic_image_meta& meta, std::future<std::unique_ptr<image::_internal_image>>& early)
{
    if (early.valid()) {
        std::unique_ptr<image::_internal_image> result = early.get();
        if (result->get_meta().get_width() == meta.get_width()
            && result->get_meta().get_height() == meta.get_height()) {
            meta.copy_extra_to(result->get_meta());
            return result;
        }
    }
    auto working = std::make_unique<image::_internal_image_meta>(meta.get_width(), meta.get_height(), -30.f);
    meta.copy_extra_to(*working);
    return std::make_unique<image::_internal_image>(std::move(working));
}

// Rows per band of a JPEG converted while it decodes: few enough conversions that the worker
// threads do not idle between them, small enough that little is left to convert once the
// last row is decoded. Converted bands are reused, so the decoder touches few fresh pages
// once the conversion keeps up.
constexpr int k_band_rows = 512;

// The bands between the decoding thread and the converting one. Empty bands wait in a free
// list; decoded ones are converted in the order they came. While the conversion cannot
// start yet (the working image's planes are still being made) new bands are made, so the
// decoder never stalls: at most as many as the picture has.
class _band_queue {
public:
    struct _band {
        int index = 0;
        int top = 0;
        int rows = 0;
    };

    // Decoder side: an empty band, a new one (index = bands made so far) when none is
    // free, or -1 once the converting side has stopped. The decoder never waits.
    int take_free()
    {
        const std::lock_guard lock(mutex_);
        if (stopped_)
            return -1;
        if (free_.empty())
            return made_++;
        const int index = free_.back();
        free_.pop_back();
        return index;
    }
    void put_full(const _band& band)
    {
        {
            const std::lock_guard lock(mutex_);
            full_.push_back(band);
        }
        changed_.notify_all();
    }
    // No more bands: the converting side ends after the queued ones (abandon: at once).
    void close(bool abandon)
    {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            abandoned_ = abandon;
        }
        changed_.notify_all();
    }

    // Converting side: the next decoded band; false once the decoder has closed the queue
    // and every band is taken, or has abandoned it.
    bool take_full(_band& band)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return abandoned_ || closed_ || !full_.empty(); });
        if (abandoned_ || full_.empty())
            return false;
        band = full_.front();
        full_.pop_front();
        return true;
    }
    void put_free(int index)
    {
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(index);
        }
        changed_.notify_all();
    }
    // The converting side has failed: the decoder stops waiting.
    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool abandoned() const
    {
        const std::lock_guard lock(mutex_);
        return abandoned_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> free_;
    std::deque<_band> full_;
    int made_ = 0;
    bool closed_ = false;
    bool abandoned_ = false;
    bool stopped_ = false;
};

// A JPEG whose rows are decoded in place, converted band by band on the worker threads while
// the calling thread decodes the next bands. Bit for bit the working image of decoding the
// whole bitmap and converting it; a failure on either side (damaged data, cancellation, short
// memory) ends the whole load with that failure, the decoder's first, and no image.
std::unique_ptr<image::_internal_image> load_jpeg_in_bands(jpeg_input::_input_jpeg_file& file,
    std::future<std::unique_ptr<image::_internal_image>>& early, _task_controller& progress)
{
    const std::unique_ptr<image::_bitmap_image_meta> meta = file.start_rows();
    const int width = meta->get_width();
    const int height = meta->get_height();
    const int band_rows = std::min(k_band_rows, height);
    // Slots for every band the picture could need; a band is made by the decoder when first
    // handed out, before the converting side sees its slot.
    std::vector<std::unique_ptr<image::_bitmap_image_uint8>> bands(
        static_cast<std::size_t>((height + band_rows - 1) / band_rows));
    auto make_band = [&] {
        auto band_meta = std::make_unique<image::_bitmap_image_meta>(width, band_rows, meta->get_colorspace().clone());
        const auto bnoise = meta->find(image::_internal_image_meta::bnoise_tag_name());
        if (bnoise != meta->end())
            band_meta->set(bnoise->first, bnoise->second);
        return std::make_unique<image::_bitmap_image_uint8>(std::move(band_meta));
    };
    // The converting side checks its pairing on this band before any other exists.
    bands.front() = make_band();

    // Decoding and converting each make half of the progress.
    _task_controller_sliced halves(progress, 2);
    _task_step_counter decoded(halves.slice(0), height);
    _task_step_counter converted(halves.slice(1), height);
    _band_queue queue;

    auto convert_bands = [&]() -> std::unique_ptr<image::_internal_image> {
        try {
            std::unique_ptr<image::_internal_image> result = working_image_for(*meta, early);
            const cmss::_converter converter(
                meta->get_colorspace(), result->get_meta().get_colorspace(), _config_params());
            const cmss::_band_conversion conversion(converter, *bands.front(), *result);
            // One thread fewer than all: the decoder keeps a processor of its own.
            tbb::task_arena arena(std::max(1, threads::get_thread_count() - 1));
            _band_queue::_band band;
            while (queue.take_full(band)) {
                arena.execute([&] { conversion.convert_band(*bands[band.index], band.rows, band.top, converted); });
                queue.put_free(band.index);
            }
            if (queue.abandoned())
                return nullptr;
            conversion.finish();
            return result;
        } catch (...) {
            queue.stop();
            throw;
        }
    };
    // Declared after everything the converting thread uses, so it is joined before they go.
    std::future<std::unique_ptr<image::_internal_image>> converting = std::async(std::launch::async, convert_bands);

    try {
        for (int top = 0; top < height; top += band_rows) {
            const int rows = std::min(band_rows, height - top);
            const int index = queue.take_free();
            if (index < 0)
                break; // the converting side failed: its failure is thrown below
            std::unique_ptr<image::_bitmap_image_uint8>& band = bands[static_cast<std::size_t>(index)];
            if (!band)
                band = make_band();
            file.read_rows(band->data(), rows);
            decoded.advance(rows);
            queue.put_full({ index, top, rows });
        }
    } catch (...) {
        queue.close(true);
        converting.wait(); // a failure of its own is dropped: the decoder's comes first
        throw;
    }
    queue.close(false);
    return converting.get();
}

} // namespace

std::unique_ptr<image::_internal_image> load_internal_image(
    _task_controller& progress, const _config_params& params, std::istream& in)
{
    const std::unique_ptr<_input_file_itf> file = open_input(params, in);
    // Waits for the planes (and drops them) on every way out.
    std::future<std::unique_ptr<image::_internal_image>> early = make_planes_early(*file);
    // A JPEG with early planes whose rows need no turning converts while it decodes.
    auto* jpeg = dynamic_cast<jpeg_input::_input_jpeg_file*>(file.get());
    if (jpeg && early.valid() && jpeg->rows_in_place() && uses_builtin_image_converter())
        return load_jpeg_in_bands(*jpeg, early, progress);

    std::unique_ptr<image::_generic_image> decoded;
    {
        _task_controller_scaled decoding(progress, 0.0, 0.5);
        decoded = file->open_image(decoding);
    }
    // A working image needs no conversion: the planes are handed over bit for bit, with
    // the whole meta the driver read.
    if (auto* working = dynamic_cast<image::_internal_image*>(decoded.get())) {
        decoded.release();
        std::unique_ptr<image::_internal_image> result(working);
        progress.set_progress(1.f);
        return result;
    }
    std::unique_ptr<image::_internal_image> result = working_image_for(decoded->get_meta(), early);
    {
        _task_controller_scaled converting(progress, 0.5, 1.0);
        convert_image(*decoded, *result, converting, _config_params());
    }
    return result;
}

void write_output(
    const image::_generic_image& image, std::ostream& out, const _config_params& params, _task_controller& progress)
{
    const std::unique_ptr<_output_file_itf> file = prepare_output(image, params);
    if (!file)
        return;
    file->write(image, out, progress);
    // Drivers that write formatted text leave failures in the stream's state, and the
    // last buffered bytes only meet the disk here.
    out.flush();
    if (out.fail())
        detail::throw_write_error(QEL_FILE, __LINE__);
}

void write_output_file(const image::_generic_image& image, const _config_params& params, _task_controller& progress)
{
    const std::wstring target = params.get(k_file);
    const std::unique_ptr<_output_file_itf> file = prepare_output(image, params);
    if (!file)
        return;

    const std::filesystem::path target_path = to_path(target);
    _temporary_file temporary(to_path(target + L".tmp"));
    {
        _basic_qelofstream out(target + L".tmp");
        if (!out.is_open())
            detail::throw_write_error(QEL_FILE, __LINE__);
        file->write(image, out, progress);
        out.close();
        if (out.fail())
            detail::throw_write_error(QEL_FILE, __LINE__);
    }
    if (!temporary.commit(target_path))
        detail::throw_write_error(QEL_FILE, __LINE__);
}

std::string output_format_from_file_name(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        QEL_THROW_RUNTIME(detail::translate("Can't guess output format from filename"));
    std::wstring extension = path.substr(dot + 1);
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return utils::wide_to_utf8(extension);
}

std::string filed_string(const std::wstring& path)
{
    _basic_qelifstream in(path);
    auto fail = [&path](int line) {
        throw_runtime_error(
            QEL_FILE, line, _mformat<char>(detail::translate("Can''t read file ''{0}''")) % utils::wide_to_utf8(path));
    };
    if (in.fail())
        fail(__LINE__);

    constexpr int k_chunk = 1024;
    char* scratch = static_cast<char*>(utils::get_allocator()->alloc(k_chunk));
    if (!scratch)
        throw std::bad_alloc();
    std::string content;
    try {
        for (;;) {
            in.read(scratch, k_chunk);
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            content.append(scratch, static_cast<std::size_t>(got));
        }
    } catch (...) {
        utils::get_allocator()->free(scratch, k_chunk);
        throw;
    }
    utils::get_allocator()->free(scratch, k_chunk);
    // The end of the file stops the loop; a read error must not pass for it.
    if (in.bad())
        fail(__LINE__);
    return content;
}

} // namespace qel::io
