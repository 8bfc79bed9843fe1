#include "io/front_end.h"

#include "image/bitmap_image.h"
#include "image/internal_dump.h"
#include "io/dump/dump_input.h"
#include "io/factories.h"
#include "io/file_streams.h"
#include "io/meta/meta_output.h"
#include "io/thumbnail.h"
#include "runtime/charconv.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/nvterror.h"

#include "core/io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace io_test;
namespace fs = std::filesystem;

/// Records every progress report.
class _progress_log : public qel::_task_controller {
public:
    void set_progress(float x) override { values.push_back(x); }
    std::vector<float> values;
};

fs::path utf8_path(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

/// The folder's entries by name.
std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Makes a folder the working folder for its lifetime.
class working_folder {
public:
    explicit working_folder(const fs::path& folder)
        : previous_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~working_folder() { fs::current_path(previous_); }
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

private:
    fs::path previous_;
};

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::unique_ptr<qel::image::_internal_image> sample_image()
{
    auto image = std::make_unique<qel::image::_internal_image>(3, 2, -30.f);
    for (int i = 0; i < 6; ++i) {
        image->chnb().data()[i] = -1.f + 0.375f * static_cast<float>(i);
        image->chne().data()[i] = 0.01f * static_cast<float>(i);
        image->chnf().data()[i] = -0.02f * static_cast<float>(i);
    }
    image->get_meta().set("DPI", qel::image::make_float_tag(300.f));
    image->get_meta().external_blocks()["EXIF"].set("Make", qel::image::make_string_tag(L"NVT"));
    return image;
}

// The front-end's own drivers (the dump input and the meta output) without the
// format drivers, so that the tests' stand-ins can take the format names.
void register_dump_and_meta()
{
    qel::io::register_input_factory(std::make_unique<qel::io::dump_input::_input_dump_factory>());
    qel::io::register_output_factory(std::make_unique<qel::io::meta_output::_meta_output_factory>());
}

class FrontEnd : public ::testing::Test {
protected:
    _registry_scope registry_;
    nvt_test::temp_dir dir_;
};

TEST(OutputFormatFromFileName, Table)
{
    struct _case {
        const wchar_t* path;
        const char* format; // null: "Can't guess output format from filename"
    };
    const std::vector<_case> cases = {
        { L"D:\\pics\\IMG_1.JPG", "jpg" },
        { L"/home/ann/pics/hall.TIF", "tif" },
        { L"/home/ann/pics/hall.Hdr", "hdr" },
        { L"/tmp/a.tar.meta", "meta" },
        { L"D:\\pics.2010\\image", "2010\\image" }, // the only dot is in a folder name
        { L"/home/ann/photos.d/image", "d/image" },
        { L"/home/ann/trailing.", "" },
        { L"/home/ann/image", nullptr },
        { L"", nullptr },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(qel::utils::wide_to_utf8(c.path));
        if (c.format) {
            EXPECT_EQ(qel::io::output_format_from_file_name(c.path), c.format);
            continue;
        }
        try {
            qel::io::output_format_from_file_name(c.path);
            ADD_FAILURE() << "guessed";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Can't guess output format from filename");
        }
    }
}

TEST_F(FrontEnd, LogLinesAndTheDriversOwnOptions)
{
    _log_capture log;
    _driver_log jpeg;
    register_dump_and_meta();
    add_output(output_driver("jpeg").alias("jpg").logging_to(&jpeg));

    std::istringstream dump_stream([] {
        std::ostringstream out(std::ios::binary);
        qel::image::write_internal_dump(out, *sample_image());
        return out.str();
    }());
    qel::io::open_input({ { "format", L"auto" }, { "file", L"D:\\a.bin" } }, dump_stream);

    const auto image = sample_image();
    std::ostringstream out;
    qel::io::write_output(*image, out,
        { { "file", L"D:\\b.jpg" }, { "format", L"auto" }, { "jpeg.quality", L"90" }, { "tiff.type", L"8bit" } },
        qel::dummy_task_controller);
    EXPECT_EQ(out.str(), "payload");

    // "none" writes and logs nothing.
    std::ostringstream none;
    qel::io::write_output(
        *image, none, { { "format", L"none" }, { "file", L"D:\\c.jpg" } }, qel::dummy_task_controller);
    EXPECT_EQ(none.str(), "");

    EXPECT_EQ(log.messages(),
        (std::vector<std::string> { "input (bin) file D:\\a.bin format auto",
            "output (jpeg) file D:\\b.jpg format auto jpeg.quality 90 tiff.type 8bit" }));
    ASSERT_EQ(jpeg.options.size(), 1u);
    EXPECT_EQ(jpeg.options[0], (qel::_config_params { { "quality", L"90" } }));
}

TEST_F(FrontEnd, OriginalFlagTable)
{
    _driver_log tiff;
    add_output(output_driver("tiff").alias("tif").logging_to(&tiff));
    const std::vector<std::pair<const wchar_t*, bool>> cases = {
        { nullptr, false },
        { L"true", true },
        { L"yes", true },
        { L"false", false },
        { L"no", false },
        { L"1", false },
        { L"on", false },
        { L"Yes", false },
    };
    const auto image = sample_image();
    for (const auto& [value, expected] : cases) {
        qel::_config_params params { { "format", L"tif" } };
        if (value)
            params["original"] = value;
        std::ostringstream out;
        qel::io::write_output(*image, out, params, qel::dummy_task_controller);
        ASSERT_FALSE(tiff.original_flags.empty());
        EXPECT_EQ(tiff.original_flags.back(), expected) << (value ? qel::utils::wide_to_utf8(value) : "missing");
    }
}

TEST_F(FrontEnd, RejectedInputOptionsDeleteTheFile)
{
    _driver_log raw;
    add_input(input_driver("raw").rejecting_options().logging_to(&raw));
    std::istringstream in("anything");
    EXPECT_THROW(
        qel::io::open_input({ { "raw.shot", L"-4" }, { "jpeg.quality", L"1" } }, in), qel::_nvterror_bad_argument);
    ASSERT_EQ(raw.options.size(), 1u);
    EXPECT_EQ(raw.options[0], (qel::_config_params { { "shot", L"-4" } }));
    EXPECT_EQ(raw.files_destroyed, 1);
}

TEST_F(FrontEnd, SavingReplacesTheTargetOnlyWhenComplete)
{
    _driver_log log;
    add_output(output_driver("tiff").writing(std::string(200000, 'n')).logging_to(&log));
    const fs::path target = dir_ / "hall.tiff";
    write_file(target, "old image");
    const auto image = sample_image();

    qel::io::write_output_file(*image, { { "file", target.wstring() } }, qel::dummy_task_controller);
    EXPECT_EQ(nvt_test::read_file(target), std::string(200000, 'n'));
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string> { "hall.tiff" }));
}

