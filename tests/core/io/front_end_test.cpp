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
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace io_test;
namespace fs = std::filesystem;

/// Records every progress report.
class _progress_log : public qel::_task_controller {
public:
    void set_progress(float x) override { values.push_back(x); }
    std::vector<float> values;
};

// Goes through char8_t text so that the path constructor takes the bytes as UTF-8; a plain char
// string would be taken in the platform's native narrow encoding.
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
    // directory_iterator gives no fixed order, so the names are sorted to be compared with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

/// Makes a folder the working folder for its lifetime.
class working_folder {
public:
    // The working folder belongs to the whole process, so relative paths change meaning everywhere
    // while an object of this class lives. The old folder is read in the initialiser, before the
    // change.
    explicit working_folder(const fs::path& folder)
        : previous_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~working_folder() { fs::current_path(previous_); }
    // A copy would restore the old folder a second time, possibly in the middle of another
    // object's lifetime.
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

private:
    fs::path previous_;
};

// Replaces any earlier content, since an ofstream opened this way truncates the file. The bytes
// are on file once the function returns, because the stream closes at its end.
void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// From index 1 on the three channels hold different values, for example -0.625, 0.01 and -0.02 at
// index 1, so channels swapped in a round trip would show.
std::unique_ptr<qel::image::_internal_image> sample_image()
{
    auto image = std::make_unique<qel::image::_internal_image>(3, 2, -30.f);
    for (int i = 0; i < 6; ++i) {
        image->chnb().data()[i] = -1.f + 0.375f * static_cast<float>(i);
        image->chne().data()[i] = 0.01f * static_cast<float>(i);
        image->chnf().data()[i] = -0.02f * static_cast<float>(i);
    }
    // One tag of the image's own and one in an external block: the dump round trip checks both
    // kinds.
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

// The format is whatever follows the last dot of the whole path, in lower case. A folder's dot
// counts as well, so "photos.d/image" gives "d/image", and a trailing dot gives an empty format,
// not an error. Only a path without a dot cannot be guessed from.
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

    // The lambda is called on the spot and returns the bytes of a dump, which "auto" must
    // recognise as "bin".
    std::istringstream dump_stream([] {
        std::ostringstream out(std::ios::binary);
        qel::image::write_internal_dump(out, *sample_image());
        return out.str();
    }());
    qel::io::open_input({ { "format", L"auto" }, { "file", L"D:\\a.bin" } }, dump_stream);

    const auto image = sample_image();
    std::ostringstream out;
    // The name ends in "jpg", an alias, yet the log line must say "jpeg", the driver's own name.
    // The line lists both prefixed options, while the driver receives only its own with the prefix
    // removed: "jpeg.quality" arrives as "quality" and "tiff.type" does not arrive.
    qel::io::write_output(*image, out,
        { { "file", L"D:\\b.jpg" }, { "format", L"auto" }, { "jpeg.quality", L"90" }, { "tiff.type", L"8bit" } },
        qel::dummy_task_controller);
    EXPECT_EQ(out.str(), "payload");

    // "none" writes and logs nothing.
    std::ostringstream none;
    qel::io::write_output(
        *image, none, { { "format", L"none" }, { "file", L"D:\\c.jpg" } }, qel::dummy_task_controller);
    EXPECT_EQ(none.str(), "");

    // Exactly two lines: the write with format "none" must add nothing.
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
    // Only the exact words "true" and "yes" switch the flag on. Other spellings, such as "1", "on"
    // or "Yes", count as false and raise no error.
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
        // The log collects flags over all rows, so the last one belongs to this write; calling
        // back() on an empty vector would be undefined, hence the fatal check.
        ASSERT_FALSE(tiff.original_flags.empty());
        EXPECT_EQ(tiff.original_flags.back(), expected) << (value ? qel::utils::wide_to_utf8(value) : "missing");
    }
}

