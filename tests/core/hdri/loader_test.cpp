// Loading a bracket: real JPEG, TIFF and (when the RAW driver is registered) DNG brackets,
// the reader's errors, format keys, the worker's requeue on exhausted memory and the swap
// files of the parked rasters.
//
// Fixture exposures, read with `exiftool -n -ExposureTime -FNumber -ISO`:
//   hdr/synthetic-bracket/small_{1,2,3}.{jpg,tif}   0.00625, 0.025, 0.1 s; f/8; ISO 100
//   raw/nikon-d5000-bracket/sample{1,2,3}.dng       1/160, 1/640, 1/40 s; f/6.3; ISO 200
// EXIF exposure values (terms rounded to sixths): Tv 7 2/6, 5 2/6, 3 2/6 + Av 6 - Sv 0.

#include "hdri/loader.h"

#include "color/conv_map.h"
#include "hdri/exposure.h"
#include "image/internal_image.h"
#include "io/driver_interfaces.h"
#include "io/factories.h"
#include "runtime/allocator.h"
#include "runtime/common_driver.h"
#include "runtime/config_node.h"
#include "runtime/nvterror.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qel::hdri;

class _recorder : public qel::_task_controller {
public:
    void set_progress(float x) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        last = x;
    }
    void set_text(const std::wstring& t) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        texts.push_back(t);
    }
    float last = -1.f;
    std::vector<std::wstring> texts;

private:
    std::mutex lock_;
};

class Loader : public nvt_test::core_suite {
protected:
    static std::wstring path(const std::string& relative) { return nvt_test::data_file(relative).wstring(); }

    static std::list<std::wstring> bracket(const std::string& extension)
    {
        std::list<std::wstring> files;
        for (int i = 1; i <= 3; ++i)
            files.push_back(path("hdr/synthetic-bracket/small_" + std::to_string(i) + "." + extension));
        return files;
    }

    static std::vector<_merge_raster> by_index(std::vector<_merge_raster> rasters)
    {
        std::sort(rasters.begin(), rasters.end(),
            [](const _merge_raster& a, const _merge_raster& b) { return a.index() < b.index(); });
        return rasters;
    }

    // Regular files below the private swap folder of TMPDIR.
    std::size_t swap_files() const
    {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(tmp_.path()))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    nvt_test::temp_dir tmp_;
    nvt_test::scoped_env tmpdir_ { "TMPDIR", tmp_.path().c_str() };
};

TEST_F(Loader, LoadingTextNamesTheFile)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        { L"/photos/2026/IMG_1.JPG", L"loading raster: IMG_1.JPG" },
        { L"/photos/bracket/", L"loading raster: bracket" },
        { L"IMG_2.tif", L"loading raster: IMG_2.tif" },
        { L"/", L"loading raster: " },
    };
    for (const auto& [file, text] : cases)
        EXPECT_EQ(loading_text(file), text);
}

TEST_F(Loader, JpegAndTiffBracketsLoad)
{
    const float expected_ev[] = { 13.f + 2.f / 6, 11.f + 2.f / 6, 9.f + 2.f / 6 };
    for (const std::string extension : { "jpg", "tif" }) {
        std::vector<_merge_raster> rasters;
        _recorder progress;
        load_rasters(bracket(extension), rasters, _merge_options(), progress);
        EXPECT_FLOAT_EQ(progress.last, 1.f);
        EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(),
                      L"loading raster: small_2." + std::wstring(extension.begin(), extension.end())),
            progress.texts.end());
        ASSERT_EQ(rasters.size(), 3u);
        EXPECT_EQ(swap_files(), 3u) << "every raster is parked";
        rasters = by_index(rasters);
        for (int i = 0; i < 3; ++i) {
            const _merge_raster& r = rasters[static_cast<std::size_t>(i)];
            EXPECT_EQ(r.index(), i);
            EXPECT_EQ(r.format(), extension == "jpg" ? "JPEG" : "TIFF::8bit");
            EXPECT_TRUE(r.is_swapped_out());
            EXPECT_EQ(r.raster().get_width(), 768);
            EXPECT_EQ(r.raster().get_height(), 512);
            EXPECT_EQ(r.raster().channels(), 3);
            EXPECT_NEAR(r.ev(), expected_ev[i], 1e-4) << extension << " " << i;
        }
        // The rasters are linear: measured on the histograms alone, neighbours are two
        // stops apart (gamma-encoded samples would give less than one).
        for (_merge_raster& r : rasters)
            r.set_ev(k_unknown_ev);
        EXPECT_NEAR(exposure_difference(rasters[0], rasters[1]), 2.f, 0.3f) << extension;
        EXPECT_NEAR(exposure_difference(rasters[1], rasters[2]), 2.f, 0.3f) << extension;

        restore(rasters[1], -1.f);
        EXPECT_FALSE(rasters[1].is_swapped_out());
        EXPECT_EQ(swap_files(), 2u) << "a restored raster's swap file is gone";
        rasters.clear();
        EXPECT_EQ(swap_files(), 0u) << "freeing the records removes their swap files";
    }
}

