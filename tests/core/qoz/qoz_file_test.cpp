// The Qoz container: the layout the writer produces (checked byte by byte, and by the
// system's TIFF tools when they are installed), the CRC-32 of every block, and the
// reader's failures on crafted, damaged and truncated files.

#include "qoz/qoz_drivers.h"
#include "qoz/qoz_file.h"

#include "qoz_file_support.h"
#include "support/test_support.h"

#include "image/internal_image.h"
#include "io/thumbnail.h"
#include "qoz/llq/sqoz_compressor.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace qoz_test;

// Uses the output class directly, without the front end, so the option is plain "precision" here
// and not "qoz.precision". Options have to be applied before write() for them to count.
std::string write_qoz(const qel::image::_internal_image& image, float precision = 1.0f)
{
    qel::io::qoz_output::_qoz_output_file file;
    qel::_config_params options;
    options.set_float("precision", precision);
    file.apply_options(options);
    std::ostringstream out(std::ios::binary);
    file.write(image, out, qel::dummy_task_controller);
    return out.str();
}

/// Opens the bytes and decodes the image at full size.
void open_and_decode(const std::string& bytes)
{
    // open_image() takes no stream and still reads the block data, so the stream must outlive the
    // file object; declaring it first ensures that. Errors of the constructor and of the decoding
    // both reach the caller.
    std::istringstream in(bytes, std::ios::binary);
    qel::io::qoz_input::_input_qoz_file file(in);
    file.open_image(qel::dummy_task_controller);
}

// The default picture is large enough for a preview of 256 × 179 and for tile directories. The
// resolution has a fraction so that a test can see it truncated.
std::string sample_file(int w = 300, int h = 210)
{
    auto image = make_image(w, h);
    image->get_meta().set("DPI", qel::image::make_float_tag(300.7f));
    add_exif(image->get_meta());
    return write_qoz(*image);
}

class QozFile : public _environment { };

