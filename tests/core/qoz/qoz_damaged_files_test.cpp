// Damaged Qoz files. A Qoz file is a TIFF whose first image is its 8-bit preview, so any
// TIFF reader can show something of it; a damaged one must still never open as that
// preview, or a user who saves over it loses the HDR picture. The file is the Qoz
// reader's when its content says Qoz (tag 32790 in IFD0) or it is a TIFF whose name ends in
// ".qoz": it is then refused with that reader's reason, or opens as Qoz and is refused when
// its data turn out damaged. A ".qoz" name never keeps a file of another format from opening,
// and no other name keeps a Qoz file from opening as Qoz. A file cut short (an interrupted copy)
// is told from one damaged otherwise.
//
// tests/data/bad/qoz_*.qoz are written by tools/make_bad_qoz.py from a Qoz file of ours.

#include "qoz_file_support.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include "io/front_end.h"
#include "qoz/qoz_cut_short.h"
#include "qoz/qoz_drivers.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace qoz_test;

class DamagedQoz : public nvt_test::core_suite { };

/// "opened as <format>" when a driver opened the stream, else its error.
std::string opened_as(const std::string& bytes, const qel::_config_params& params)
{
    std::istringstream in(bytes, std::ios::binary);
    std::string format;
    const std::string error = error_of([&] { format = qel::io::open_input(params, in)->format_name(); });
    return error == "no error" ? "opened as " + format : error;
}

bool opened_as_another_format(const std::string& outcome)
{
    return outcome.rfind("opened as ", 0) == 0 && outcome != "opened as qoz";
}

/// A Qoz file of a 120 × 90 picture with EXIF data, as the writer makes it: a preview, the EXIF
/// directory and pyramid tiles.
std::string qoz_with_exif()
{
    auto image = make_image(120, 90);
    add_exif(image->get_meta());
    std::ostringstream out(std::ios::binary);
    qel::io::write_output(*image, out, { { "format", L"qoz" } }, qel::dummy_task_controller);
    return out.str();
}

/// What loading the whole picture gives: "loaded" or the error, "what|detail".
std::string loaded(const std::string& bytes, const qel::_config_params& params)
{
    std::istringstream in(bytes, std::ios::binary);
    const std::string error = error_of([&] { qel::io::load_internal_image(qel::dummy_task_controller, params, in); });
    return error == "no error" ? "loaded" : error;
}

TEST_F(DamagedQoz, BadFilesAreRefusedWithTheirOneError)
{
    struct _case {
        const char* file;
        std::string error;
        bool content_says_qoz; ///< false: only the name says what the file is
    };
    const std::vector<_case> cases = {
        // The pointer to the private chain claims 127 values: read from where they would then
        // lie, the first is no offset within the file.
        { "bad/qoz_ifd_offset_count_127.qoz", "Malformed TIFF file (IFD offset 393472 out of range)|", true },
        { "bad/qoz_ifd_offset_tag_renamed.qoz", qoz_error("Corrupted Qoz file (IFDOffset tag not found)"), false },
        { "bad/qoz_private_chain_header_only.qoz", qoz_error("Corrupted Qoz file (private IFD chain too short)"),
            true },
        { "bad/qoz_format_version_0101.qoz", qoz_error("Unsupported Qoz file format version"), true },
        { "bad/qoz_preview_byte_count_short.qoz", qoz_error("Qoz thumbnail is corrupted"), true },
        // Full length, one byte of a pointer damaged: the values it points to lie past the end.
        { "bad/qoz_preview_bits_offset_damaged.qoz", "Malformed TIFF file (values of tag 258 lie outside the file)|",
            true },
        // The tags are whole: the file opens, and the damage shows when the data are read.
        { "bad/qoz_miniature_checksum_mismatch.qoz", qoz_error("Corrupted Qoz file (checksum mismatch)"), true },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = nvt_test::read_file(nvt_test::data_file(c.file));
        EXPECT_EQ(loaded(bytes, { { "file", L"/photos/Sunset.QOZ" } }), c.error);
        if (c.content_says_qoz) {
            // Whatever its name: a damaged Qoz file never opens as its 8-bit preview.
            EXPECT_EQ(loaded(bytes, {}), c.error);
            EXPECT_EQ(loaded(bytes, { { "file", L"/photos/Sunset.tif" } }), c.error);
        }
    }
}