// Nothing is opened before the driver is known and has taken its options: "none", an
// unknown or unguessable format and a refused option leave the folder as it was.
TEST_F(FrontEnd, SavesThatCannotStartTouchNothing)
{
    add_output(output_driver("jpeg").alias("jpg"));
    add_output(output_driver("tiff").rejecting_options());
    const auto image = sample_image();

    struct _case {
        const char* label;
        const char* file_name;
        const wchar_t* format; // null: missing
        const char* error; // null: no error
    };
    const std::vector<_case> cases = {
        { "none", "old.jpg", L"none", nullptr },
        { "unknown name", "old.jpg", L"png", "Illegal output format specified: 'png'" },
        { "unknown extension", "old.png", nullptr, "Illegal output format specified: 'png'" },
        { "upper-case name", "old.jpg", L"JPEG", "Illegal output format specified: 'JPEG'" },
        { "no extension", "old", L"auto", "Can't guess output format from filename" },
        { "refused option", "old.tiff", L"tiff", "Test: option refused" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        nvt_test::temp_dir folder;
        const fs::path target = folder / c.file_name;
        write_file(target, "old image");
        // The file is named relative to its folder: the format is guessed from the whole
        // path, and the temporary folder's own name may hold a dot.
        const working_folder inside(folder.path());
        qel::_config_params params { { "file", fs::path(c.file_name).wstring() }, { "tiff.compression", L"lzw" } };
        if (c.format)
            params["format"] = c.format;
        try {
            qel::io::write_output_file(*image, params, qel::dummy_task_controller);
            EXPECT_EQ(c.error, nullptr);
        } catch (const qel::_nvterror& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(nvt_test::read_file(target), "old image");
        EXPECT_EQ(listing(folder.path()), (std::vector<std::string> { c.file_name }));
    }

    // "none" with no file at all creates none.
    const fs::path absent = dir_ / "absent.jpg";
    qel::io::write_output_file(
        *image, { { "file", absent.wstring() }, { "format", L"none" } }, qel::dummy_task_controller);
    EXPECT_FALSE(fs::exists(absent));

    try {
        qel::io::write_output_file(*image, { { "format", L"jpeg" } }, qel::dummy_task_controller);
        FAIL() << "written";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Parameter file was not set");
    }
}

TEST_F(FrontEnd, FailedWritesLeaveTheOldTargetAndNoPartialFile)
{
    register_dump_and_meta();
    add_output(output_driver("tiff").writing(std::string(300000, 'n'))); // writes without checking
    add_output(output_driver("jpeg").failing_write());
    const auto image = sample_image();

    struct _case {
        const char* label;
        const char* format;
        bool full_disk;
        const char* error;
    };
    const std::vector<_case> cases = {
        { "disk full part-way", "tiff", true, "I/O error, can't write data" },
        { "disk full at the final flush", "meta", true, "I/O error, can't write data" },
        { "encoder error", "jpeg", false, "Test: encoder failed" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path target = dir_ / "hall.img";
        write_file(target, "old image");
        try {
            // The meta text (a few hundred bytes) stays in the stream's buffer until the close.
            std::optional<nvt_test::file_size_limit> limit;
            if (c.full_disk)
                limit.emplace(std::string(c.format) == "meta" ? 100 : 100000);
            qel::io::write_output_file(*image,
                { { "file", target.wstring() }, { "format", qel::utils::utf8_to_wide(c.format) } },
                qel::dummy_task_controller);
            ADD_FAILURE() << "reported as written";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(nvt_test::read_file(target), "old image");
        EXPECT_EQ(listing(dir_.path()), (std::vector<std::string> { "hall.img" }));
    }
}

TEST_F(FrontEnd, WritingToAFullDeviceIsAnError)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    register_dump_and_meta();
    add_output(output_driver("tiff")); // a few unchecked bytes, failing only at the flush
    const auto image = sample_image();
    for (const char* format : { "meta", "tiff" }) {
        SCOPED_TRACE(format);
        qel::io::_basic_qelofstream out(L"/dev/full");
        ASSERT_TRUE(out.is_open());
        try {
            qel::io::write_output(
                *image, out, { { "format", qel::utils::utf8_to_wide(format) } }, qel::dummy_task_controller);
            ADD_FAILURE() << "reported as written";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "I/O error, can't write data");
        }
    }
}

TEST_F(FrontEnd, CannotCreateTheFile)
{
    qel::io::register_drivers();
    const auto image = sample_image();
    try {
        qel::io::write_output_file(
            *image, { { "file", (dir_ / "missing" / "x.meta").wstring() } }, qel::dummy_task_controller);
        FAIL() << "written";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "I/O error, can't write data");
    }
    EXPECT_TRUE(listing(dir_.path()).empty());
}

// Files already beside the target, under any name a save might pick for its temporary
// file, are neither written through, replaced nor removed: a user's "<file>.tmp" and a link.
TEST_F(FrontEnd, FilesBesideTheTargetAreLeftAlone)
{
    add_output(output_driver("tiff"));
    const fs::path victim = dir_ / "victim";
    write_file(victim, "keep");
    write_file(dir_ / "out.tiff.tmp", "the user's own file");
    fs::create_symlink(victim, dir_ / "out.tmp");
    qel::io::write_output_file(
        *sample_image(), { { "file", (dir_ / "out.tiff").wstring() } }, qel::dummy_task_controller);
    EXPECT_EQ(nvt_test::read_file(victim), "keep");
    EXPECT_EQ(nvt_test::read_file(dir_ / "out.tiff.tmp"), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(dir_ / "out.tmp"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "out.tiff"));
    EXPECT_EQ(nvt_test::read_file(dir_ / "out.tiff"), "payload");
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string> { "out.tiff", "out.tiff.tmp", "out.tmp", "victim" }));
}

