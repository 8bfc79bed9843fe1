/*
 * Tests what one log_image call leaves behind: a line in the log file and, if a dump folder is
 * usable, a numbered file that the line names. The fixture sets the environment, starts the logger
 * and installs the image describer, which supplies sizes and writes dumps. Each test then logs
 * images and compares the stripped log lines with the files in the folder. Logger and describer
 * are process-wide, so they are removed again after each test.
 */
#include "image/logger_dumps.h"

#include "image/bitmap_image.h"
#include "image/internal_dump.h"
#include "image/internal_image.h"
#include "image_test_support.h"
#include "runtime/logger.h"
#include "runtime/process_values.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace logger = qel::utils::logger;
using qel::image::_bitmap_image_float;
using qel::image::_bitmap_image_meta;
using qel::image::_internal_image;

// A log file and, unless told otherwise, a dump folder, with the file logger and the image describer installed
// as library start-up does.
class LoggerDumps : public ::testing::Test {
protected:
    // Tests call this themselves, since each picks its own folder. The variables are set before
    // init_logger runs. An empty path passes null, which stands for no dump folder.
    void start(const fs::path& dump_folder)
    {
        qel::create_software_name();
        log_env_.emplace("NVT_LOG_FILE", (dir_ / "core.log").c_str());
        dump_env_.emplace("NVT_DUMP_DIR", dump_folder.empty() ? nullptr : dump_folder.c_str());
        logger::init_logger();
        qel::image::install_logger_image_describer();
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the logger is gone before the environment is
        // restored and the log folder removed.
        logger::remove_logger();
        logger::set_image_describer(nullptr);
    }

    // The log lines after the start line, without their time stamps.
    std::vector<std::string> lines() const
    {
        // Drops the first 26 characters, the time stamp, from each line; a shorter line is kept
        // whole. At least one line must exist, because the start line is skipped without a test,
        // so call it only after start().
        std::vector<std::string> result;
        std::istringstream in(nvt_test::read_file(dir_ / "core.log"));
        for (std::string line; std::getline(in, line);)
            result.push_back(line.size() >= 26 ? line.substr(26) : line);
        return std::vector<std::string>(result.begin() + 1, result.end());
    }

    // Declared first because dumps_ is built from it, and destroyed last. dumps_ is only a path:
    // tests that want dumps create the folder before they start the logger.
    nvt_test::temp_dir dir_;
    fs::path dumps_ = dir_ / "dumps";
    image_test::_qoz_scope qoz_;
    std::optional<nvt_test::scoped_env> log_env_;
    std::optional<nvt_test::scoped_env> dump_env_;
};

// Samples are interleaved, three to a pixel, and are copied without a size check, so at most width
// × height × 3 may be given.
std::unique_ptr<_bitmap_image_float> rgb_bitmap(int width, int height, const std::vector<float>& samples)
{
    auto bitmap = std::make_unique<_bitmap_image_float>(
        std::make_unique<_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(true)));
    std::copy(samples.begin(), samples.end(), bitmap->data());
    return bitmap;
}

// The expected content of a .bin file, made by the same writer that has its own byte-level tests.
std::string dump_of(const _internal_image& image)
{
    std::ostringstream out;
    qel::image::write_internal_dump(out, image);
    return out.str();
}

TEST_F(LoggerDumps, WorkingImagesAndBitmapsAreNumberedAcrossBothKinds)
{
    fs::create_directory(dumps_);
    start(dumps_);
    _internal_image image(640, 480, -30.f);
    image.chnb().data()[5] = 1.25f;
    // The PPM bytes of 0.5, 1.2 and -0.1 are 127, 255 and 0; NaN gives 255, and values are cut, not rounded.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 × 255 = 127.5 is cut to 127 (7f), and 0.999 × 255 = 254.7 to 254 (fe).
    const auto bitmap = rgb_bitmap(2, 1, { 0.5f, 1.2f, -0.1f, nan, 0.999f, 0.f });

    logger::log_image("first", &image);
    logger::log_image("second", bitmap.get());
    logger::log_image("third", &image);

    EXPECT_EQ(lines(), (std::vector<std::string> { "0.bin 640 480 first", "1.ppm 2 1 second", "2.bin 640 480 third" }));
    EXPECT_EQ(nvt_test::read_file(dumps_ / "0.bin"), dump_of(image));
    // Checked once while writing this test: pamfile 1.ppm says "PPM raw, 2 by 1  maxval 255".
    EXPECT_EQ(nvt_test::read_file(dumps_ / "1.ppm"), std::string("P6\n2 1\n255\n\x7f\xff\x00\xff\xfe\x00", 17));
    EXPECT_TRUE(fs::exists(dumps_ / "2.bin"));
}

TEST_F(LoggerDumps, WithoutAFolderTheLineStillNamesTheSize)
{
    start({});
    _internal_image image(64, 48, -30.f);
    logger::log_image("text", &image);
    logger::log_image("no image", nullptr);
    // A dash replaces the file name when nothing is dumped, and with a null image also both sizes,
    // so a line keeps the same number of fields.
    EXPECT_EQ(lines(), (std::vector<std::string> { "- 64 48 text", "- - - no image" }));
}

