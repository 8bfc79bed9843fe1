#pragma once
// Helpers of the Qoz file tests: the colour model and driver registry a test needs, working
// images to store, and byte-level access to a written file.

#include "image/internal_image.h"
#include "io/tiff_container/tiff_container.h"
#include "runtime/common_driver.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "support/color_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace qoz_test {

/// Colour model for the whole suite and an empty driver registry for each test.
class _environment : public nvt_test::working_model_suite {
protected:
    void SetUp() override { qel::common_driver::create_subdriver_pool(); }
    void TearDown() override { qel::common_driver::free_subdriver_pool(); }
};

/// A w × h working image: smooth brightness over several stops with gentle chroma.
inline std::unique_ptr<qel::image::_internal_image> make_image(int w, int h, float bnoise = -6.0f)
{
    auto img = std::make_unique<qel::image::_internal_image>(w, h, bnoise);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            img->chnb().data()[i] = -4.0f + 0.02f * static_cast<float>(x) + 0.01f * static_cast<float>(y);
            img->chne().data()[i] = 0.2f * std::sin(0.05f * static_cast<float>(x));
            img->chnf().data()[i] = 0.1f * std::cos(0.07f * static_cast<float>(y));
        }
    return img;
}

/// An "EXIF" block the EXIF writer accepts.
inline void add_exif(qel::image::_generic_image_meta& meta)
{
    auto& exif = meta.external_blocks()["EXIF"];
    exif.set("ColorSpace", qel::image::make_string_tag(L"sRGB"));
    exif.set("ExposureTime", qel::image::make_rational_tag({ 1, 250 }));
    exif.set("ISOSpeedRatings", qel::image::make_int_tag(200));
}

/// The message and detail of the _nvterror that `f` throws, "what|detail"; "no error" when none.
inline std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const qel::_nvterror& e) {
        return std::string(e.what()) + "|" + e.detail();
    } catch (const std::exception& e) {
        return std::string("std: ") + e.what();
    }
    return "no error";
}

inline std::string qoz_error(const std::string& text)
{
    return "Corrupted or unsupported Qoz file|Qoz input: " + text;
}

/// Big-endian 16 and 32-bit access to the bytes of a file.
inline std::uint32_t get_u32(const std::string& s, std::size_t at)
{
    return (std::uint32_t { static_cast<unsigned char>(s[at]) } << 24)
        | (std::uint32_t { static_cast<unsigned char>(s[at + 1]) } << 16)
        | (std::uint32_t { static_cast<unsigned char>(s[at + 2]) } << 8) | static_cast<unsigned char>(s[at + 3]);
}
inline std::uint16_t get_u16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>(
        (std::uint32_t { static_cast<unsigned char>(s[at]) } << 8) | static_cast<unsigned char>(s[at + 1]));
}
inline void put_u32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
}
inline void put_u16(std::string& s, std::size_t at, std::uint16_t v)
{
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v & 0xFF);
}

/// Position of the 12-byte entry of `tag` in the big-endian IFD at `ifd`.
inline std::size_t entry_of(const std::string& s, std::size_t ifd, std::uint16_t tag)
{
    const std::uint16_t n = get_u16(s, ifd);
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::size_t at = ifd + 2 + 12u * i;
        if (get_u16(s, at) == tag)
            return at;
    }
    ADD_FAILURE() << "tag " << tag << " not found";
    return 0;
}

/// Position of the IFD after the one at `ifd` (its next-IFD field's value).
inline std::size_t next_ifd(const std::string& s, std::size_t ifd)
{
    return get_u32(s, ifd + 2 + 12u * get_u16(s, ifd));
}

/// Positions of IFD0, and of the header, background and first tile IFDs of a file.
struct _layout {
    std::size_t ifd0, header, background;
};
inline _layout layout_of(const std::string& s)
{
    _layout l {};
    l.ifd0 = get_u32(s, 4);
    l.header = get_u32(s, entry_of(s, l.ifd0, 32790) + 8);
    l.background = next_ifd(s, l.header);
    return l;
}

} // namespace qoz_test
