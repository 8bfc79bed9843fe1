#pragma once
// Helpers of the EXIF tests: the APP1 payload of a JPEG, TIFF structures with an EXIF IFD
// built through the container's own writer, and an image meta that only carries blocks.

#include "io/byteorder.h"
#include "io/exif/exif_reader.h"
#include "io/tiff_container/tiff_container.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace exif_test {

using namespace qel::io::tiff;

/// The TIFF structure of the first "Exif" APP1 segment of a JPEG (the bytes after the
/// 6-byte "Exif\0\0" header), found by walking the markers up to the first scan.
inline std::string exif_payload(const std::string& jpeg)
{
    if (jpeg.size() < 2 || jpeg.compare(0, 2, "\xFF\xD8") != 0)
        throw std::runtime_error("not a JPEG");
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length
            = std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size())
            break;
        if (marker == 0xE1 && length >= 8 && jpeg.compare(at + 4, 6, std::string("Exif\0\0", 6)) == 0)
            return jpeg.substr(at + 10, length - 8);
        at += 2 + length;
    }
    throw std::runtime_error("no Exif APP1 segment");
}

inline std::string fixture_payload(const std::string& name)
{
    return exif_payload(nvt_test::read_file(nvt_test::data_file("exif/" + name)));
}

/// A TIFF structure opened from bytes; owns the stream the container reads.
struct _opened {
    explicit _opened(const std::string& bytes)
        : in(bytes)
        , file(in)
    {
    }
    const _ifd& ifd0() const { return file.ifds()[0]; }
    std::istringstream in;
    _tifffile file;
};

/// The "EXIF" block of a TIFF structure's IFD0.
inline qel::image::_meta_collection read_block(const std::string& tiff, bool compressed = true)
{
    _opened opened(tiff);
    return qel::io::exif::_reader::read(opened.ifd0(), opened.file.reader(), compressed);
}

// --- tags built in memory ----------------------------------------------------------------

inline std::unique_ptr<_tagbase> uint_tag(std::uint32_t id, std::uint32_t type, std::vector<std::uint32_t> values)
{
    auto tag = std::make_unique<_tag_uint>(id, type);
    tag->get_unsigned() = std::move(values);
    return tag;
}
inline std::unique_ptr<_tagbase> short_tag(std::uint32_t id, std::vector<std::uint32_t> values)
{
    return uint_tag(id, k_type_short, std::move(values));
}
inline std::unique_ptr<_tagbase> ascii_tag(std::uint32_t id, std::vector<std::string> strings)
{
    auto tag = std::make_unique<_tag_string>(id, k_type_ascii);
    tag->get_string() = std::move(strings);
    return tag;
}
inline std::unique_ptr<_tagbase> undefined_tag(std::uint32_t id, const std::string& bytes)
{
    auto tag = std::make_unique<_tag_undefined>(id, k_type_undefined);
    tag->get_undefined() = bytes;
    return tag;
}
/// A RATIONAL value is given as its two stored words; an SRATIONAL one as sign and magnitudes.
inline std::unique_ptr<_tagbase> rational_tag(std::uint32_t id, std::uint32_t type, _rational value)
{
    auto tag = std::make_unique<_tag_rational>(id, type);
    tag->get_rational().push_back(value);
    return tag;
}

using tag_list = std::vector<std::unique_ptr<_tagbase>>;

template <class... T> tag_list tags(T&&... t)
{
    tag_list list;
    (list.push_back(std::forward<T>(t)), ...);
    return list;
}

/// Writes `ifd0` as the only IFD of a TIFF structure in the given byte order.
inline std::string write_tiff(std::unique_ptr<_ifd> ifd0, bool big_endian)
{
    std::stringstream out;
    _wtifffile file;
    file.ifds().push_back(std::move(ifd0));
    qel::io::basic_types::_writer writer(out, big_endian);
    file.write(writer);
    return out.str();
}

/// A TIFF structure whose IFD0 holds `ifd0_tags` and tag 34665 pointing at an EXIF IFD
/// holding `exif_tags`, written by the container in the given byte order.
inline std::string exif_tiff(tag_list exif_tags, bool big_endian, tag_list ifd0_tags = {})
{
    auto ifd0 = std::make_unique<_ifd>();
    for (auto& tag : ifd0_tags)
        ifd0->add_tag(std::move(tag));
    auto exif = std::make_unique<_ifd>();
    for (auto& tag : exif_tags)
        exif->add_tag(std::move(tag));
    auto chain = std::make_unique<_ifdlist>();
    chain->push_back(std::move(exif));
    auto& link = static_cast<_tag_uint&>(ifd0->add_tag(uint_tag(qel::io::exif::k_tag_exif_ifd, k_type_long, { 0 })));
    auto pseudo = std::make_unique<_tag_ifds>(link);
    pseudo->get_ifdlist().push_back(std::move(chain));
    ifd0->add_tag(std::move(pseudo));
    return write_tiff(std::move(ifd0), big_endian);
}

/// An image meta that carries metadata blocks only; its size is 0 x 0, so the EXIF writer
/// takes the image sizes from the block.
class _block_meta : public qel::image::_generic_image_meta {
public:
    _block_meta()
        : _generic_image_meta(0, 0)
    {
    }
    const qel::color::_colorspace& get_colorspace() const override
    {
        throw std::logic_error("no colour space in a metadata-only meta");
    }
};

/// The meta value text of a key, or "<absent>".
inline std::string value_of(const qel::image::_meta_collection& block, const std::string& key)
{
    const auto it = block.find(key);
    return it == block.end() ? "<absent>" : it->second.value();
}

inline std::string text_of(const qel::image::_meta_collection& block, const std::string& key)
{
    const auto it = block.find(key);
    if (it == block.end())
        return "<absent>";
    EXPECT_EQ(it->second.type(), qel::image::k_meta_type_string) << key;
    return it->second.value();
}

template <class F> std::string error_of(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "no error";
}

} // namespace exif_test