TEST_F(Loader, ReadErrors)
{
    const fs::path text_file = tmp_ / "notes.jpg";
    std::ofstream(text_file) << "not an image at all\n";
    const fs::path missing = tmp_ / "missing.jpg";
    struct _case {
        std::wstring path;
        std::string message;
    };
    const _case cases[] = {
        { missing.wstring(), "Can't open file " + missing.string() },
        { text_file.wstring(), "Input file is of unknown format" },
    };
    for (const _case& c : cases) {
        try {
            read_raster(c.path, qel::_config_params(), qel::dummy_task_controller);
            ADD_FAILURE() << c.message;
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// A frame that is a named pipe with no writer is refused at once, saying what it is, instead of
// holding the merge until something writes to the pipe.
TEST_F(Loader, ANamedPipeAsAFrameIsRefusedAtOnce)
{
    const fs::path pipe = tmp_ / "frame.jpg";
    nvt_test::make_fifo(pipe);
    const nvt_test::hang_guard guard(10, "loading a named pipe as a frame");
    try {
        read_raster(pipe.wstring(), qel::_config_params(), qel::dummy_task_controller);
        ADD_FAILURE() << "a named pipe was read as a frame";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_EQ(error.what(), "Can't open file " + pipe.string());
        EXPECT_STREQ(error.detail(), "it is a named pipe, not a regular file");
    }
}

// A driver of the test's own whose files decode to no image at all.
class _no_image_file : public qel::io::_input_file_itf {
public:
    std::string format_name() const override { return "noimage"; }
    void apply_options(const qel::_config_params&) override { }
    std::unique_ptr<qel::image::_generic_image> open_image(qel::_task_controller&) override { return nullptr; }
    std::unique_ptr<qel::image::_generic_image_meta> get_meta() override
    {
        return std::make_unique<qel::image::_internal_image_meta>(1, 1, -30.f);
    }
};

class _no_image_factory : public qel::io::_input_factory {
public:
    qel::_config_node describe() const override { return qel::_config_node("noimage", "Test: no image"); }
    bool probe(std::istream& in) const override
    {
        char head[7] = {};
        in.read(head, 7);
        return in && std::string(head, 7) == "NOIMAGE";
    }
    std::unique_ptr<qel::io::_input_file_itf> create(std::istream&) const override
    {
        return std::make_unique<_no_image_file>();
    }
};

TEST_F(Loader, DriverWithoutImage)
{
    qel::io::register_input_factory(std::make_unique<_no_image_factory>());
    const fs::path file = tmp_ / "empty.img";
    std::ofstream(file) << "NOIMAGE\n";
    try {
        read_raster(file.wstring(), qel::_config_params(), qel::dummy_task_controller);
        FAIL() << "no error";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_EQ(error.what(), "Can't read raster from file " + file.string());
    }
}

TEST_F(Loader, FormatKeysOfTiffSampleTypes)
{
    const auto sixteen = read_raster(path("tiff/rgb16_none.tif"), qel::_config_params(), qel::dummy_task_controller);
    EXPECT_EQ(source_format(sixteen->get_meta()), "TIFF::16bit");

    // A float TIFF is read but refused as a bracket frame; the other files' records are
    // freed with their swap files when the caller drops them.
    std::list<std::wstring> files = bracket("tif");
    files.push_back(path("tiff/rgbf_none.tif"));
    std::vector<_merge_raster> rasters;
    try {
        load_rasters(files, rasters, _merge_options(), qel::dummy_task_controller);
        FAIL() << "float TIFF accepted";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(
            error.what(), "When merging HDR only RAW, JPEG, and 8/16bit per channel RGB TIFF files are allowed.");
    }
    EXPECT_EQ(rasters.size(), 3u);
    rasters.clear();
    EXPECT_EQ(swap_files(), 0u);
}

// Asked to, the loader passes over the files it cannot read and names each by its place in
// the list with what its reading threw; the others load. A raster that cannot be parked says
// nothing about its file: that failure still ends the loading.
TEST_F(Loader, FilesThatCannotBeReadArePassedOverWhenAsked)
{
    nvt_test::temp_dir dir; // removed before the swap files are counted
    const std::string whole = nvt_test::read_file(nvt_test::data_file("hdr/synthetic-bracket/small_3.jpg"));
    const fs::path cut = dir / "cut.jpg";
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    const fs::path empty = dir / "empty.jpg";
    std::ofstream(empty).flush();
    const fs::path missing = dir / "missing.jpg";
    std::list<std::wstring> files = bracket("jpg");
    files.insert(std::next(files.begin()), missing.wstring());
    files.push_back(cut.wstring());
    files.push_back(empty.wstring());

    std::vector<_merge_raster> rasters;
    std::vector<_unread_frame> unread;
    load_rasters(files, rasters, _merge_options(), qel::dummy_task_controller, &unread);
    std::vector<int> loaded;
    for (const _merge_raster& r : rasters)
        loaded.push_back(r.index());
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<int> { 0, 2, 3 }));
    ASSERT_EQ(unread.size(), 3u);
    EXPECT_EQ(unread[0].file, 1);
    EXPECT_EQ(unread[1].file, 4);
    EXPECT_EQ(unread[2].file, 5);
    std::vector<std::string> messages;
    for (const _unread_frame& frame : unread) {
        try {
            std::rethrow_exception(frame.failure);
        } catch (const qel::_nvterror& error) {
            messages.push_back(error.what());
        }
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Can't open file " + missing.string());
    EXPECT_FALSE(messages[1].empty());
    EXPECT_FALSE(messages[2].empty());
    rasters.clear();

    // Without the list the first failure ends the loading, as before.
    EXPECT_THROW(load_rasters(files, rasters, _merge_options(), qel::dummy_task_controller), qel::_nvterror_runtime);
    rasters.clear();

    // Every file reads, but no raster can be parked under a file-size limit: that is no reason
    // to pass a file over.
    unread.clear();
    try {
        nvt_test::file_size_limit limit(4096);
        load_rasters(bracket("jpg"), rasters, _merge_options(), qel::dummy_task_controller, &unread);
        FAIL() << "parked under the limit";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Can't write to temporary file ", 0), 0u) << error.what();
    }
    EXPECT_TRUE(unread.empty());
    rasters.clear();
    fs::remove_all(dir.path());
    EXPECT_EQ(swap_files(), 0u);
}

// Refuses the raster-sized allocations numbered [fail_from, fail_to) and records which
// thread made each of them.
class _failing_allocator : public qel::utils::_allocator {
public:
    _failing_allocator(int bytes, int fail_from, int fail_to)
        : bytes_(bytes)
        , fail_from_(fail_from)
        , fail_to_(fail_to)
    {
        qel::utils::get_allocator();
        inner_ = qel::utils::exchange_allocator_for_testing(this);
    }
    ~_failing_allocator() override { qel::utils::exchange_allocator_for_testing(inner_); }

    void* alloc(int bytes) override
    {
        if (bytes == bytes_) {
            std::lock_guard<std::mutex> guard(lock_);
            const int k = static_cast<int>(threads.size());
            threads.push_back(std::this_thread::get_id());
            if (k >= fail_from_ && k < fail_to_) {
                failed.push_back(k);
                return nullptr;
            }
        }
        return inner_->alloc(bytes);
    }
    void free(void* block, int bytes) override { inner_->free(block, bytes); }

    std::vector<std::thread::id> threads;
    std::vector<int> failed;

private:
    int bytes_;
    int fail_from_;
    int fail_to_;
    qel::utils::_allocator* inner_ = nullptr;
    std::mutex lock_;
};

constexpr int k_raster_bytes = 768 * 512 * 3 * 4;

// The worker runs out of memory on the second file: it puts the file back and stops,
// and the calling thread loads the rest, the returned file last.
TEST_F(Loader, WorkerRequeuesOnExhaustedMemory)
{
    std::vector<_merge_raster> rasters;
    {
        _failing_allocator allocator(k_raster_bytes, 1, 2);
        load_rasters(bracket("jpg"), rasters, _merge_options(), qel::dummy_task_controller);
        ASSERT_EQ(allocator.failed, std::vector<int> { 1 });
        ASSERT_EQ(allocator.threads.size(), 4u);
        EXPECT_NE(allocator.threads[1], std::this_thread::get_id()) << "the worker met the shortage";
        EXPECT_EQ(allocator.threads[2], std::this_thread::get_id());
        EXPECT_EQ(allocator.threads[3], std::this_thread::get_id());
    }
    ASSERT_EQ(rasters.size(), 3u);
    EXPECT_EQ(rasters[0].index(), 0);
    EXPECT_EQ(rasters[1].index(), 2);
    EXPECT_EQ(rasters[2].index(), 1);
    EXPECT_EQ(swap_files(), 3u);
}

TEST_F(Loader, ExhaustedMemoryOnTheCallerLeaves)
{
    std::vector<_merge_raster> rasters;
    {
        _failing_allocator allocator(k_raster_bytes, 0, 1000);
        EXPECT_THROW(
            load_rasters(bracket("jpg"), rasters, _merge_options(), qel::dummy_task_controller), std::bad_alloc);
        EXPECT_EQ(allocator.failed.size(), 2u) << "once on the worker, once on the caller";
    }
    EXPECT_TRUE(rasters.empty());
    EXPECT_EQ(swap_files(), 0u);
}

bool raw_driver_registered()
{
    return qel::common_driver::find_subdriver(qel::io::input_factories().subdrivers(), "raw") != nullptr;
}

// The real hand-held DNG bracket: 1/160, 1/640 and 1/40 s at f/6.3, ISO 200.
TEST_F(Loader, RawBracketLoads)
{
    if (!raw_driver_registered())
        GTEST_SKIP() << "no \"raw\" driver in the input pool";
    std::list<std::wstring> files;
    for (int i = 1; i <= 3; ++i)
        files.push_back(path("raw/nikon-d5000-bracket/sample" + std::to_string(i) + ".dng"));
    std::vector<_merge_raster> rasters;
    load_rasters(files, rasters, _merge_options().set_raw_camwb(true), qel::dummy_task_controller);
    ASSERT_EQ(rasters.size(), 3u);
    rasters = by_index(rasters);
    for (const _merge_raster& r : rasters) {
        EXPECT_EQ(r.format(), rasters[0].format());
        EXPECT_EQ(r.format().rfind("RAW::", 0), 0u) << r.format();
        EXPECT_EQ(r.raster().channels(), 3);
        EXPECT_TRUE(r.is_swapped_out());
    }
    // Unrounded RAW exposure values: log2(100 / 200 × 6.3² × 160) for the first frame.
    EXPECT_NEAR(rasters[0].ev(), std::log2(0.5 * 6.3 * 6.3 * 160), 0.02);
    EXPECT_NEAR(exposure_difference(rasters[1], rasters[0]), 2.f, 0.02f);
    EXPECT_NEAR(exposure_difference(rasters[0], rasters[2]), 2.f, 0.02f);
    rasters.clear();
    EXPECT_EQ(swap_files(), 0u);
}

} // namespace