// The content chooses the reader: a good JPEG, OpenEXR, Radiance or BMP file named ".qoz" opens as
// what it is, and a Qoz file named ".tif" as the HDR picture it is. Only a TIFF is kept from every
// reader but the Qoz one by the name ".qoz", since a Qoz file that lost its Qoz part cannot be
// told from it; a camera RAW file is a TIFF too (DNG, NEF), and named so it is refused.
TEST_F(DamagedQoz, TheNameQozKeepsOnlyATiffFromOtherReaders)
{
    const std::string qoz = [] {
        std::ostringstream out(std::ios::binary);
        qel::io::write_output(*make_image(24, 16), out, { { "format", L"qoz" } }, qel::dummy_task_controller);
        return out.str();
    }();
    const std::string no_qoz_part = qoz_error("Corrupted Qoz file (IFDOffset tag not found)");
    struct _case {
        const char* label;
        std::string bytes;
        std::string named_qoz; ///< open_input's outcome for the name "photo.qoz"
        std::string by_content; ///< for the name "photo" (no extension)
        std::string named_tif; ///< for the name "photo.tif"
    };
    const auto fixture = [](const char* file) { return nvt_test::read_file(nvt_test::data_file(file)); };
    const std::string unknown = "Input file is of unknown format|";
    const std::vector<_case> cases = {
        { "JPEG", fixture("jpeg/rgb_q90.jpg"), "opened as jpeg", "opened as jpeg", "opened as jpeg" },
        { "progressive JPEG", fixture("jpeg/rgb_progressive.jpg"), "opened as jpeg", "opened as jpeg",
            "opened as jpeg" },
        { "OpenEXR", fixture("hdr/exr_luminance.exr"), "opened as exr", "opened as exr", "opened as exr" },
        { "Radiance", fixture("hdr/rgb.hdr"), "opened as pic", "opened as pic", "opened as pic" },
        { "BMP", fixture("bmp/im_rgb24.bmp"), "opened as bmp", "opened as bmp", "opened as bmp" },
        { "Qoz", qoz, "opened as qoz", "opened as qoz", "opened as qoz" },
        { "little-endian TIFF", fixture("tiff/rgb8_le.tif"), no_qoz_part, "opened as tiff", "opened as tiff" },
        { "big-endian TIFF", fixture("tiff/rgb8_be.tif"), no_qoz_part, "opened as tiff", "opened as tiff" },
        { "camera RAW, DNG", fixture("raw/metadata-stubs/DNG.dng"), no_qoz_part, "opened as raw", "opened as raw" },
        { "camera RAW, NEF", fixture("raw/metadata-stubs/Nikon.nef"), no_qoz_part, "opened as raw", "opened as raw" },
        { "Qoz that lost its pointer to the Qoz part", fixture("bad/qoz_ifd_offset_tag_renamed.qoz"), no_qoz_part,
            "opened as tiff", "opened as tiff" },
        { "text", "a shopping list\n", unknown, unknown, unknown },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const wchar_t* name : { L"/photos/photo.qoz", L"/photos/photo.QOZ" })
            EXPECT_EQ(opened_as(c.bytes, { { "file", name } }), c.named_qoz);
        EXPECT_EQ(opened_as(c.bytes, { { "file", L"/photos/photo" } }), c.by_content);
        EXPECT_EQ(opened_as(c.bytes, { { "file", L"/photos/photo.tif" } }), c.named_tif);
        // The driver open_input would take, asked without opening the file.
        std::istringstream in(c.bytes, std::ios::binary);
        const std::string chosen = qel::io::input_driver_for({ { "file", L"/photos/photo.qoz" } }, in);
        const std::string expected = c.named_qoz.rfind("opened as ", 0) == 0 ? c.named_qoz.substr(10)
            : c.named_qoz == no_qoz_part                                     ? "qoz"
                                                                             : "";
        EXPECT_EQ(chosen, expected);
    }
}