TEST_F(QozFile, LayoutOfAWrittenFile)
{
    const std::string s = sample_file();
    ASSERT_GT(s.size(), 8u);
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // "MM" means big-endian, which the get_ and put_ helpers assume throughout these tests.
    EXPECT_EQ(s.substr(0, 4), std::string("MM\0\x2A", 4));
    const _layout l = layout_of(s);
    EXPECT_EQ(l.ifd0, 8u);

    // IFD0: the preview, one main IFD, resolution from "DPI" truncated.
    EXPECT_EQ(next_ifd(s, l.ifd0), 0u);
    // A directory entry is 12 bytes: tag (2), type (2), count (4), then the value or its offset
    // (4). Hence `+ 8` for the value, here and below.
    EXPECT_EQ(get_u32(s, entry_of(s, l.ifd0, 256) + 8), 256u);
    EXPECT_EQ(get_u32(s, entry_of(s, l.ifd0, 257) + 8), 179u); // 210 × 256 / 300
    // One uncompressed strip of three bytes per pixel: 256 × 179 × 3 = 137,472 bytes.
    EXPECT_EQ(get_u32(s, entry_of(s, l.ifd0, 279) + 8), 256u * 179u * 3u);
    // A 16-bit value fills the first two bytes of the value field. Reading 32 bits here would give
    // 0x00020000 and not 2.
    EXPECT_EQ(get_u16(s, entry_of(s, l.ifd0, 262) + 8), 2u);
    // A rational takes 8 bytes and does not fit in the entry, which holds its offset instead:
    // numerator first, then denominator. 300.7 is stored as 300/1.
    const std::size_t xres = get_u32(s, entry_of(s, l.ifd0, 282) + 8);
    EXPECT_EQ(get_u32(s, xres), 300u);
    EXPECT_EQ(get_u32(s, xres + 4), 1u);
    const std::size_t exif = get_u32(s, entry_of(s, l.ifd0, 34665) + 8);
    // The EXIF IFD right after the preview strip.
    EXPECT_EQ(exif, get_u32(s, entry_of(s, l.ifd0, 273) + 8) + 256u * 179u * 3u);

    // Header: versions, meta, precision.
    EXPECT_EQ(get_u32(s, entry_of(s, l.header, 256) + 8), 300u);
    EXPECT_EQ(get_u32(s, entry_of(s, l.header, 257) + 8), 210u);
    // Four characters just fit in the value field, so the version text lies in the entry itself
    // and not behind an offset.
    EXPECT_EQ(s.substr(entry_of(s, l.header, 32800) + 8, 4), "0100");
    EXPECT_EQ(s.substr(entry_of(s, l.header, 32810) + 8, 4), "0204");
    const std::size_t meta_entry = entry_of(s, l.header, 32820);
    // Type 7 is TIFF's UNDEFINED, a run of raw bytes, so the count in the entry is the length of
    // the meta block in bytes.
    EXPECT_EQ(get_u16(s, meta_entry + 2), 7u);
    const std::string meta = s.substr(get_u32(s, meta_entry + 8), get_u32(s, meta_entry + 4));
    EXPECT_NE(meta.find("NVT::B0"), std::string::npos);
    // The noise level is stored in its linear form "NVT::B0" only; a second copy under this name
    // must not appear.
    EXPECT_EQ(meta.find("NVT::bnoise"), std::string::npos);
    EXPECT_NE(meta.find("Thumbnail"), std::string::npos);

    // Background constants and the little-endian miniature of 8 bytes per pixel.
    const std::size_t b = l.background;
    float f;
    // The field holds the bits of a 32-bit float. get_u32 puts the bytes into the machine's order
    // and memcpy then takes the bits over unchanged; a conversion would turn them into a large
    // whole number.
    std::uint32_t bits = get_u32(s, entry_of(s, b, 34040) + 8);
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, 30.000002f);
    bits = get_u32(s, entry_of(s, b, 34020) + 8);
    std::memcpy(&f, &bits, 4);
    EXPECT_FLOAT_EQ(f, std::exp(-6.0f) * 1.416372f);
    const std::uint32_t mw = get_u32(s, entry_of(s, b, 256) + 8);
    const std::uint32_t mh = get_u32(s, entry_of(s, b, 257) + 8);
    EXPECT_EQ(get_u32(s, entry_of(s, b, 37020) + 8), 8u * mw * mh);

    // Every block's CRC-32 equals zlib's, tiles from the coarsest to the full size.
    int blocks = 0;
    // A block is described by three tags ten apart: offset at `id`, length at `id + 10`, CRC-32 at
    // `id + 20`; for example 35010, 35020 and 35030.
    auto check_block = [&](std::size_t ifd, std::uint16_t id) {
        const std::uint32_t off = get_u32(s, entry_of(s, ifd, id) + 8);
        const std::uint32_t len = get_u32(s, entry_of(s, ifd, id + 10) + 8);
        const std::uint32_t crc = get_u32(s, entry_of(s, ifd, id + 20) + 8);
        // Added in 64 bits, since a 32-bit sum could wrap round and pass. It has to come before
        // crc32() reads those bytes. A failed ASSERT leaves only the lambda, and the block is then
        // not counted.
        ASSERT_LE(std::uint64_t { off } + len, s.size());
        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(s.data() + off), len)) << id;
        ++blocks;
    };
    check_block(b, 35010);
    check_block(b, 36010);
    check_block(b, 37010);
    std::size_t last_w = mw;
    // Each tile directory must be three times finer than the level before it, starting from the
    // miniature: a width of 300 needs a predecessor of (300 + 2) / 3 = 100. The last one must have
    // the full width.
    for (std::size_t t = next_ifd(s, b); t != 0; t = next_ifd(s, t)) {
        check_block(t, 38000);
        const std::uint32_t tw = get_u32(s, entry_of(s, t, 256) + 8);
        EXPECT_EQ((tw + 2) / 3, last_w);
        last_w = tw;
    }
    EXPECT_EQ(last_w, 300u);
    // Three blocks belong to the background directory, so more than three means that at least one
    // tile was checked.
    EXPECT_GT(blocks, 3);
}

TEST_F(QozFile, TooSmallForALevelHasTwoPrivateIfdsAndEmptyTables)
{
    auto image = make_image(20, 12);
    const std::string s = write_qoz(*image);
    const _layout l = layout_of(s);
    // The private chain is the header and the background directory; the chain ends there because
    // no tile follows.
    EXPECT_EQ(next_ifd(s, l.background), 0u);
    for (std::uint16_t id : { 35010, 36010 }) {
        EXPECT_EQ(get_u32(s, entry_of(s, l.background, id + 10) + 8), 0u);
        // The CRC-32 of no bytes is 0, so this agrees with the empty block's length.
        EXPECT_EQ(get_u32(s, entry_of(s, l.background, id + 20) + 8), 0u);
    }
    // No "DPI" gives 72/1; no "EXIF" block gives no EXIF IFD.
    EXPECT_EQ(get_u32(s, get_u32(s, entry_of(s, l.ifd0, 283) + 8)), 72u);
    // The EXIF directory's absence is checked by the number of entries, because entry_of() reports
    // a test failure for a tag it does not find.
    EXPECT_EQ(get_u16(s, l.ifd0), 16u);
    EXPECT_NO_THROW(open_and_decode(s));
}

