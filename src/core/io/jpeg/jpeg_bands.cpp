// A JPEG loaded as a working image band by band: the calling thread decodes rows into
// bands while another converts the decoded bands into the working image on the worker
// threads. The working image's planes (three zero-filled blocks of 4 bytes a pixel, more
// costly to touch than decoding the picture) are made by the converting side once the
// first band has decoded, while the decoder goes on, and their pages are brought in band
// by band just before the conversion writes them.

#include "cmss/converter.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/jpeg/jpeg_input.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include "platform/virtual_memory.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace qel::io::jpeg_input {

namespace {

// The bands between the decoding thread and the converting one. Empty bands wait in a free
// list; decoded ones are converted in the order they came. While the conversion cannot keep
// up new bands are made, so the decoder never stalls: at most as many as the picture has.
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
            abandoned_ = abandoned_ || abandon;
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
    // The converting side has failed: the decoder stops at its next band.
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

// The working image for decoded rows of meta `meta`, with the picture's metadata as
// create_internal_image copies it. Every sample is written by the band conversion, on all
// threads: fresh pages are left for it to touch first, so that converting starts at once
// instead of after a pass over the whole image, and the decoder has fewer bands to make.
std::unique_ptr<image::_internal_image> make_working_image(const image::_bitmap_image_meta& meta)
{
    auto working = std::make_unique<image::_internal_image_meta>(meta.get_width(), meta.get_height(), -30.f);
    meta.copy_extra_to(*working);
    return std::make_unique<image::_internal_image>(std::move(working), untouched_pages);
}

// Brings in the fresh pages under rows top .. top + rows - 1 of the planes, which the
// conversion writes next: one call a plane instead of a fault at every page the converting
// threads come to (each costing more than writing the page, and more still while the system
// is busy). Where the system cannot, the pages come in as they are written.
void bring_in_rows(image::_internal_image& working, int top, int rows)
{
    const std::size_t first = static_cast<std::size_t>(top) * working.chnb().width();
    const std::size_t count = static_cast<std::size_t>(rows) * working.chnb().width();
    for (_channel<float>* plane : { &working.chnb(), &working.chne(), &working.chnf() })
        nvt::platform::populate_pages(plane->data() + first, count * sizeof(float));
}

} // namespace

// Bit for bit the working image of decoding the whole bitmap and converting it; a failure
// on either side (damaged data, cancellation, short memory) ends the whole load with that
// failure, the decoder's first, and no image.
std::unique_ptr<image::_internal_image> _input_jpeg_file::load_in_bands(_task_controller& progress)
{
    if (!row_band_source())
        return nullptr;
    const std::unique_ptr<image::_bitmap_image_meta> meta = start_rows();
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
    std::unique_ptr<image::_internal_image> result;

    const std::size_t band_bytes = static_cast<std::size_t>(width) * band_rows * bands.front()->channels();
    auto decode_bands = [&] {
        int bands_used = 0; // bands are first handed out in the order of their index
        try {
            for (int top = 0; top < height; top += band_rows) {
                const int rows = std::min(band_rows, height - top);
                const int index = queue.take_free();
                if (index < 0)
                    break; // the converting side failed: its failure is the one thrown
                std::unique_ptr<image::_bitmap_image_uint8>& band = bands[static_cast<std::size_t>(index)];
                if (!band)
                    band = make_band();
                if (index == bands_used) {
                    // A band's fresh pages are brought in at once rather than faulted in one
                    // by one while the decoder writes them.
                    nvt::platform::populate_pages(band->data(), band_bytes);
                    ++bands_used;
                }
                read_rows(band->data(), rows);
                decoded.advance(rows);
                queue.put_full({ index, top, rows });
            }
        } catch (...) {
            queue.close(true);
            throw;
        }
        queue.close(false);
    };
    auto convert_bands = [&] {
        try {
            _band_queue::_band band;
            // Nothing of the picture's size is made before its first rows have decoded.
            if (!queue.take_full(band))
                return;
            std::unique_ptr<image::_internal_image> working = make_working_image(*meta);
            const cmss::_converter converter(
                meta->get_colorspace(), working->get_meta().get_colorspace(), _config_params());
            const cmss::_band_conversion conversion(converter, *bands.front(), *working);
            do {
                bring_in_rows(*working, band.top, band.rows);
                conversion.convert_band(*bands[static_cast<std::size_t>(band.index)], band.rows, band.top, converted);
                queue.put_free(band.index);
            } while (queue.take_full(band));
            if (queue.abandoned())
                return;
            conversion.finish();
            result = std::move(working);
        } catch (...) {
            queue.stop();
            throw;
        }
    };
    // The calling thread decodes at once, a thread of its own converts; once both have ended the
    // decoder's failure is thrown, else the converting side's. A failing decoder abandons the
    // queue, so the converting side always ends.
    threads::run_beside(decode_bands, convert_bands);
    QEL_ASSERT(result);
    return result;
}

} // namespace qel::io::jpeg_input
