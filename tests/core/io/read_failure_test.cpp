// A disk that fails part-way through a good file is named as such: every reader tells a read that
// failed with the system's error as "Cannot read <file>: <reason>", and a file that really ends
// at the same byte keeps the reader's own words (truncated, damaged, cut short).
//
// The failing disk is tests/support/read_failure_shim.cpp, linked into this program in front of the
// C library: read(), pread() and fread() of the file it is told fail with EIO from a given offset.

#include "core/qoz/qoz_file_support.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include "io/file_streams.h"
#include "io/front_end.h"
#include "io/read_failure.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern "C" unsigned long nvt_refused_reads();

namespace {

class ReadFailure : public nvt_test::core_suite { };

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

/// What loading the whole picture from the file gives: "loaded" or the error, "what|detail".
std::string loaded(const std::filesystem::path& file)
{
    qel::io::_basic_qelifstream in(file.wstring());
    qel::_config_params params;
    params.set_wstring("file", file.wstring());
    const std::string error
        = qoz_test::error_of([&] { qel::io::load_internal_image(qel::dummy_task_controller, params, in); });
    return error == "no error" ? "loaded" : error;
}

/// A Qoz file of a 120 × 90 picture, as the writer makes it.
std::string qoz_file()
{
    auto image = qoz_test::make_image(120, 90);
    std::ostringstream out(std::ios::binary);
    qel::io::write_output(*image, out, { { "format", L"qoz" } }, qel::dummy_task_controller);
    return out.str();
}

struct _format {
    const char* name; ///< the file's name in the test folder: its extension is the usual one
    std::string bytes;
    std::string whole = "loaded"; ///< what the file gives on a sound disk
};

TEST_F(ReadFailure, IsToldWithTheSystemsReasonByEveryReader)
{
    const std::vector<_format> formats = {
        { "photo.jpg", nvt_test::read_file(nvt_test::data_file("jpeg/Reagan.jpg")) },
        { "scan.tif", nvt_test::read_file(nvt_test::data_file("tiff/cmyk8_profile.tif")) },
        { "studio.exr", nvt_test::read_file(nvt_test::data_file("hdr/real-studio.exr")) },
        { "landscape.hdr", nvt_test::read_file(nvt_test::data_file("hdr/rgb-landscape.hdr")) },
        { "picture.bmp", nvt_test::read_file(nvt_test::data_file("bmp/im_rgb32.bmp")) },
        // Camera files of metadata only: they are read (directories, maker notes) up to where the
        // picture data would begin.
        { "camera.dng", nvt_test::read_file(nvt_test::data_file("raw/metadata-stubs/DNG.dng")),
            "RAW file error: the file holds no image data|" },
        { "camera.nef", nvt_test::read_file(nvt_test::data_file("raw/metadata-stubs/Nikon.nef")),
            "RAW file error: image data are truncated or damaged|" },
        { "picture.qoz", qoz_file() },
    };
    const nvt_test::temp_dir folder;
    const std::filesystem::path dir = std::filesystem::canonical(folder.path());
    for (const _format& format : formats) {
        const std::filesystem::path whole = dir / format.name;
        write_bytes(whole, format.bytes);
        ASSERT_EQ(loaded(whole), format.whole) << format.name;
        // At the first byte, in the header, and in the middle of the data.
        for (const std::size_t at : { std::size_t { 0 }, std::size_t { 20 }, format.bytes.size() / 2 }) {
            SCOPED_TRACE(std::string(format.name) + " failing from byte " + std::to_string(at));
            std::string outcome;
            const unsigned long refused = nvt_refused_reads();
            {
                const nvt_test::scoped_env path("NVT_FAIL_READ_PATH", whole.c_str());
                const nvt_test::scoped_env after("NVT_FAIL_READ_AFTER", std::to_string(at).c_str());
                outcome = loaded(whole);
            }
            ASSERT_GT(nvt_refused_reads(), refused) << "the reader read past the failing byte";
            EXPECT_EQ(outcome, "Cannot read " + whole.string() + ": Input/output error|");

            // The same bytes in a file that ends there are no failed read.
            const std::filesystem::path cut = dir / ("cut-" + std::string(format.name));
            write_bytes(cut, format.bytes.substr(0, at));
            EXPECT_EQ(loaded(cut).rfind("Cannot read", 0), std::string::npos) << loaded(cut);
        }
    }
}

// A camera file cut short is told in the reader's own words, never with the "Input/output error"
// that a failing disk gets; the disk failing at the same byte of the whole file is. The cut points
// follow the file's TIFF structure (tiffdump): directory 0 at 8, the mosaic's directory at 119216,
// the preview's data at 363364-516051, the mosaic's 204 tiles from 516052 to the end.
TEST_F(ReadFailure, ACutCameraFileIsToldAsCutShortAndAFailingDiskAsSuch)
{
    const std::string dng = nvt_test::read_file(nvt_test::data_file("raw/nikon-d5000-bracket/sample3.dng"));
    ASSERT_EQ(dng.size(), 8401446u);
    const nvt_test::temp_dir folder;
    const std::filesystem::path dir = std::filesystem::canonical(folder.path());
    const std::filesystem::path whole = dir / "bracket.dng";
    write_bytes(whole, dng);
    const struct {
        const char* where;
        std::size_t at;
        bool in_data; ///< the cut leaves the directories whole: the picture data end early
    } cuts[] = {
        { "in the header", 20, false },
        { "in the mosaic's directory", 119300, false },
        { "in the preview", 400000, true },
        { "in the first tiles", 600000, true },
        { "half way", dng.size() / 2, true },
        // The last tile's last byte: within what its decoder reads ahead past the end of any
        // file, so the file may open; what it must not be told is a failing disk.
        { "the last byte", dng.size() - 1, false },
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string(cut.where) + ", byte " + std::to_string(cut.at));
        const std::filesystem::path short_file = dir / "cut.dng";
        write_bytes(short_file, dng.substr(0, cut.at));
        const std::string told = loaded(short_file);
        EXPECT_EQ(told.find("Input/output error"), std::string::npos) << told;
        EXPECT_EQ(told.rfind("Cannot read", 0), std::string::npos) << told;
        if (cut.in_data)
            EXPECT_NE(told.find("truncated or damaged"), std::string::npos) << told;

        std::string outcome;
        const unsigned long refused = nvt_refused_reads();
        {
            const nvt_test::scoped_env path("NVT_FAIL_READ_PATH", whole.c_str());
            const nvt_test::scoped_env after("NVT_FAIL_READ_AFTER", std::to_string(cut.at).c_str());
            outcome = loaded(whole);
        }
        ASSERT_GT(nvt_refused_reads(), refused) << "the reader read past the failing byte";
        EXPECT_EQ(outcome, "Cannot read " + whole.string() + ": Input/output error|");
    }
}