TEST_F(FrontEnd, RejectedInputOptionsDeleteTheFile)
{
    _driver_log raw;
    add_input(input_driver("raw").rejecting_options().logging_to(&raw));
    std::istringstream in("anything");
    // The options are refused after the file object has been created. The exception must reach the
    // caller, and the count below shows that the object was destroyed on the way out.
    EXPECT_THROW(
        qel::io::open_input({ { "raw.shot", L"-4" }, { "jpeg.quality", L"1" } }, in), qel::_nvterror_bad_argument);
    ASSERT_EQ(raw.options.size(), 1u);
    // The option meant for "jpeg" is held back from the "raw" driver.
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

    // No format is given, so it comes from the extension of the target.
    qel::io::write_output_file(*image, { { "file", target.wstring() } }, qel::dummy_task_controller);
    EXPECT_EQ(nvt_test::read_file(target), std::string(200000, 'n'));
    // The single entry shows that whatever was written beside the target has been moved or
    // removed.
    EXPECT_EQ(listing(dir_.path()), (std::vector<std::string> { "hall.tiff" }));
}

// Nothing is opened before the driver is known and has taken its options: "none", an
// unknown or unguessable format and a refused option leave the folder as it was. Each
// failure names the file the save was for.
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
    // Letter case matters in a given format but not in an extension: "JPEG" is refused here,
    // whereas a guessed extension is turned to lower case first. The refusals carry the file's
    // name in front of the underlying message.
    const std::vector<_case> cases = {
        { "none", "old.jpg", L"none", nullptr },
        { "unknown name", "old.jpg", L"png", "Can't write file old.jpg: Illegal output format specified: 'png'" },
        { "unknown extension", "old.png", nullptr, "Can't write file old.png: Illegal output format specified: 'png'" },
        { "upper-case name", "old.jpg", L"JPEG", "Can't write file old.jpg: Illegal output format specified: 'JPEG'" },
        { "no extension", "old", L"auto", "Can't write file old: Can't guess output format from filename" },
        { "refused option", "old.tiff", L"tiff", "Can't write file old.tiff: Test: option refused" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        nvt_test::temp_dir folder;
        const fs::path target = folder / c.file_name;
        write_file(target, "old image");
        // The file is named relative to its folder: the format is guessed from the whole
        // path, and the temporary folder's own name may hold a dot.
        const working_folder inside(folder.path());
        // The tiff option is present in each row, but only the "tiff" driver receives it and
        // refuses it; the other rows must fail or succeed for reasons of their own.
        qel::_config_params params { { "file", fs::path(c.file_name).wstring() }, { "tiff.compression", L"lzw" } };
        if (c.format)
            params["format"] = c.format;
        try {
            qel::io::write_output_file(*image, params, qel::dummy_task_controller);
            EXPECT_EQ(c.error, nullptr);
        } catch (const qel::_nvterror& e) {
            // The base class is caught because the rows throw different types: most failures are
            // runtime errors, but adding the file name must not turn a bad argument into one.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
            // A refused option is still the caller's bad argument.
            EXPECT_EQ(dynamic_cast<const qel::_nvterror_bad_argument*>(&e) != nullptr,
                std::string(c.label) == "refused option");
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
        // Without a file there is no name to put in front, so the message stands alone.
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
    add_output(output_driver("exr").failing_stream());
    const auto image = sample_image();

    const fs::path target = dir_ / "hall.img";
    // This is the system's text for a write beyond the file size limit.
    const std::string too_large = "Can't write file " + target.string() + ": File too large";
    struct _case {
        const char* label;
        const char* format;
        bool full_disk;
        std::string error;
    };
    const std::vector<_case> cases = {
        { "disk full part-way", "tiff", true, too_large },
        { "disk full at the final flush", "meta", true, too_large },
        { "encoder error", "jpeg", false, "Can't write file " + target.string() + ": Test: encoder failed" },
        // No system call failed: the file is named with the stream's failure.
        { "stream failed by the driver", "exr", false,
            "Can't write file " + target.string() + ": I/O error, can't write data" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        // Restores the old content for each row, so a row does not depend on what the one before
        // left behind.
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
            // The driver's own failure and the system's reason both follow the same prefix with
            // the file's full path.
            EXPECT_EQ(e.what(), c.error);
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
            // The caller's stream is still open when the error is expected, so write_output has to
            // flush it and look at its state before returning. It was given a stream and not a
            // file, so the message names no file.
            qel::io::write_output(
                *image, out, { { "format", qel::utils::utf8_to_wide(format) } }, qel::dummy_task_controller);
            ADD_FAILURE() << "reported as written";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "I/O error, can't write data");
        }
    }
}

// The mask 07777 drops the file type and keeps the permission, set-id and sticky bits. A failed
// stat gives 0, which matches none of the modes expected here. stat follows links, so for a link
// the result is the mode of its file.
unsigned mode_of(const fs::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

/// Saves a 200000-byte stand-in "tiff" to `target`: the error's text, empty when it was saved.
std::string save_to(const fs::path& target)
{
    try {
        // The format is given, so targets without a usable extension, such as "album", get as far
        // as the save itself. Other exception types are not caught and fail the test.
        qel::io::write_output_file(
            *sample_image(), { { "file", target.wstring() }, { "format", L"tiff" } }, qel::dummy_task_controller);
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return {};
}

const std::string k_saved(200000, 'n');

// Every kind of target a save meets. Each case has a folder of its own holding "photo.tiff"
// with "old image" (mode 0644) and sets up the rest; a failure must name the file and the
// system's reason, keep the old content and leave no temporary file; a success leaves exactly
// the names listed.
TEST_F(FrontEnd, SavesNameTheFileAndTheReasonAndKeepLinksModesAndOtherNames)
{
    add_output(output_driver("tiff").writing(k_saved));
    struct _case {
        const char* label;
        const char* target; // relative to the case's folder
        std::function<void(const fs::path&)> prepare;
        const char* error; // null: saved
        const char* named; // the file the error names, relative to the folder
        const char* reason;
        std::vector<std::string> names; // the folder's entries afterwards
        std::function<void(const fs::path&)> check;
        unsigned long long size_limit = 0; // a full disk after this many bytes of a file
    };
    // For a row that fails, the message must begin with `error` followed by the full path of
    // `named`, and end with `reason`. The write-protected row needs a check of the file itself: a
    // rename asks for write permission on the folder only, so the mode 0444 would not stop the
    // replacement.
    const std::vector<_case> cases = {
        { "a link is written through to its file, the link stays", "link.tiff",
            [](const fs::path& f) {
                fs::create_directory(f / "sub");
                // The picture moves into "sub", so "link.tiff" is the only way to it from the
                // case's folder. The link text is relative and is resolved from the folder that
                // holds the link.
                fs::rename(f / "photo.tiff", f / "sub" / "photo.tiff");
                fs::create_symlink("sub/photo.tiff", f / "link.tiff");
            },
            nullptr, nullptr, nullptr, { "link.tiff", "sub" },
            [](const fs::path& f) {
                std::error_code ec;
                // On failure the overload with an error code returns an empty path and does not
                // throw, so the comparison fails and prints the reason.
                EXPECT_EQ(fs::read_symlink(f / "link.tiff", ec), "sub/photo.tiff") << ec.message();
                EXPECT_TRUE(nvt_test::read_file(f / "sub" / "photo.tiff") == k_saved);
                // A temporary file left in the folder of the real file, and not beside the link,
                // would be found here.
                EXPECT_EQ(listing(f / "sub"), (std::vector<std::string> { "photo.tiff" }));
            } },
        { "a link to a file not made yet makes it", "link.tiff",
            [](const fs::path& f) { fs::create_symlink("new.tiff", f / "link.tiff"); }, nullptr, nullptr, nullptr,
            { "link.tiff", "new.tiff", "photo.tiff" },
            [](const fs::path& f) {
                // The link must survive although its file did not exist when the save began.
                EXPECT_TRUE(fs::is_symlink(f / "link.tiff"));
                EXPECT_TRUE(nvt_test::read_file(f / "new.tiff") == k_saved);
            } },
        { "a private file stays private", "photo.tiff",
            [](const fs::path& f) { fs::permissions(f / "photo.tiff", fs::perms(0600)); }, nullptr, nullptr, nullptr,
            { "photo.tiff" }, [](const fs::path& f) { EXPECT_EQ(mode_of(f / "photo.tiff"), 0600u); } },
        { "a file shared with its group keeps that", "photo.tiff",
            [](const fs::path& f) { fs::permissions(f / "photo.tiff", fs::perms(0664)); }, nullptr, nullptr, nullptr,
            { "photo.tiff" }, [](const fs::path& f) { EXPECT_EQ(mode_of(f / "photo.tiff"), 0664u); } },
        // The name saved to gets the new picture; another name of the same file keeps the
        // old one, whole (a copy in a backup's hard-linked snapshot is never touched).
        { "a hard-linked file is replaced under the name saved to", "photo.tiff",
            [](const fs::path& f) { fs::create_hard_link(f / "photo.tiff", f / "snapshot.tiff"); }, nullptr, nullptr,
            nullptr, { "photo.tiff", "snapshot.tiff" },
            [](const fs::path& f) {
                EXPECT_EQ(nvt_test::read_file(f / "snapshot.tiff"), "old image");
                std::error_code ec;
                // A count of 1 shows that the saved name now belongs to a new file; writing in
                // place would have kept 2 and changed the snapshot as well.
                EXPECT_EQ(fs::hard_link_count(f / "photo.tiff", ec), 1u) << ec.message();
            } },
        { "a write-protected file is kept", "photo.tiff",
            [](const fs::path& f) { fs::permissions(f / "photo.tiff", fs::perms(0444)); },
            "Can't replace existing file ", "photo.tiff", "Permission denied", { "photo.tiff" },
            [](const fs::path& f) { EXPECT_EQ(mode_of(f / "photo.tiff"), 0444u); } },
        { "a folder is never replaced", "album", [](const fs::path& f) { fs::create_directory(f / "album"); },
            "Can't replace existing file ", "album", "not a regular file", { "album", "photo.tiff" },
            [](const fs::path& f) { EXPECT_TRUE(listing(f / "album").empty()); } },
        { "no such folder", "missing/photo.tiff", nullptr, "Can't write file ", "missing/photo.tiff",
            "No such file or directory", { "photo.tiff" }, nullptr },
        { "a file where a folder should be", "photo.tiff/x.tiff", nullptr, "Can't write file ", "photo.tiff/x.tiff",
            "Not a directory", { "photo.tiff" }, nullptr },
        { "links that loop", "a.tiff",
            [](const fs::path& f) {
                // The two links point at each other, so resolving either never ends at a file.
                // `named` is null in this row, so the test does not fix which path the message
                // gives.
                fs::create_symlink("b.tiff", f / "a.tiff");
                fs::create_symlink("a.tiff", f / "b.tiff");
            },
            "Can't write file ", nullptr, "Too many levels of symbolic links", { "a.tiff", "b.tiff", "photo.tiff" },
            nullptr },
        // The disk fills up: a file size limit fails the writes as a full disk does.
        { "the disk fills up", "photo.tiff", nullptr, "Can't write file ", "photo.tiff", "File too large",
            { "photo.tiff" }, nullptr, 100000 },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        nvt_test::temp_dir folder;
        write_file(folder / "photo.tiff", "old image");
        // Set explicitly, because the mode of a newly written file depends on the umask of whoever
        // runs the tests.
        fs::permissions(folder / "photo.tiff", fs::perms(0644));
        if (c.prepare)
            c.prepare(folder.path());
        std::string error;
        {
            // The block ends the limit before the checks below.
            std::optional<nvt_test::file_size_limit> limit;
            if (c.size_limit != 0)
                limit.emplace(c.size_limit);
            error = save_to(folder / c.target);
        }
        if (c.error == nullptr) {
            EXPECT_EQ(error, "");
            // Reading through the target follows a link, so this serves linked rows as well as
            // plain ones.
            EXPECT_TRUE(nvt_test::read_file(folder / c.target) == k_saved);
        } else {
            const std::string named = c.named ? (folder / c.named).string() : "";
            // With start position 0, rfind can match only at the very beginning, which makes this
            // a test for a prefix.
            EXPECT_EQ(error.rfind(c.error + named, 0), 0u) << error;
            // Compares the tail of the message with the reason: for "Permission denied" the last
            // 17 characters. std::min keeps the position from wrapping below zero when the message
            // is shorter than the reason.
            EXPECT_EQ(error.substr(error.size() - std::min(error.size(), std::strlen(c.reason))), c.reason) << error;
            // Holds for the failing rows with other targets too, as none of them moves or edits
            // "photo.tiff".
            EXPECT_EQ(nvt_test::read_file(folder / "photo.tiff"), "old image");
        }
        EXPECT_EQ(listing(folder.path()), c.names);
        if (c.check)
            c.check(folder.path());
    }

    // A new file is made as any program makes one: 0666 less the umask.
    nvt_test::temp_dir folder;
    // The umask belongs to the process, so it is put back straight after the save, before any
    // check. Worked through: 0666 without the bits of 027 is 0640.
    const mode_t mask = ::umask(027);
    const std::string error = save_to(folder / "new.tiff");
    ::umask(mask);
    EXPECT_EQ(error, "");
    EXPECT_EQ(mode_of(folder / "new.tiff"), 0640u);
}

// Runs `body` on a thread of its own in a private mount namespace, where the file systems it
// mounts are seen by nobody else and go away with the thread. Answers why not when the system
// does not allow it (mounting needs root's CAP_SYS_ADMIN).
std::string with_private_mounts(const std::function<void()>& body)
{
    std::string refused;
    // unshare affects only the calling thread, so the rest of the test program keeps its own view
    // of the mounts.
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            refused = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            return;
        }
        // A new namespace can still share mount events with the one it was copied from. Marking
        // the whole tree private, with MS_REC for the mounts below "/", keeps the test's file
        // systems from appearing outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refused = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        body();
    });
    // `refused` is written by the worker and may be read only after the join.
    worker.join();
    return refused;
}