// A dump in a folder and under a name with non-ASCII characters goes in through the
// front-ends bit for bit, and its meta comes out through the "meta" writer.
TEST_F(FrontEnd, DumpRoundTripOnNonAsciiPaths)
{
    qel::io::register_drivers();
    const fs::path folder = dir_ / utf8_path("Fotos_\xc3\xa9t\xc3\xa9");
    fs::create_directory(folder);
    // Built from UTF-8: the C locale cannot turn a non-ASCII path into wide text.
    const std::wstring wide_folder = qel::utils::utf8_to_wide(dir_.path().string() + "/Fotos_\xc3\xa9t\xc3\xa9");
    const std::wstring dump_path = wide_folder + L"/Halle_\u00e4\u20ac.bin";
    const std::wstring meta_path = wide_folder + L"/Halle_\u00e4\u20ac.meta";
    const auto image = sample_image();
    {
        qel::io::_basic_qelofstream out(dump_path);
        ASSERT_TRUE(out.is_open());
        qel::image::write_internal_dump(out, *image);
        out.close();
        ASSERT_TRUE(out.good());
    }

    for (const wchar_t* format : { L"auto", L"bin" }) {
        SCOPED_TRACE(qel::utils::wide_to_utf8(format));
        qel::io::_basic_qelifstream in(dump_path);
        ASSERT_TRUE(in.is_open());
        _progress_log progress;
        const auto loaded = qel::io::load_internal_image(progress, { { "format", format } }, in);
        ASSERT_EQ(loaded->get_width(), 3);
        ASSERT_EQ(loaded->get_height(), 2);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(loaded->chnb().data()[i], image->chnb().data()[i]);
            EXPECT_EQ(loaded->chne().data()[i], image->chne().data()[i]);
            EXPECT_EQ(loaded->chnf().data()[i], image->chnf().data()[i]);
        }
        EXPECT_EQ(qel::image::read_float_tag(loaded->get_meta().get("DPI")), 300.f);
        EXPECT_EQ(loaded->get_meta().external("EXIF"), image->get_meta().external("EXIF"));
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 1.f);
    }

    qel::io::write_output_file(*image, { { "file", meta_path } }, qel::dummy_task_controller);
    std::ostringstream expected;
    qel::image::write_meta_xml(image->get_meta(), expected);
    EXPECT_EQ(qel::io::filed_string(meta_path), expected.str());
    EXPECT_EQ(listing(folder).size(), 2u);
}