// Every byte of the file's structure (the TIFF header, IFD0 and every IFD of the private
// chain), damaged in turn: the file opens as Qoz or is refused, never as another format.
TEST_F(DamagedQoz, NoDamageToItsStructureOpensItAsAnotherFormat)
{
    const std::string good = [] {
        std::ostringstream out(std::ios::binary);
        qel::io::write_output(*make_image(24, 16), out, { { "format", L"qoz" } }, qel::dummy_task_controller);
        return out.str();
    }();
    const auto ifd_bytes = [&](std::size_t ifd, std::set<std::size_t>& into) {
        const std::size_t end = ifd + 2 + 12u * get_u16(good, ifd) + 4;
        for (std::size_t at = ifd; at < end; ++at)
            into.insert(at);
    };
    std::set<std::size_t> structure;
    for (std::size_t at = 0; at < 8; ++at)
        structure.insert(at);
    const _layout layout = layout_of(good);
    ifd_bytes(layout.ifd0, structure);
    for (std::size_t ifd = layout.header; ifd != 0; ifd = next_ifd(good, ifd))
        ifd_bytes(ifd, structure);
    ASSERT_GT(structure.size(), 400u);

    const qel::io::qoz_input::_input_qoz_factory qoz;
    int refused = 0;
    for (const std::size_t at : structure) {
        for (const int change : { 0x01, 0x7f, 0xff }) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(bytes[at] ^ change);
            const std::string named = opened_as(bytes, { { "file", L"picture.qoz" } });
            EXPECT_FALSE(opened_as_another_format(named)) << "byte " << at << " ^ " << change << ": " << named;
            refused += named != "opened as qoz";
            std::istringstream probe(bytes, std::ios::binary);
            if (!qoz.probe(probe))
                continue;
            const std::string by_content = opened_as(bytes, {});
            EXPECT_FALSE(opened_as_another_format(by_content))
                << "byte " << at << " ^ " << change << ", by content: " << by_content;
        }
    }
    // The sweep reaches the checks: many of these damages are refused.
    EXPECT_GT(refused, 100);
}