// The failure a reader raises for a failed read carries the system's error code, so that nobody
// need read it out of the message; any other failure carries none.
TEST_F(ReadFailure, TheFailureCarriesTheSystemsErrorCode)
{
    const nvt_test::temp_dir folder;
    const std::filesystem::path file = std::filesystem::canonical(folder.path()) / "photo.jpg";
    write_bytes(file, nvt_test::read_file(nvt_test::data_file("jpeg/Reagan.jpg")));
    qel::_config_params params;
    params.set_wstring("file", file.wstring());
    const auto failure = [&] {
        try {
            qel::io::_basic_qelifstream in(file.wstring());
            qel::io::load_internal_image(qel::dummy_task_controller, params, in);
        } catch (const std::exception& error) {
            return qel::io::read_failure_of(error);
        }
        ADD_FAILURE() << "loaded";
        return std::error_code();
    };
    {
        const nvt_test::scoped_env path("NVT_FAIL_READ_PATH", file.c_str());
        const nvt_test::scoped_env after("NVT_FAIL_READ_AFTER", "1000");
        EXPECT_EQ(failure(), std::errc::io_error);
    }
    write_bytes(file, "not a picture at all\n");
    EXPECT_FALSE(failure());
}

// Reading stops at the first failure: the stream reads nothing more and seeks nowhere, so that no
// reader goes on past a hole in its data, and the reason stays for whoever asks.
TEST_F(ReadFailure, TheFileStreamKeepsTheFirstFailure)
{
    const nvt_test::temp_dir folder;
    const std::filesystem::path file = std::filesystem::canonical(folder.path()) / "data.bin";
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    write_bytes(file, bytes);

    {
        const nvt_test::scoped_env path("NVT_FAIL_READ_PATH", file.c_str());
        const nvt_test::scoped_env after("NVT_FAIL_READ_AFTER", "100000");
        qel::io::_basic_qelifstream in(file.wstring());
        ASSERT_TRUE(in.is_open());
        std::string got(150000, '\0');
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        EXPECT_TRUE(in.bad());
        EXPECT_EQ(qel::io::read_failure(in), std::errc::io_error);
        // What came before the failing byte is the file's.
        EXPECT_TRUE(got.substr(0, 64000) == bytes.substr(0, 64000));
        in.clear();
        in.seekg(10);
        EXPECT_TRUE(in.fail()) << "no seek after a failure";
        in.clear();
        EXPECT_EQ(in.get(), std::char_traits<char>::eof());
        EXPECT_EQ(qel::io::read_failure(in), std::errc::io_error);
    }

    // Without a failure, reading and seeking go as in any file stream: back within the buffer,
    // far ahead, in small and large reads.
    qel::io::_basic_qelifstream good(file.wstring());
    std::string head(1000, '\0');
    good.read(head.data(), 1000);
    good.seekg(-500, std::ios::cur);
    EXPECT_EQ(good.tellg(), 500);
    EXPECT_EQ(good.get(), static_cast<unsigned char>(bytes[500]));
    good.seekg(150000);
    std::string tail(50000, '\0');
    good.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_FALSE(good.fail());
    EXPECT_TRUE(tail == bytes.substr(150000));
    EXPECT_EQ(good.get(), std::char_traits<char>::eof());
    good.clear();
    good.seekg(-70000, std::ios::end);
    std::string large(70000, '\0');
    good.read(large.data(), static_cast<std::streamsize>(large.size()));
    EXPECT_EQ(good.gcount(), 70000);
    EXPECT_TRUE(large == bytes.substr(130000));
    EXPECT_FALSE(qel::io::read_failure(good));
}

} // namespace