// Decoded bitmaps: the decoded image's extra meta goes into the working image, decoding
// reports into the first half and the conversion into the second.
struct _conversion_record {
    int calls = 0;
    std::vector<float> progress;
};
_conversion_record g_conversion;

void fake_converter(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller& progress, const qel::_config_params& params)
{
    ++g_conversion.calls;
    EXPECT_EQ(source.kind(), qel::image::k_kind_bitmap);
    EXPECT_TRUE(params.empty());
    auto& working = dynamic_cast<qel::image::_internal_image&>(target);
    for (int i = 0; i < working.chnb().size(); ++i)
        working.chnb().data()[i] = 0.25f;
    progress.set_progress(0.f);
    progress.set_progress(1.f);
}

class _counted_bitmap : public qel::image::_bitmap_image_float {
public:
    _counted_bitmap(std::unique_ptr<qel::image::_bitmap_image_meta> meta, _driver_log* log)
        : qel::image::_bitmap_image_float(std::move(meta))
        , log_(log)
    {
    }
    ~_counted_bitmap() override { ++log_->images_destroyed; }

private:
    _driver_log* log_;
};

std::unique_ptr<qel::image::_generic_image> decoded_bitmap(_driver_log* log)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(4, 3, qel::color::_colorspace_sRGB::create(false));
    meta->set("DPI", qel::image::make_float_tag(72.f));
    meta->set("NVT::bnoise", qel::image::make_float_tag(-7.5f));
    meta->external_blocks()["EXIF"].set("Model", qel::image::make_string_tag(L"X"));
    auto thumbnail_meta
        = std::make_unique<qel::image::_bitmap_image_meta>(2, 1, qel::color::_colorspace_sRGB::create(true));
    qel::image::_bitmap_image_uint8 thumbnail(std::move(thumbnail_meta));
    meta->set(qel::io::k_thumbnail_tag, qel::image::make_object_tag(thumbnail));
    return std::make_unique<_counted_bitmap>(std::move(meta), log);
}