TEST_F(LoggerDumps, AFolderThatCannotBeWrittenSwitchesDumpsOff)
{
    const fs::path missing = dir_ / "missing";
    start(missing);
    _internal_image image(3, 2, -30.f);
    logger::log_image("first", &image);
    logger::log_image("second", &image);
    // The failure is reported once, before the line of the image that hit it. The second image
    // makes no new attempt and gets only its own line.
    EXPECT_EQ(lines(),
        (std::vector<std::string> {
            "- - - Can't write dump file " + (missing / "0.bin").string(), "- 3 2 first", "- 3 2 second" }));
    fs::create_directory(missing);
    logger::log_image("third", &image);
    EXPECT_TRUE(fs::is_empty(missing)) << "dumps stay off for the rest of the run";
}

TEST_F(LoggerDumps, ASwappedOutImageIsAFailedDumpNotAFailedLogCall)
{
    fs::create_directory(dumps_);
    start(dumps_);
    nvt_test::scoped_env tmpdir("TMPDIR", dir_.path().c_str());
    _internal_image image(3, 2, -30.f);
    // The dump writer throws a logic error for this image. log_image has to catch it, since
    // logging must not stop the caller, and still knows the size.
    image.swap_out();
    EXPECT_NO_THROW(logger::log_image("parked", &image));
    EXPECT_EQ(lines(),
        (std::vector<std::string> { "- - - Can't write dump file " + (dumps_ / "0.bin").string(), "- 3 2 parked" }));
    EXPECT_FALSE(fs::exists(dumps_ / "0.bin")) << "no half-written dump is left";
}

TEST_F(LoggerDumps, OtherChannelCountsAndOtherImagesAreNotDumped)
{
    fs::create_directory(dumps_);
    start(dumps_);
    // A one-channel bitmap gives an empty PPM file (it still takes its number).
    _bitmap_image_float gray(std::make_unique<_bitmap_image_meta>(2, 2, std::make_unique<image_test::_gray_space>()));
    logger::log_image("gray", &gray);
    // An image of another kind is neither a working image nor a bitmap: no dump, no number.
    qel::image::_generic_image raw(
        std::make_unique<_bitmap_image_meta>(7, 5, std::make_unique<image_test::_gray_space>()), 2);
    logger::log_image("raw", &raw);
    _internal_image image(1, 1, -30.f);
    logger::log_image("working", &image);

    // The numbers show which images were counted: the grey bitmap took 0, the raw image none, so
    // the working image got 1.
    EXPECT_EQ(lines(), (std::vector<std::string> { "0.ppm 2 2 gray", "- 7 5 raw", "1.bin 1 1 working" }));
    EXPECT_EQ(fs::file_size(dumps_ / "0.ppm"), 0u);
}

TEST_F(LoggerDumps, ConcurrentDumpsGetUniqueNumbers)
{
    fs::create_directory(dumps_);
    start(dumps_);
    constexpr int k_threads = 8;
    constexpr int k_per_thread = 12;
    std::vector<std::unique_ptr<_internal_image>> images;
    std::vector<std::unique_ptr<_bitmap_image_float>> bitmaps;
    for (int t = 0; t < k_threads; ++t) {
        // Width, first sample and bitmap height all depend on t, so a file's content tells which
        // thread's image it holds. The images are only read once the threads run.
        images.push_back(std::make_unique<_internal_image>(5 + t, 3, -30.f));
        images.back()->chnb().data()[0] = static_cast<float>(t);
        bitmaps.push_back(rgb_bitmap(1, 1 + t, std::vector<float>(3 * (1 + t), 0.5f)));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_per_thread; ++i) {
                if (i % 2 == 0)
                    logger::log_image("thread " + std::to_string(t), images[t].get());
                else
                    logger::log_image("thread " + std::to_string(t), bitmaps[t].get());
            }
        });
    for (auto& thread : threads)
        thread.join();

    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(k_threads * k_per_thread));
    std::set<std::string> names;
    for (const std::string& line : all) {
        std::istringstream fields(line);
        std::string name, width, height, word;
        int thread = -1;
        // A line reads like "5.bin 7 3 thread 2"; word swallows "thread", and the number after it
        // selects the image to compare with.
        fields >> name >> width >> height >> word >> thread;
        ASSERT_TRUE(names.insert(name).second) << "dump named twice: " << line;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, k_threads);
        // Each file holds the image of the line that names it.
        const std::string bytes = nvt_test::read_file(dumps_ / name);
        if (name.ends_with(".bin")) {
            EXPECT_EQ(bytes, dump_of(*images[thread])) << line;
        } else {
            const std::string head = "P6\n1 " + std::to_string(1 + thread) + "\n255\n";
            EXPECT_EQ(bytes.substr(0, head.size()), head) << line;
            // One pixel a row and 1 + thread rows, at three bytes each. A file cut short or mixed
            // with another would miss this size.
            EXPECT_EQ(bytes.size(), head.size() + 3 * (1 + thread)) << line;
        }
    }
    std::set<std::string> expected;
    for (const auto& entry : fs::directory_iterator(dumps_))
        expected.insert(entry.path().filename().string());
    // Compared as sets, this finds a file that no line names as well as a name without a file.
    EXPECT_EQ(names, expected);
    // 8 × 12 = 96 dumps must use the numbers 0 to 95 without a gap, each as either .bin or .ppm
    // but not both, which shows that the two kinds share one counter.
    for (int n = 0; n < k_threads * k_per_thread; ++n)
        EXPECT_TRUE(names.count(std::to_string(n) + ".bin") + names.count(std::to_string(n) + ".ppm") == 1) << n;
}

} // namespace
