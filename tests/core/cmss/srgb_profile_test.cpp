// Which embedded profiles may be called sRGB: the sRGB profiles of three makers (a
// parametric curve and two tables) are; profiles with other colorants, sRGB's colorants
// under another tone curve, grey, CMYK and LUT-based profiles and bytes that are no
// profile are not.

#include "cmss/srgb_profile.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(SrgbProfile, OnlySrgbColorantsWithTheSrgbCurveCount)
{
    // Descriptions and colorants as `exiftool -ProfileDescription -RedMatrixColumn` lists them.
    const std::pair<const char*, bool> cases[] = {
        { "argyll-sRGB.icm", true }, // "sRGB IEC61966-2.1", 1024-entry curves
        { "colord-sRGB.icc", true }, // "sRGB", parametric curves
        { "free-sRGB.icc", true }, // "sRGB", 1024-entry curves
        { "colord-Rec709.icc", false }, // sRGB's colorants, the Rec. 709 curve
        { "colord-AdobeRGB1998.icc", false },
        { "colord-ProPhotoRGB.icc", false },
        { "colord-WideGamutRGB.icc", false },
        { "colord-SwappedRedAndGreen.icc", false },
        { "free-Gray.icc", false },
        { "gen-cmyk_v4_xyz.icc", false },
        { "elle-Lab-D50-Identity-V4.icc", false },
    };
    for (const auto& [name, srgb] : cases)
        EXPECT_EQ(
            qel::cmss::is_srgb_profile(nvt_test::read_file(nvt_test::data_file(std::string("icc/") + name))), srgb)
            << name;
}

TEST(SrgbProfile, BytesThatAreNoProfileAreNotSrgb)
{
    const std::string srgb = nvt_test::read_file(nvt_test::data_file("icc/colord-sRGB.icc"));
    EXPECT_FALSE(qel::cmss::is_srgb_profile(""));
    EXPECT_FALSE(qel::cmss::is_srgb_profile(srgb.substr(0, 200)));
    EXPECT_FALSE(qel::cmss::is_srgb_profile(std::string(600, 'x')));
}

} // namespace
