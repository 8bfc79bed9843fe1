#pragma once
// Helpers of the JPEG driver tests: fixtures, the djpeg reference decoder, JPEG marker
// surgery and a plain stand-in for the colour converter.

#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/jpeg/jpeg_input.h"
#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace jpeg_test {

inline std::string fixture(const std::string& relative)
{
    return nvt_test::read_file(nvt_test::data_file(relative));
}

/// Decoded pixels: width × height × channels bytes, rows from the top.
struct _pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> samples;

    const unsigned char* at(int x, int y) const
    {
        return samples.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    friend bool operator==(const _pixels&, const _pixels&) = default;
};

inline std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

/// Whether the outside program is installed. ./dev installs every one the tests use, so a
/// missing one fails the calling test (the checks that need it are then left out).
inline bool have_tool(const std::string& name)
{
    const bool installed = !run("command -v " + name + " 2>/dev/null").empty();
    if (!installed)
        ADD_FAILURE() << name << " is not installed (./dev installs it)";
    return installed;
}

/// What djpeg (libjpeg-turbo-progs) decodes from the bytes: PPM or PGM. Throws when
/// djpeg fails.
inline _pixels djpeg(const std::string& jpeg)
{
    nvt_test::temp_dir dir;
    const auto path = dir / "in.jpg";
    std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    const std::string pnm = run("djpeg -pnm '" + path.string() + "' 2>/dev/null");
    std::istringstream in(pnm);
    std::string magic;
    int maxval = 0;
    _pixels result;
    in >> magic >> result.width >> result.height >> maxval;
    in.get();
    if ((magic != "P6" && magic != "P5") || maxval != 255)
        throw std::runtime_error("djpeg gave no PNM");
    result.channels = magic == "P6" ? 3 : 1;
    result.samples.resize(static_cast<std::size_t>(result.width) * result.height * result.channels);
    in.read(reinterpret_cast<char*>(result.samples.data()), static_cast<std::streamsize>(result.samples.size()));
    return result;
}

inline _pixels pixels_of(const qel::image::_bitmap_image_uint8& bitmap)
{
    _pixels result;
    result.width = bitmap.get_width();
    result.height = bitmap.get_height();
    result.channels = bitmap.channels();
    result.samples.assign(bitmap.data(), bitmap.data() + bitmap.samples().count());
    return result;
}

/// Opens the bytes with our reader and decodes them (options applied first).
inline _pixels decode(const std::string& jpeg, const qel::_config_params& options = {})
{
    std::istringstream in(jpeg);
    qel::io::jpeg_input::_input_jpeg_file file(in);
    file.apply_options(options);
    const auto image = file.open_image(qel::dummy_task_controller);
    return pixels_of(dynamic_cast<const qel::image::_bitmap_image_uint8&>(*image));
}

/// One marker segment of a JPEG: code (0xE0 to 0xEF for APPn, ...) and data.
struct _segment {
    int code;
    std::string data;
};

/// The marker segments before the first scan.
inline std::vector<_segment> segments(const std::string& jpeg)
{
    std::vector<_segment> result;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const int code = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length
            = std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        if (code == 0xDA || at + 2 + length > jpeg.size())
            break;
        result.push_back({ code, jpeg.substr(at + 4, length - 2) });
        at += 2 + length;
    }
    return result;
}

/// The JPEG with marker segments inserted right after SOI.
inline std::string with_segments(const std::string& jpeg, const std::vector<_segment>& added)
{
    std::string result = jpeg.substr(0, 2);
    for (const _segment& segment : added) {
        const std::size_t length = segment.data.size() + 2;
        result += '\xFF';
        result += static_cast<char>(segment.code);
        result += static_cast<char>(length >> 8);
        result += static_cast<char>(length & 0xFF);
        result += segment.data;
    }
    return result + jpeg.substr(2);
}

/// An ICC APP2 segment: chunk `sequence` of `count`.
inline _segment icc_chunk(int sequence, int count, const std::string& bytes)
{
    std::string data("ICC_PROFILE\0", 12);
    data += static_cast<char>(sequence);
    data += static_cast<char>(count);
    return { 0xE2, data + bytes };
}

/// A stand-in for the colour converter: bitmap samples / 255 become the planes b, e, f of
/// the working image and back (one channel feeds or takes b alone; a fourth channel
/// gets 0), and a bitmap's colour space is recorded as "External Colorspace" like the
/// real converter does.
inline void plain_converter(const qel::image::_generic_image& source, qel::image::_generic_image& target,
    qel::_task_controller& progress, const qel::_config_params&)
{
    progress.set_progress(0.f);
    if (const auto* bitmap = dynamic_cast<const qel::image::_bitmap_image_uint8*>(&source)) {
        auto& working = dynamic_cast<qel::image::_internal_image&>(target);
        const int n = bitmap->get_width() * bitmap->get_height();
        const int c = bitmap->channels();
        for (int i = 0; i < n; ++i) {
            const unsigned char* p = bitmap->data() + static_cast<std::size_t>(i) * c;
            working.chnb().data()[i] = p[0] / 255.f;
            working.chne().data()[i] = (c >= 3 ? p[1] : p[0]) / 255.f;
            working.chnf().data()[i] = (c >= 3 ? p[2] : p[0]) / 255.f;
        }
        working.get_meta().external_blocks()["External Colorspace"] = bitmap->get_meta().get_colorspace().get_meta();
    } else {
        const auto& working = dynamic_cast<const qel::image::_internal_image&>(source);
        auto& out = dynamic_cast<qel::image::_bitmap_image_uint8&>(target);
        const int n = out.get_width() * out.get_height();
        const int c = out.channels();
        auto byte = [](float v) {
            const float scaled = v * 255.f + 0.5f;
            return static_cast<unsigned char>(scaled < 0.f ? 0.f : scaled > 255.f ? 255.f : scaled);
        };
        for (int i = 0; i < n; ++i) {
            unsigned char* p = out.data() + static_cast<std::size_t>(i) * c;
            const float values[4]
                = { working.chnb().data()[i], working.chne().data()[i], working.chnf().data()[i], 0.f };
            for (int k = 0; k < c; ++k)
                p[k] = byte(values[k < 4 ? k : 3]);
        }
    }
    progress.set_progress(1.f);
}

} // namespace jpeg_test
