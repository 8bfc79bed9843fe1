// The file-type table: order, dialog filters byte for byte, lookups, content detection and the
// stream device it reads through.

#include "preferences/file_type.h"
#include "preferences/io_device_device.h"
#include "preferences/settings_manager.h"

#include "support/app_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <boost/iostreams/stream_buffer.hpp>

#include <QBuffer>

#include <filesystem>
#include <fstream>
#include <istream>

namespace {

// Scope guard for the extended-formats switch, which is static state shared by all tests in the
// process. The destructor puts the previous value back even when an ASSERT leaves the test early,
// so guards can be nested or follow one another in a function.
class ExtendedFormats {
public:
    // The old value is read in the initializer list, before the body overwrites it.
    explicit ExtendedFormats(bool on)
        : old_(SettingsManager::isExtendedFormats())
    {
        SettingsManager::setExtendedFormats(on);
    }
    ~ExtendedFormats() { SettingsManager::setExtendedFormats(old_); }

private:
    bool old_;
};

// Flattens a list to its display names in list order, so that one comparison checks both
// membership and order.
QStringList namesOf(const FileTypeList& list)
{
    QStringList names;
    for (const FileType& type : list.types())
        names += type.displayName;
    return names;
}

// The 21 RAW patterns, separated by blanks exactly as they stand inside a filter's parentheses.
// The filter tests splice this text into their expected strings, so a changed order or an extra
// blank here breaks them.
const QString k_raw = "*.3fr *.arw *.crw *.cr2 *.dcr *.dng *.kdc *.k25 *.mef *.mrw *.nef *.nrw *.raw *.raf *.rw2 "
                      "*.orf *.pef *.pnx *.sfr *.sr2 *.srw";

// The first constructor argument is a capability mask and the second a type id, where 0 admits
// every type. Mask 4 drops RAW, mask 8 drops QOZ, and id 9 narrows the list to RAW alone.
TEST(FileTypeList, TypesFollowTheCoreFormatOrderAndTheSwitch)
{
    {
        ExtendedFormats off(false);
        // Mask 1 lists all types here although no record carries that bit. The same mask given to
        // buildDialogFilter matches nothing and yields an empty string.
        EXPECT_EQ((QStringList { "JPEG", "QOZ", "RAW", "TIFF 8/16 bpc" }), namesOf(FileTypeList(1, 0)));
        EXPECT_EQ((QStringList { "JPEG", "QOZ", "TIFF 8/16 bpc" }), namesOf(FileTypeList(4, 0)));
        EXPECT_EQ((QStringList { "JPEG", "RAW", "TIFF 8/16 bpc" }), namesOf(FileTypeList(8, 0)));
        EXPECT_EQ((QStringList { "RAW" }), namesOf(FileTypeList(1, 9)));
        EXPECT_TRUE(FileTypeList(1, 8).types().empty()); // OpenEXR needs the switch
    }
    // The block above has ended and its guard has restored the switch, so this guard saves the
    // original value and not the false set there.
    ExtendedFormats on(true);
    EXPECT_EQ(
        (QStringList { "OpenEXR", "JPEG", "HDR/PIC", "QOZ", "RAW", "TIFF 8/16/32 bpc" }), namesOf(FileTypeList(1, 0)));
    // The record is copied out, so it outlives the temporary list it came from.
    const FileType raw = FileTypeList(2, 9).types().at(0);
    // 0x0A is 8 + 2, which is why RAW shows up for masks 2 and 8 and is missing for mask 4.
    EXPECT_EQ(0x0A, raw.capabilityMask);
    EXPECT_EQ(21, raw.extensions.size());
    EXPECT_EQ("raw", raw.formatKey);
    EXPECT_TRUE(raw.valid);
}

TEST(FileTypeList, DialogFiltersAreByteExact)
{
    ExtendedFormats off(false);
    struct Case {
        int mask;
        bool all;
        QString expected;
    };
    // The flag adds the "All supported images" and "All files" entries for mask 2 and changes
    // nothing for the other masks listed. Without a closing "All files" entry the string keeps its
    // trailing ";;".
    const Case plain[] = {
        { 2, true,
            "All supported images (*.jpg *.jpeg *.qoz " + k_raw
                + " *.tif *.tiff);;JPEG images (*.jpg *.jpeg);;QOZ images (*.qoz);;RAW images (" + k_raw
                + ");;TIFF 8/16 bpc images (*.tif *.tiff);;All files (*)" },
        { 2, false,
            "JPEG images (*.jpg *.jpeg);;QOZ images (*.qoz);;RAW images (" + k_raw
                + ");;TIFF 8/16 bpc images (*.tif *.tiff);;" },
        { 4, true, "JPEG images (*.jpg *.jpeg);;QOZ images (*.qoz);;TIFF 8/16 bpc images (*.tif *.tiff);;" },
        { 8, true, "JPEG images (*.jpg *.jpeg);;RAW images (" + k_raw + ");;TIFF 8/16 bpc images (*.tif *.tiff);;" },
        { 1, true, "" }, // no record carries bit 1
        // No type word outside the three dialog masks, so two blanks stand before the patterns.
        { 16, true, "QOZ  (*.qoz);;TIFF 8/16 bpc  (*.tif *.tiff);;" },
    };
    // One list serves every row, because buildDialogFilter selects by the mask passed to it and
    // not by the mask the list was built with.
    const FileTypeList all(1, 0);
    for (const Case& c : plain)
        EXPECT_EQ(c.expected, all.buildDialogFilter(c.mask, c.all)) << c.mask << " " << c.all;
    // dialogFilter takes the mask from the constructor instead. The second check passes false and
    // still expects the text recorded for true, since the flag has no effect for mask 4.
    EXPECT_EQ(plain[0].expected, FileTypeList(2, 0).dialogFilter(true));
    EXPECT_EQ(plain[2].expected, FileTypeList(4, 0).dialogFilter(false));

    // Locals are destroyed in reverse order, so this guard first restores false and the one at the
    // top then restores the original value.
    ExtendedFormats on(true);
    // Saving writes TIFF in 8 or 16 bits only, so the save list says so though reading takes 32.
    EXPECT_EQ("OpenEXR images (*.exr);;JPEG images (*.jpg *.jpeg);;HDR/PIC images (*.hdr *.pic);;"
              "QOZ images (*.qoz);;TIFF 8/16 bpc images (*.tif *.tiff);;",
        FileTypeList(4, 0).dialogFilter(true));
    // The open list differs from the save list above in three ways: it includes RAW, names 32 bits
    // for TIFF, and is framed by the two catch-all entries.
    EXPECT_EQ("All supported images (*.exr *.jpg *.jpeg *.hdr *.pic *.qoz " + k_raw
            + " *.tif *.tiff);;OpenEXR images (*.exr);;JPEG images (*.jpg *.jpeg);;HDR/PIC images (*.hdr *.pic);;"
              "QOZ images (*.qoz);;RAW images ("
            + k_raw + ");;TIFF 8/16/32 bpc images (*.tif *.tiff);;All files (*)",
        FileTypeList(2, 0).dialogFilter(true));
}

TEST(FileTypeList, OneTypeFiltersAndNameFilters)
{
    ExtendedFormats off(false);
    const FileTypeList open(2, 0);
    // A single type's filter has no ";;" at its end, unlike the entries of a whole dialog filter.
    EXPECT_EQ("TIFF 8/16 bpc images (*.tif *.tiff)", open.filterForType(3));
    EXPECT_EQ("RAW images (" + k_raw + ")", open.filterForType(9));
    EXPECT_EQ("", open.filterForType(10));
    EXPECT_EQ("", open.filterForType(8)); // OpenEXR only with the switch
    EXPECT_EQ("", FileTypeList(4, 0).filterForType(9)); // RAW cannot be saved
    EXPECT_EQ("JPEG images (*.jpg *.jpeg)", FileTypeList(1, 0).filterForType(2)); // the type word whatever the mask
    EXPECT_EQ((QStringList { "*.jpg", "*.jpeg" }), FileTypeList::nameFiltersForType(2));
    // Both ends of the id range are probed: 0 is the "no type" answer of the lookups, and 10 lies
    // just past RAW, the highest id used here.
    EXPECT_TRUE(FileTypeList::nameFiltersForType(0).isEmpty());
    EXPECT_TRUE(FileTypeList::nameFiltersForType(10).isEmpty());

    FileType record;
    EXPECT_TRUE(FileTypeList::openableTypeById(7, record));
    EXPECT_EQ("QOZ", record.displayName);
    // A failed lookup must leave the caller's record alone. The marker name would be lost if the
    // record were reset before the id was checked.
    FileType untouched;
    untouched.displayName = "kept";
    EXPECT_FALSE(FileTypeList::openableTypeById(0, untouched));
    // Id 6 is HDR/PIC, a known type that is refused because the switch is off, whereas 0 belongs
    // to no type at all.
    EXPECT_FALSE(FileTypeList::openableTypeById(6, untouched));
    EXPECT_EQ("kept", untouched.displayName);
}

TEST(FileTypeList, LookupsIgnoreCaseAndNeedTheBareSuffix)
{
    struct Case {
        const char* text;
        int plain;
        int extended;
        const char* key; // with the switch on; "" when unsupported
    };
    // A leading dot or a whole file name is not stripped, so ".jpg" and "photo.jpg" count as
    // unsupported. Two suffixes can share a key: "pic" and "hdr" both give "hdr".
    const Case cases[] = {
        { "NEF", 9, 9, "raw" },
        { "Nef", 9, 9, "raw" },
        { "nef", 9, 9, "raw" },
        { "raw", 9, 9, "raw" },
        { "jpg", 2, 2, "jpeg" },
        { "JPEG", 2, 2, "jpeg" },
        { "tif", 3, 3, "tiff" },
        { "pic", 0, 6, "hdr" },
        { "hdr", 0, 6, "hdr" },
        { "exr", 0, 8, "exr" },
        { "qoz", 7, 7, "qoz" },
        { "bmp", 0, 0, "" },
        { ".jpg", 0, 0, "" },
        { "photo.jpg", 0, 0, "" },
        { "", 0, 0, "" },
    };
    // The list is rebuilt inside the loop, after the guard has set the switch, so that it reflects
    // the state under test.
    for (bool extended : { false, true }) {
        ExtendedFormats scope(extended);
        const FileTypeList list(1, 0);
        for (const Case& c : cases) {
            const int expected = extended ? c.extended : c.plain;
            EXPECT_EQ(expected, list.typeIdOf(c.text)) << c.text << " extended " << extended;
            // The static lookup must agree with the list's own, in both switch states.
            EXPECT_EQ(expected, FileTypeList::openableTypeId(c.text)) << c.text;
            // The seed differs from every real key, so a call that returned without writing would
            // be noticed.
            QString key = "previous";
            if (expected == 0) {
                EXPECT_THROW(list.formatKeyOf(c.text, key), std::runtime_error) << c.text;
                try {
                    list.fileType(c.text);
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ("Unsupported file type", error.what());
                }
            } else {
                list.formatKeyOf(c.text, key);
                EXPECT_EQ(QString(c.key), key) << c.text;
            }
        }
    }
}

TEST(FileTypeList, ContentDecidesTheType)
{
    nvt_test::temp_dir dir;
    const auto disguised = dir / "holiday.tif";
    // The suffix says TIFF and the bytes say JPEG. The expected id 2 can therefore come from the
    // content alone.
    std::filesystem::copy_file(nvt_test::data_file("exif/exif_II.jpg"), disguised);
    const auto empty = dir / "empty.jpg";
    // Opening the stream creates the file, and nothing is written, which leaves an existing file
    // of zero length.
    std::ofstream(empty).flush();
    // Nothing on the pipe's other end: looked at, it must answer at once, not wait for a writer.
    const auto pipe = dir / "pipe.jpg";
    nvt_test::make_fifo(pipe);
    // Opening a FIFO for reading blocks until a writer appears. The guard is set before any path
    // is examined, so such a wait cannot stall the whole test run.
    const nvt_test::hang_guard guard(30, "typeIdByContent on a named pipe");

    ExtendedFormats off(false);
    struct Case {
        QString path;
        int plain;
        int extended;
    };
    // An answer of 0 covers both a format without a type here and a path that yields no content:
    // empty, missing, a pipe or a directory. Radiance and OpenEXR files are recognised once the
    // switch is on.
    const Case cases[] = {
        { QString::fromStdString(disguised.string()), 2, 2 }, // a JPEG named .tif
        { nvt_app_test::dataPath("bmp/im_rgb24.bmp"), 0, 0 }, // read by the core, no type here
        { nvt_app_test::dataPath("tiff/pillow_16bit_MM_none.tif"), 3, 3 },
        { nvt_app_test::dataPath("hdr/rgb.hdr"), 0, 6 },
        { nvt_app_test::dataPath("hdr/real-studio.exr"), 0, 8 },
        { nvt_app_test::dataPath("raw/metadata-stubs/DNG.dng"), 9, 9 },
        { QString::fromStdString(empty.string()), 0, 0 },
        { QString::fromStdString((dir / "missing.jpg").string()), 0, 0 },
        { QString::fromStdString(pipe.string()), 0, 0 },
        { QString::fromStdString(dir.path().string()), 0, 0 },
    };
    for (bool extended : { false, true }) {
        ExtendedFormats scope(extended);
        const FileTypeList list(1, 0);
        for (const Case& c : cases)
            EXPECT_EQ(extended ? c.extended : c.plain, list.typeIdByContent(c.path)) << c.path.toStdString();
    }
}

TEST(IoDeviceDevice, ReadsWritesAndSeeksTheWrappedDevice)
{
    QByteArray bytes("0123456789");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    IoDeviceDevice device(&buffer);
    struct Seek {
        std::streamoff offset;
        std::ios_base::seekdir way;
        std::streamoff expected;
    };
    // The order of the rows matters, because each relative seek starts where the row before it
    // ended: 3, then 3 + 2 = 5, then 5 - 1 = 4. Seeks from the end count from size 10, so -2 gives
    // 8 and -11 gives the failure value -1.
    const Seek seeks[] = {
        { 3, std::ios_base::beg, 3 },
        { 2, std::ios_base::cur, 5 },
        { -1, std::ios_base::cur, 4 },
        { -2, std::ios_base::end, 8 },
        { 0, std::ios_base::end, 10 },
        { -11, std::ios_base::end, -1 }, // before the start: the device refuses
        { -1, std::ios_base::beg, -1 },
    };
    for (const Seek& s : seeks)
        EXPECT_EQ(s.expected, static_cast<std::streamoff>(device.seek(s.offset, s.way))) << s.offset;
    try {
        // 7 is none of the three standard directions. It must raise an exception and not be
        // treated as one of them.
        device.seek(0, static_cast<std::ios_base::seekdir>(7));
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& error) {
        // The text is searched and not compared whole, because the library may add its own wording
        // to what().
        EXPECT_NE(std::string::npos, std::string(error.what()).find("bad seek direction"));
    }

    device.seek(2, std::ios_base::beg);
    // Zero-filled and one byte longer than the read, so the three characters stay terminated for
    // the string comparison.
    char got[4] = {};
    EXPECT_EQ(3, device.read(got, 3));
    EXPECT_STREQ("234", got);
    device.seek(0, std::ios_base::end);
    // Boost.Iostreams devices report the end of data as -1, where 0 would not mean the end.
    EXPECT_EQ(-1, device.read(got, 3)); // at the end
    // The position is still at the end, so the two bytes extend the array from 10 to 12.
    EXPECT_EQ(2, device.write("ab", 2));
    EXPECT_EQ(QByteArray("0123456789ab"), bytes);

    // Through a standard stream, as content detection reads a file.
    buffer.seek(0);
    // The stream buffer holds its own IoDeviceDevice, yet both wrappers point at the same QBuffer.
    // That is why the buffer is rewound first.
    boost::iostreams::stream_buffer<IoDeviceDevice> streambuf { IoDeviceDevice(&buffer) };
    std::istream in(&streambuf);
    // The earlier write made the data 12 bytes long, so four before the end is offset 8, where
    // "89ab" begins.
    in.seekg(-4, std::ios_base::end);
    std::string tail;
    in >> tail;
    EXPECT_EQ("89ab", tail);
    // Extracting the tail ran into the end and set eofbit. Clearing the state lets the stream seek
    // and read again.
    in.clear();
    in.seekg(1);
    EXPECT_EQ('1', in.get());
}

} // namespace