// A read-only folder and a full disk, made for real with small memory file systems. As root
// the permission bits of a folder stop nothing, so a read-only mount is the only read-only
// folder root meets; without the right to mount, the permission bits stand in for it.
TEST_F(FrontEnd, SavesToAReadOnlyFolderOrAFullDiskSayWhy)
{
    add_output(output_driver("tiff").writing(k_saved));
    const fs::path place = dir_ / "mounted";
    fs::create_directory(place);
    // The refusal must leave the folder as it was: the same message text, the old content and no
    // second entry.
    const auto expect_refused = [&](const fs::path& target, const std::string& message) {
        EXPECT_EQ(save_to(target), message);
        EXPECT_EQ(nvt_test::read_file(place / "photo.tiff"), "old image");
        EXPECT_EQ(listing(place), (std::vector<std::string> { "photo.tiff" }));
    };
    const std::string refused = with_private_mounts([&] {
        // 64 KiB of room: the old file fits, the 200000-byte picture does not.
        ASSERT_EQ(::mount("tmpfs", place.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << std::strerror(errno);
        write_file(place / "photo.tiff", "old image");
        expect_refused(
            place / "photo.tiff", "Can't write file " + (place / "photo.tiff").string() + ": No space left on device");
        // A remount keeps the files, so the old picture is still there to be protected. An
        // existing file and a new one then fail with different openings but the same reason.
        ASSERT_EQ(::mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        expect_refused(place / "photo.tiff",
            "Can't replace existing file " + (place / "photo.tiff").string() + ": Read-only file system");
        expect_refused(
            place / "new.tiff", "Can't write file " + (place / "new.tiff").string() + ": Read-only file system");
    });
    // The mounted checks have run, so the substitute with permission bits is not needed.
    if (refused.empty())
        return;
    if (::geteuid() == 0)
        GTEST_SKIP() << "no file system can be mounted here (" << refused
                     << "), and as root a folder's permission bits stop no save";
    write_file(place / "photo.tiff", "old image");
    // Without write permission on the folder no file can be created in it, neither the target nor
    // a temporary one.
    fs::permissions(place, fs::perms(0555));
    expect_refused(place / "new.tiff", "Can't write file " + (place / "new.tiff").string() + ": Permission denied");
    // Writing is allowed again so that the entries can be removed with the folder.
    fs::permissions(place, fs::perms(0755));
    GTEST_SKIP() << "no file system can be mounted here (" << refused << "): the full disk was not made";
}

// Files already beside the target, under any name a save might pick for its temporary
// file, are neither written through, replaced nor removed: a user's "<file>.tmp" and a link.
TEST_F(FrontEnd, FilesBesideTheTargetAreLeftAlone)
{
    add_output(output_driver("tiff"));
    const fs::path victim = dir_ / "victim";
    write_file(victim, "keep");
    write_file(dir_ / "out.tiff.tmp", "the user's own file");
    // If a save opened "out.tmp" for writing, the link would carry the bytes into "victim"; if it
    // renamed or removed that name, the listing or the link check would show it.
    fs::create_symlink(victim, dir_ / "out.tmp");
    qel::io::write_output_file(
        *sample_image(), { { "file", (dir_ / "out.tiff").wstring() } }, qel::dummy_task_controller);
    EXPECT_EQ(nvt_test::read_file(victim), "keep");
    EXPECT_EQ(nvt_test::read_file(dir_ / "out.tiff.tmp"), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(dir_ / "out.tmp"));
    // The target must be a regular file of its own and not a link taken over from a neighbour.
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
        // Closing writes out the rest of the buffer, so the state is conclusive only afterwards.
        out.close();
        ASSERT_TRUE(out.good());
    }

    // The same file is opened once by probing and once by name; both ways must give the same
    // image.
    for (const wchar_t* format : { L"auto", L"bin" }) {
        SCOPED_TRACE(qel::utils::wide_to_utf8(format));
        qel::io::_basic_qelifstream in(dump_path);
        ASSERT_TRUE(in.is_open());
        _progress_log progress;
        const auto loaded = qel::io::load_internal_image(progress, { { "format", format } }, in);
        ASSERT_EQ(loaded->get_width(), 3);
        ASSERT_EQ(loaded->get_height(), 2);
        for (int i = 0; i < 6; ++i) {
            // Compared exactly, because the dump stores the samples without rounding them.
            EXPECT_EQ(loaded->chnb().data()[i], image->chnb().data()[i]);
            EXPECT_EQ(loaded->chne().data()[i], image->chne().data()[i]);
            EXPECT_EQ(loaded->chnf().data()[i], image->chnf().data()[i]);
        }
        EXPECT_EQ(qel::image::read_float_tag(loaded->get_meta().get("DPI")), 300.f);
        EXPECT_EQ(loaded->get_meta().external("EXIF"), image->get_meta().external("EXIF"));
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.back(), 1.f);
    }

    // No format is given; ".meta" selects the writer.
    qel::io::write_output_file(*image, { { "file", meta_path } }, qel::dummy_task_controller);
    // Writes the same meta directly, so the file is compared with the XML writer's output and not
    // with a fixed text.
    std::ostringstream expected;
    qel::image::write_meta_xml(image->get_meta(), expected);
    EXPECT_EQ(qel::io::filed_string(meta_path), expected.str());
    // Only the dump and the meta file: the save left nothing else in the folder.
    EXPECT_EQ(listing(folder).size(), 2u);
}

// Decoded bitmaps: the decoded image's extra meta goes into the working image, decoding
// reports into the first half and the conversion into the second.
struct _conversion_record {
    int calls = 0;
    std::vector<float> progress;
};
// At file scope because fake_converter has no parameter that could carry a record; the test resets
// it before loading.
_conversion_record g_conversion;

// Stands in for the real conversion: it fills the working image with 0.25 so that the caller can
// tell it ran, and reports a full range of its own from 0 to 1. The caller has to squeeze that
// range into the second half.
void fake_converter(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller& progress, const qel::_config_params& params)
{
    ++g_conversion.calls;
    EXPECT_EQ(source.kind(), qel::image::k_kind_bitmap);
    EXPECT_TRUE(params.empty());
    // A cast to a reference throws when the target is of another type, so a wrong target cannot go
    // unnoticed.
    auto& working = dynamic_cast<qel::image::_internal_image&>(target);
    for (int i = 0; i < working.chnb().size(); ++i)
        working.chnb().data()[i] = 0.25f;
    progress.set_progress(0.f);
    progress.set_progress(1.f);
}

// Counts its own destruction in the driver's log, which must therefore outlive the image.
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

// Supplies one example of each kind of meta that loading has to carry over: a plain tag, the noise
// tag, an external block and a thumbnail object.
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

    // With no parameters given, the "pic" driver is found by its signature "#?".
    std::istringstream in("#?RADIANCE");
    _progress_log progress;
    const auto loaded = qel::io::load_internal_image(progress, {}, in);
    EXPECT_EQ(loaded->get_width(), 4);
    EXPECT_EQ(loaded->get_height(), 3);
    // Index 11 is the last of the 4 * 3 = 12 samples, so the conversion covered the whole image.
    EXPECT_EQ(loaded->chnb().data()[11], 0.25f);
    EXPECT_EQ(qel::image::read_float_tag(loaded->get_meta().get("DPI")), 72.f);
    // The value of the "NVT::bnoise" tag must end up as the working image's own noise figure.
    EXPECT_EQ(loaded->get_bnoise(), -7.5f);
    EXPECT_TRUE(loaded->get_meta().count(qel::io::k_thumbnail_tag) == 1u);
    EXPECT_EQ(loaded->get_meta().external_blocks().count("EXIF"), 1u);
    EXPECT_EQ(g_conversion.calls, 1);
    // Decoding gives the first two values, 0 and 0.5. The converter's 0 becomes 0.5 and its 1
    // becomes 1, so 0.5 appears twice.
    EXPECT_EQ(progress.values, (std::vector<float> { 0.f, 0.5f, 0.5f, 1.f }));
    // Decoded image and file are both gone while `loaded` is still in use, so the working image
    // must not depend on either.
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
    // The converter's own exception type must come through. By then the bitmap has been decoded
    // and the file opened, and the counts show that each was released exactly once.
    EXPECT_THROW(qel::io::load_internal_image(qel::dummy_task_controller, {}, in), qel::_nvterror_not_implemented);
    EXPECT_EQ(log.images_destroyed, 1);
    EXPECT_EQ(log.files_destroyed, 1);
}