TEST_F(FrontEnd, LoadingABitmapConvertsIntoTheWorkingImage)
{
    _driver_log log;
    add_input(input_driver("pic").alias("hdr").accepts("#?").logging_to(&log).decoding(decoded_bitmap));
    _converter_scope converter(fake_converter);
    g_conversion = {};

    std::istringstream in("#?RADIANCE");
    _progress_log progress;
    const auto loaded = qel::io::load_internal_image(progress, {}, in);
    EXPECT_EQ(loaded->get_width(), 4);
    EXPECT_EQ(loaded->get_height(), 3);
    EXPECT_EQ(loaded->chnb().data()[11], 0.25f);
    EXPECT_EQ(qel::image::read_float_tag(loaded->get_meta().get("DPI")), 72.f);
    EXPECT_EQ(loaded->get_bnoise(), -7.5f);
    EXPECT_TRUE(loaded->get_meta().count(qel::io::k_thumbnail_tag) == 1u);
    EXPECT_EQ(loaded->get_meta().external_blocks().count("EXIF"), 1u);
    EXPECT_EQ(g_conversion.calls, 1);
    EXPECT_EQ(progress.values, (std::vector<float> { 0.f, 0.5f, 0.5f, 1.f }));
    EXPECT_EQ(log.images_destroyed, 1);
    EXPECT_EQ(log.files_destroyed, 1);
}

void failing_converter(
    const qel::image::_generic_image&, qel::image::_generic_image&, qel::_task_controller&, const qel::_config_params&)
{
    throw qel::_nvterror_not_implemented("no conversion", "", "converter", 1);
}

TEST_F(FrontEnd, LoadingABitmapWithAFailingConverterFailsCleanly)
{
    _driver_log log;
    add_input(input_driver("pic").accepts("#?").logging_to(&log).decoding(decoded_bitmap));
    _converter_scope converter(failing_converter);
    std::istringstream in("#?RADIANCE");
    EXPECT_THROW(qel::io::load_internal_image(qel::dummy_task_controller, {}, in), qel::_nvterror_not_implemented);
    EXPECT_EQ(log.images_destroyed, 1);
    EXPECT_EQ(log.files_destroyed, 1);
}

TEST_F(FrontEnd, WholeFileReader)
{
    write_file(dir_ / "empty.icc", "");
    EXPECT_EQ(qel::io::filed_string((dir_ / "empty.icc").wstring()), "");
    std::string bytes(3000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::wstring profile = dir_.path().wstring() + L"/Profil_\u00fc.icc";
    write_file(utf8_path(qel::utils::wide_to_utf8(profile)), bytes);
    EXPECT_EQ(qel::io::filed_string(profile), bytes);

    const std::wstring missing = dir_.path().wstring() + L"/missing.icc";
    try {
        qel::io::filed_string(missing);
        FAIL() << "read";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_EQ(e.what(), "Can't read file '" + qel::utils::wide_to_utf8(missing) + "'");
    }
    EXPECT_THROW(qel::io::filed_string(dir_.path().wstring()), qel::_nvterror_runtime); // a folder
}

} // namespace
