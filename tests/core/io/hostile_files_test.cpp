// Small files whose headers claim far more than they hold: each is refused with its one
// clear error, and refusing it costs little memory whatever its header asks for.
// tools/make_hostile_inputs.py writes the files of tests/data/bad/.

#include "color/conv_map.h"
#include "color/locus.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "qoz/qoz_drivers.h"
#include "runtime/nvterror.h"

#include "core/io/io_test_support.h"
#include "core/io/memory_budget.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// What refusing a file may cost above the file itself: decoder state, tables, a first
// band of rows, never the picture its header announces.
constexpr std::int64_t k_budget = std::int64_t { 64 } << 20;

struct _case {
    const char* file;
    const char* error; ///< the start of "message|detail"
    const wchar_t* format = L"auto"; ///< the driver asked for
};

class HostileFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
    }
    static void TearDownTestSuite()
    {
        qel::color::finalize_conversions();
        qel::utils::locus::finalize();
    }
    void SetUp() override { qel::io::register_drivers(qel::io::register_qoz_drivers); }
    io_test::_registry_scope registry_;
};

TEST_F(HostileFiles, AreRefusedWithTheirErrorWithinAMemoryBudget)
{
    const _case cases[] = {
        { "bad/exr_string_attribute_2gib.exr",
            "OpenEXR input: attribute 'comments' claims 2147483392 bytes, more than the file holds" },
        { "hdr/bad/comp_bad_pos_bounds_piz.exr",
            "OpenEXR input: attribute 'channels' claims 808464432 bytes, more than the file holds" },
        // Found by fuzzing: a channel list running past its declared size made the library read the
        // rest of the header out of step and allocate 1.7 GB for an attribute.
        { "bad/exr_channels_past_declared_size.exr",
            "OpenEXR input: attribute 'channels' does not fill its declared size" },
        // Found by fuzzing: a data window whose pixel count times the pixel size overflowed the check.
        { "bad/exr_data_window_product_overflows.exr", "OpenEXR input: unsupported data window" },
        // As a fuzzer found: one line of 4194304 pixels, for which the library made its 1 GiB
        // buffers for a chunk of 32 such lines before reading the file's 16 bytes of data.
        { "bad/exr_wide_scan_line_window.exr", "OpenEXR input: the file is too short for an image of 4194304 x 1" },
        { "bad/jpeg_claims_11585x11585.jpg", "Corrupted JPEG: the file is too short for an image of 11585 x 11585" },
        { "bad/radiance_header_claims_2gib.hdr", "RADIANCE HDR input: Insufficient data in Radiance stream" },
        { "bad/qoz_claims_8192x8192.qoz",
            "Corrupted or unsupported Qoz file|Qoz input: the file is too short for an image of 8192 x 8192", L"qoz" },
        { "bad/qoz_claims_30000x30000.qoz",
            "Corrupted or unsupported Qoz file|Qoz input: Corrupted Qoz file (bad image size)", L"qoz" },
        { "raw/metadata-stubs/DNG.dng", "RAW file error: the file holds no image data" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = nvt_test::read_file(nvt_test::data_file(c.file));
        std::istringstream in(bytes, std::ios::binary);
        io_test::memory_budget budget;
        try {
            qel::io::load_internal_image(qel::dummy_task_controller, { { "format", c.format } }, in);
            ADD_FAILURE() << "opened";
        } catch (const qel::_nvterror_runtime& e) {
            // The message, and the detail where the driver gives one.
            const std::string text = std::string(e.what()) + "|" + e.detail();
            EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
        }
        EXPECT_LE(budget.peak(), k_budget + static_cast<std::int64_t>(bytes.size()));
    }
}

} // namespace