/// The first `length` bytes of a string as a seekable input buffer, without a copy.
class _prefix_buffer : public std::streambuf {
public:
    _prefix_buffer(const std::string& bytes, std::size_t length)
    {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + length);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override
    {
        const off_type base = from == std::ios_base::beg ? 0
            : from == std::ios_base::cur                 ? gptr() - eback()
                                                         : egptr() - eback();
        const off_type target = base + offset;
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

// A Qoz file cut short (an interrupted copy) is told from one damaged otherwise: the file with
// EXIF data and pyramid tiles, cut after any of its bytes, is cut short, of at least the length
// its directories describe; the whole file and files damaged at full length are not.
TEST_F(DamagedQoz, CutShortFilesAreToldFromDamagedOnes)
{
    const std::string whole = qoz_with_exif();
    const auto cut_short = [](const std::string& bytes) {
        std::istringstream in(bytes, std::ios::binary);
        const auto found = qel::io::qoz_input::find_cut_short(in);
        EXPECT_EQ(in.tellg(), 0) << "the stream is left rewound";
        return found;
    };
    const _layout layout = layout_of(whole);
    std::size_t tiles = 0;
    for (std::size_t ifd = next_ifd(whole, layout.background); ifd != 0; ifd = next_ifd(whole, ifd))
        ++tiles;
    ASSERT_GT(tiles, 0u) << "the file holds tile directories";
    EXPECT_FALSE(cut_short(whole));
    EXPECT_FALSE(cut_short(whole + std::string(100, '\0'))) << "bytes after the end are no cut";
    for (std::size_t length = 2; length < whole.size(); ++length) {
        _prefix_buffer prefix(whole, length);
        std::istream in(&prefix);
        const auto found = qel::io::qoz_input::find_cut_short(in);
        ASSERT_TRUE(found) << "cut after " << length << " of " << whole.size() << " bytes";
        EXPECT_EQ(found->present, length);
        EXPECT_GT(found->described, length);
        EXPECT_LE(found->described, whole.size());
    }
    // At a length of one of the pyramid's blocks, the Qoz reader refuses the file.
    const std::string cut = whole.substr(0, get_u32(whole, entry_of(whole, layout.background, 37010) + 8) + 10);
    EXPECT_NE(loaded(cut, { { "file", L"cut.qoz" } }), "loaded");

    // The fixture: a file cut half way through the background directory, 3,599 of its 6,970 bytes.
    const auto fixture = cut_short(nvt_test::read_file(nvt_test::data_file("bad/qoz_cut_short.qoz")));
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture->present, 3599u);
    EXPECT_EQ(fixture->described, 6970u);
    // Fewer bytes than the header: cut short when they begin like one.
    EXPECT_TRUE(cut_short(std::string("MM\0*\0\0", 6)));
    EXPECT_TRUE(cut_short(std::string("II*", 3)));
    EXPECT_FALSE(cut_short(std::string("MZ\0*\0\0", 6)));
    EXPECT_FALSE(cut_short(""));

    // Damaged at full length: a pointer to past the end leaves what it pointed to described by
    // nothing, a count grown past the end makes two parts overlap.
    for (const char* file : { "bad/qoz_preview_bits_offset_damaged.qoz", "bad/qoz_ifd_offset_count_127.qoz",
             "bad/qoz_ifd_offset_tag_renamed.qoz", "bad/qoz_private_chain_header_only.qoz",
             "bad/qoz_format_version_0101.qoz", "bad/qoz_preview_byte_count_short.qoz",
             "bad/qoz_miniature_checksum_mismatch.qoz", "bad/qoz_claims_8192x8192.qoz" }) {
        EXPECT_FALSE(cut_short(nvt_test::read_file(nvt_test::data_file(file)))) << file;
    }
    // Other formats are no TIFF container.
    EXPECT_FALSE(cut_short(nvt_test::read_file(nvt_test::data_file("jpeg/rgb_q90.jpg")).substr(0, 500)));

    // A whole file whose last next-directory field (0) had its first byte changed to 0xff now
    // points 4,278,190,080 bytes in: the file ends where its last tile does, so it is damaged,
    // not a copy that lost some 4 GB. The same field made to point just past the end, where a
    // directory written next would begin, is what a cut there leaves.
    std::size_t last = layout.background;
    while (next_ifd(whole, last) != 0)
        last = next_ifd(whole, last);
    const std::size_t end_field = last + 2 + 12u * get_u16(whole, last);
    std::string pointed_away = whole;
    pointed_away[end_field] = static_cast<char>(0xff);
    ASSERT_EQ(get_u32(pointed_away, end_field), 4278190080u);
    const auto away = cut_short(pointed_away);
    EXPECT_FALSE(away) << "taken for a cut: " << away->present << " of at least " << away->described << " bytes";
    std::string pointed_past_end = whole;
    put_u32(pointed_past_end, end_field, static_cast<std::uint32_t>(whole.size() + whole.size() % 2));
    const auto next_missing = cut_short(pointed_past_end);
    ASSERT_TRUE(next_missing);
    EXPECT_EQ(next_missing->present, whole.size());
    EXPECT_EQ(next_missing->described, whole.size() + whole.size() % 2 + 2);
}

// No byte of the structure damaged at full length is taken for a cut: not even the end of a
// directory chain (a next-directory field that holds 0) made to point past the end of the file
// while everything that is there still holds together, as no byte changed there points to where
// the file ends.
TEST_F(DamagedQoz, NoOneByteDamageLooksCutShort)
{
    const std::string good = qoz_with_exif();
    std::set<std::size_t> structure;
    std::set<std::size_t> chain_ends; // the next-directory fields that hold 0
    const auto ifd_bytes = [&](std::size_t ifd) {
        const std::size_t next = ifd + 2 + 12u * get_u16(good, ifd);
        for (std::size_t at = ifd; at < next + 4; ++at)
            structure.insert(at);
        if (get_u32(good, next) == 0)
            for (std::size_t at = next; at < next + 4; ++at)
                chain_ends.insert(at);
    };
    for (std::size_t at = 0; at < 8; ++at)
        structure.insert(at);
    const _layout layout = layout_of(good);
    ifd_bytes(layout.ifd0);
    for (std::size_t ifd = layout.header; ifd != 0; ifd = next_ifd(good, ifd))
        ifd_bytes(ifd);
    ASSERT_EQ(chain_ends.size(), 8u);
    int damages = 0;
    int chain_end_damages = 0;
    for (const std::size_t at : structure) {
        for (const int change : { 0x01, 0x7f, 0xff }) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(bytes[at] ^ change);
            std::istringstream in(bytes, std::ios::binary);
            ++damages;
            chain_end_damages += static_cast<int>(chain_ends.count(at));
            EXPECT_FALSE(qel::io::qoz_input::find_cut_short(in))
                << "byte " << at << " ^ " << change << " is taken for a cut";
        }
    }
    ASSERT_GT(damages, 1000);
    EXPECT_EQ(chain_end_damages, 8 * 3);
}

} // namespace