TEST_F(FrontEnd, WholeFileReader)
{
    write_file(dir_ / "empty.icc", "");
    EXPECT_EQ(qel::io::filed_string((dir_ / "empty.icc").wstring()), "");
    std::string bytes(3000, '\0');
    // As 7 and 256 share no factor, any 256 bytes in a row contain each byte value once. Zero
    // bytes and line ends are among them, so a reader that stops at or translates them would fail.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::wstring profile = dir_.path().wstring() + L"/Profil_\u00fc.icc";
    // The file is created through its UTF-8 name and read back through the wide one, so both must
    // lead to the same file.
    write_file(utf8_path(qel::utils::wide_to_utf8(profile)), bytes);
    EXPECT_EQ(qel::io::filed_string(profile), bytes);

    const std::wstring missing = dir_.path().wstring() + L"/missing.icc";
    try {
        qel::io::filed_string(missing);
        FAIL() << "read";
    } catch (const qel::_nvterror_runtime& e) {
        // The path in the message is the wide path converted to UTF-8.
        EXPECT_EQ(e.what(), "Can't read file '" + qel::utils::wide_to_utf8(missing) + "'");
    }
    EXPECT_THROW(qel::io::filed_string(dir_.path().wstring()), qel::_nvterror_runtime); // a folder
}

} // namespace