TEST_F(QozFile, SystemTiffToolsAcceptTheFile)
{
    if (std::system("command -v tiffinfo >/dev/null 2>&1 && command -v tiffdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tiffinfo/tiffdump not installed";
    nvt_test::temp_dir dir;
    const auto path = dir / "a.qoz";
    {
        // The inner block closes the stream, so that the whole file is on disk before the tools
        // read it.
        std::ofstream out(path, std::ios::binary);
        out << sample_file();
    }
    const auto log = dir / "log.txt";
    const std::string quoted = "'" + path.string() + "'";
    // -D makes tiffinfo read the image data as well as the tags. Its error output goes to the same
    // log, where the search for "Error" below can find it.
    ASSERT_EQ(std::system(("tiffinfo -D " + quoted + " >'" + log.string() + "' 2>&1").c_str()), 0)
        << nvt_test::read_file(log);
    const std::string info = nvt_test::read_file(log);
    EXPECT_NE(info.find("Image Width: 256 Image Length: 179"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    // The header's position is taken from a second run of the writer, so the offset fits the file
    // on disk only because the same picture gives the same layout.
    const std::string s = sample_file();
    const std::string header = std::to_string(layout_of(s).header);
    // IFD0 has no successor and reaches the private chain only through tag 32790, so tiffdump has
    // to be told where the header directory begins.
    ASSERT_EQ(std::system(("tiffdump -o " + header + " " + quoted + " >'" + log.string() + "' 2>&1").c_str()), 0);
    const std::string dump = nvt_test::read_file(log);
    EXPECT_NE(dump.find("32800"), std::string::npos) << dump;
    EXPECT_NE(dump.find("32820"), std::string::npos) << dump;
}

TEST_F(QozFile, ReaderErrorTable)
{
    const std::string good = sample_file();
    const _layout l = layout_of(good);
    struct _case {
        const char* name;
        std::function<void(std::string&)> damage;
        std::string error;
        bool on_decode;
    };
    // These helpers return a function that makes the damage later, on a copy of the file. The
    // inner lambda captures by value because the parameters are gone by then.
    auto set_short = [&](std::size_t ifd, std::uint16_t tag, std::uint16_t v) {
        return [=](std::string& s) { put_u16(s, entry_of(s, ifd, tag) + 8, v); };
    };
    auto set_long = [&](std::size_t ifd, std::uint16_t tag, std::uint32_t v) {
        return [=](std::string& s) { put_u32(s, entry_of(s, ifd, tag) + 8, v); };
    };
    // Exactly four bytes replace four, so nothing in the file moves and the positions in `l` stay
    // valid.
    auto set_text = [&](std::uint16_t tag, const char* text) {
        return [=](std::string& s) { s.replace(entry_of(s, l.header, tag) + 8, 4, text, 4); };
    };
    // Changes only the type at `+ 2`; the value stays as it was, so the reader can object to
    // nothing but the type.
    auto set_type = [&](std::size_t ifd, std::uint16_t tag, std::uint16_t type) {
        return [=](std::string& s) { put_u16(s, entry_of(s, ifd, tag) + 2, type); };
    };
    const std::string thumb_format = qoz_error("Qoz thumbnail is of unsupported format");
    // `on_decode` tells when the error must appear: true means that opening has to succeed and
    // only decoding fails. Among the values, 0x80000000 is one more than the largest int32, and
    // the short strip claims 137,471 bytes instead of 137,472.
    const _case cases[] = {
        { "photometric", set_short(l.ifd0, 262, 1), thumb_format, false },
        { "compression", set_short(l.ifd0, 259, 5), qoz_error("Qoz thumbnail is of unsupported compression type"),
            false },
        { "bits per sample", [&](std::string& s) { put_u32(s, entry_of(s, l.ifd0, 258) + 4, 1); },
            qoz_error("Qoz thumbnail is of unsupported color format"), false },
        { "orientation", set_short(l.ifd0, 274, 3), thumb_format, false },
        { "planar", set_short(l.ifd0, 284, 2), thumb_format, false },
        { "strip byte count one short", set_long(l.ifd0, 279, 256u * 179u * 3u - 1),
            qoz_error("Qoz thumbnail is corrupted"), false },
        { "strip beyond the file", set_long(l.ifd0, 273, 0x7FFFFFF0u), qoz_error("Qoz file I/O error"), false },
        { "format 0101", set_text(32800, "0101"), qoz_error("Unsupported Qoz file format version"), false },
        { "format 1000", set_text(32800, "1000"), qoz_error("Unsupported Qoz file format version"), false },
        { "colour space 0205", set_text(32810, "0205"), qoz_error("Unsupported Qoz file format version"), false },
        // The old tiled-wavelet decoder takes it and finds that the stored levels are not its bands.
        { "current file labelled 0004", set_text(32800, "0004"),
            qoz_error("Corrupted Qoz file (miniature size does not match the image size)"), false },
        { "header width beyond int32", set_long(l.header, 256, 0x80000000u),
            qoz_error("Corrupted Qoz file (bad image size)"), false },
        { "private chain of one IFD", [&](std::string& s) { put_u32(s, l.header + 2 + 12u * get_u16(s, l.header), 0); },
            qoz_error("Corrupted Qoz file (private IFD chain too short)"), false },
        { "checksum", [&](std::string& s) { s[get_u32(s, entry_of(s, l.background, 37010) + 8) + 3] ^= 0x10; },
            qoz_error("Corrupted Qoz file (checksum mismatch)"), true },
        { "wrong CRC tag", set_long(l.background, 35030, 12345), qoz_error("Corrupted Qoz file (checksum mismatch)"),
            true },
        { "offset tag SLONG", set_type(l.background, 37010, 9), qoz_error("Corrupted Qoz file (bad tag offset)"),
            true },
        { "length tag SLONG", set_type(l.background, 37020, 9), qoz_error("Corrupted Qoz file (bad tag data length)"),
            true },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the undamaged file, so that one damage cannot hide or cause the
        // error of the next.
        std::string s = good;
        c.damage(s);
        if (c.on_decode) {
            // Opening reads tags only: sizes and meta still come out.
            std::istringstream in(s, std::ios::binary);
            qel::io::qoz_input::_input_qoz_file file(in);
            EXPECT_NO_THROW(file.get_meta());
            EXPECT_EQ(error_of([&] { file.open_image(qel::dummy_task_controller); }), c.error);
        } else {
            EXPECT_EQ(error_of([&] { open_and_decode(s); }), c.error);
        }
    }

    // Old-enough versions open with the current decoder.
    std::string older = good;
    // Both versions are lowered, to below the "0100" and "0204" that the writer puts there. The
    // pixel data stay those of the current codec.
    older.replace(entry_of(older, l.header, 32800) + 8, 4, "0099", 4);
    older.replace(entry_of(older, l.header, 32810) + 8, 4, "0100", 4);
    EXPECT_NO_THROW(open_and_decode(older));

    // A plain TIFF has no private chain.
    const std::string tiff = nvt_test::read_file(nvt_test::data_file("tiff/rgb8_be.tif"));
    EXPECT_EQ(error_of([&] { open_and_decode(tiff); }), qoz_error("Corrupted Qoz file (IFDOffset tag not found)"));
    // "JF" is neither "II" nor "MM", so the TIFF reader refuses the data before any Qoz check. Its
    // error has no detail, hence nothing after the bar.
    EXPECT_EQ(error_of([&] { open_and_decode("JFIF not a tiff"); }), "File is not TIFF (illegal byte order marker)|");
}

TEST_F(QozFile, WithoutStoredMetaTheNoiseLevelComesFromTheBackground)
{
    auto image = make_image(120, 90, -6.5f);
    const std::string good = write_qoz(*image);
    // Renumber tag 32820 (meta) to an unknown private tag: the entries stay in order.
    std::string s = good;
    const _layout l = layout_of(s);
    put_u16(s, entry_of(s, l.header, 32820), 32821);

    std::istringstream in(s, std::ios::binary);
    qel::io::qoz_input::_input_qoz_file file(in);
    auto meta = file.get_meta();
    // Confirms that the stored meta block was really passed over; otherwise the noise level
    // checked below might have come from it.
    EXPECT_EQ(meta->find("NVT::B0"), meta->end());
    // Not the constructor's -30, which would decode to the wrong brightness.
    EXPECT_NEAR(qel::image::read_float_tag(meta->get("NVT::bnoise")), -6.5f, 1e-5f);
    EXPECT_NE(meta->find("Thumbnail"), meta->end());

    auto plain = file.open_image(qel::dummy_task_controller);
    std::istringstream in_good(good, std::ios::binary);
    qel::io::qoz_input::_input_qoz_file reference(in_good);
    auto expected = reference.open_image(qel::dummy_task_controller);
    const auto& a = dynamic_cast<const qel::image::_internal_image&>(*plain);
    const auto& b = dynamic_cast<const qel::image::_internal_image&>(*expected);
    // Exact equality with the file whose meta block is intact: the noise level recovered from the
    // background must not change the brightness at all.
    for (std::size_t i = 0; i < 120u * 90u; ++i)
        ASSERT_EQ(a.chnb().data()[i], b.chnb().data()[i]) << i;
}

TEST_F(QozFile, LittleEndianFileReadsTheSame)
{
    auto image = make_image(120, 90);
    qel::iQoz::_sqoz_compressor compressor;
    // One compression result goes into both files, so they can differ only in how the container
    // stores it.
    compressor.compress(image.get(), 1.0f, qel::dummy_task_controller);
    auto preview = qel::io::make_thumbnail(*image);
    qel::image::_internal_image_meta meta(120, 90, -30.0f);
    std::string files[2];
    for (int big = 0; big < 2; ++big) {
        std::ostringstream out(std::ios::binary);
        qel::io::basic_types::_writer writer(out, big != 0);
        // The writer and the file object are each told the byte order, and both must be told the
        // same.
        qel::io::qoz_output::_oqozfile file(compressor, *preview, meta, big != 0);
        file.write(writer, qel::dummy_task_controller);
        files[big] = out.str();
    }
    // Without this check, a writer that ignored the flag would produce two big-endian files and
    // the comparison below would prove nothing.
    ASSERT_EQ(files[0].substr(0, 2), "II");
    std::unique_ptr<qel::image::_generic_image> decoded[2];
    for (int big = 0; big < 2; ++big) {
        std::istringstream in(files[big], std::ios::binary);
        qel::io::qoz_input::_input_qoz_file file(in);
        decoded[big] = file.open_image(qel::dummy_task_controller);
    }
    const auto& a = dynamic_cast<const qel::image::_internal_image&>(*decoded[0]);
    const auto& b = dynamic_cast<const qel::image::_internal_image&>(*decoded[1]);
    for (std::size_t i = 0; i < 120u * 90u; ++i) {
        ASSERT_EQ(a.chnb().data()[i], b.chnb().data()[i]) << i;
        ASSERT_EQ(a.chne().data()[i], b.chne().data()[i]) << i;
    }
}

TEST_F(QozFile, LyingBlockSizesFailCleanly)
{
    const std::string good = sample_file();
    const _layout l = layout_of(good);
    for (std::uint16_t tag : { 35020, 36020, 37020 }) {
        // The largest int32, a value that is -1 when read as signed, and the file's own length,
        // which runs past the end from any offset but 0.
        for (std::uint32_t v : { 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<std::uint32_t>(good.size()) }) {
            std::string s = good;
            put_u32(s, entry_of(s, l.background, tag) + 8, v);
            const std::string e = error_of([&] { open_and_decode(s); });
            EXPECT_NE(e, "no error") << tag << " " << v;
            // error_of() puts "std:" before exceptions that are not the library's own, such as a
            // failed allocation of the claimed size. Those must not get out.
            EXPECT_EQ(e.rfind("std:", 0), std::string::npos) << e;
        }
    }
    // A miniature whose length no longer matches its size fails with the codec's error.
    std::string s = good;
    // One more column asks for 8 more bytes per row than the block holds, as the miniature takes 8
    // bytes per pixel.
    put_u32(s, entry_of(s, l.background, 256) + 8, get_u32(s, entry_of(s, l.background, 256) + 8) + 1);
    EXPECT_NE(error_of([&] { open_and_decode(s); }), "no error");
}

TEST_F(QozFile, TruncatedFilesFailWithAnErrorOfTheLibrary)
{
    const std::string good = sample_file(60, 40);
    // Every length up to 256 is tried, which covers the file header and the start of IFD0; after
    // that every 97th (353, 450, ...) to keep the test short. The whole file is left out, since it
    // would open.
    for (std::size_t n = 0; n < good.size(); n += (n < 256 ? 1 : 97)) {
        const std::string e = error_of([&] { open_and_decode(good.substr(0, n)); });
        EXPECT_NE(e, "no error") << n;
        EXPECT_EQ(e.rfind("std:", 0), std::string::npos) << n << " " << e;
    }
}

} // namespace
