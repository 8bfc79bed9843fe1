// Image states: reduced copies, store and restore through temporary files (with the display
// bitmap made again when the display settings changed meanwhile), copies, loading files and
// developing camera RAW files by white-balance type.

#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "display/image_converter.h"

#include "base/nvt_core_lib.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

namespace {

using nvt_app_test::dataPath;

// The b plane is a ramp along each row, starting at -5 in column 0 and staying just below 0: with
// width 64 the last column holds -5 + 5 * 63 / 64, about -0.08. The e and f planes run on over the
// flat index i, so rows with equal b still differ in colour and a shifted or swapped row shows up
// in a comparison.
std::unique_ptr<qel::image::_internal_image> pattern(int width, int height)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, 0.02f);
    for (int i = 0; i < width * height; ++i) {
        image->chnb().data()[i] = -5.f + 5.f * static_cast<float>(i % width) / width;
        image->chne().data()[i] = 0.2f * std::sin(0.1f * i);
        image->chnf().data()[i] = 0.2f * std::cos(0.07f * i);
    }
    return image;
}

// Copies width * height * 4 bytes, taking the rows as packed without padding. The state must have
// a bitmap with pixels: after store() the data pointer is null, and a copy of a stored state has
// no bitmap object at all, so call this before storing or after restoring.
std::vector<unsigned char> bitmapBytes(const HistoricImage& state)
{
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(&state);
    const unsigned char* data = BitmapImageRgb32::getData(bitmap);
    return { data, data + static_cast<std::size_t>(bitmap->width()) * bitmap->height() * 4 };
}

// Joins the b, e and f planes, in that order, into one vector, so that a single == compares them.
// The comparison is exact, with no tolerance, so a round trip through a file must keep the float
// values unchanged.
std::vector<float> planes(const qel::image::_internal_image& image)
{
    std::vector<float> all;
    for (const auto* plane : { &image.chnb(), &image.chne(), &image.chnf() })
        all.insert(all.end(), plane->data(), plane->data() + plane->size());
    return all;
}

class ImageStates : public ::testing::Test {
protected:
    // The converter belongs to the core library instance and outlives each test, so profile,
    // highlight and range are put back to a known start here. A test that changes them several
    // times calls this again between its cases.
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        converter_ = NVTCoreLib::instance()->imageConverter();
        ASSERT_TRUE(converter_->setProfile(dataPath("icc/colord-sRGB.icc")));
        converter_->setHighlight(0.f);
        converter_->resetRange();
    }
    // The screen size is set through a static function, so without this reset the 640 x 480 of one
    // test would still hold in the tests after it.
    void TearDown() override { HistoricImage::setScreenSizeForTests({}); }
    ImageConverter* converter_ = nullptr;
};

TEST_F(ImageStates, ReducedCopiesKeepTheProportionsAndOnlyShrink)
{
    struct Case {
        int width, height, maxWidth, maxHeight, expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        { 1000, 500, 300, 200, 300, 150 }, { 200, 100, 300, 200, 200, 100 }, // fits: copied, not resized
        { 100, 1000, 300, 200, 20, 200 }, { 3000, 2, 300, 200, 300, 1 }, // a strip keeps one row
    };
    // The smaller of the two ratios decides. For 1000 x 500 in 300 x 200 they are 0.3 and 0.4,
    // giving 300 x 150; for 100 x 1000 they are 3 and 0.2, giving 20 x 200. For 200 x 100 both
    // exceed 1, so the size stays. For 3000 x 2 the factor 0.1 leaves 0.2 of a row, which is held
    // at 1.
    for (const Case& c : cases) {
        const auto state = HistoricImage::adopt(pattern(c.width, c.height), qel::dummy_task_controller, 0);
        const auto scaled = state->create_scaled(c.maxWidth, c.maxHeight);
        int w = 0, h = 0;
        scaled->get_size(w, h);
        EXPECT_EQ(w, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.expectedHeight) << c.width << "x" << c.height;
        // The bitmap has to follow the reduced image, not the source it was scaled from.
        EXPECT_EQ(HistoricImage::get_rgb_image(scaled.get())->width(), c.expectedWidth);
    }
    const auto state = HistoricImage::adopt(pattern(1000, 500), qel::dummy_task_controller, 0);
    int w = 0, h = 0;
    // The reduced state is a temporary that lives to the end of the full expression, which is long
    // enough for get_size to fill w and h.
    state->create_navigator_image()->get_size(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(300, 150));
    // Must be set before create_screen_image() is called. The ratios are 640 / 1000 = 0.64 and 480
    // / 500 = 0.96, so the width decides and the height becomes 320.
    HistoricImage::setScreenSizeForTests({ 640, 480 });
    state->create_screen_image()->get_size(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, 320));
}

TEST_F(ImageStates, StoreAndRestoreGiveBackTheSamePixelsAndBitmap)
{
    auto state = HistoricImage::adopt(pattern(64, 40), qel::dummy_task_controller, 0);
    // Planes and bytes are copied out now because store() drops both from memory. The bitmap
    // pointer is kept as well, to tell later whether the same object came back or a new one was
    // made.
    const std::vector<float> before = planes(*HistoricImage::get_image(state.get()));
    const std::vector<unsigned char> shown = bitmapBytes(*state);
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state.get());

    state->restore(); // in memory: nothing happens
    EXPECT_EQ(state->get_state(), HistoricImage::STATE_IN_MEMORY);

    state->store();
    EXPECT_TRUE(state->is_stored());
    EXPECT_EQ(HistoricImage::get_image(state.get()), nullptr);
    // The bitmap object itself survives store() and just its pixels go, which is why it can still
    // be asked for its data here, and why its address can be compared after the restore.
    EXPECT_EQ(BitmapImageRgb32::getData(HistoricImage::get_rgb_image(state.get())), nullptr);
    int w = 0, h = 0;
    state->get_size(w, h); // from the image's meta, which stays in memory
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(64, 40));
    state->store(); // a second store does nothing
    EXPECT_TRUE(state->is_stored());

    // The spy records emissions from its construction on, so it has to exist before restore(). The
    // earlier restore() on the in-memory state is outside its count.
    QSignalSpy restored(state.get(), &HistoricImage::signalRGBrestored);
    state->restore();
    EXPECT_EQ(state->get_state(), HistoricImage::STATE_IN_MEMORY);
    EXPECT_EQ(planes(*HistoricImage::get_image(state.get())), before);
    EXPECT_EQ(bitmapBytes(*state), shown);
    // Same display settings: the restored bitmap is used as it is, not made again.
    EXPECT_EQ(HistoricImage::get_rgb_image(state.get()), bitmap);
    ASSERT_EQ(restored.count(), 1);
    // The signal's first argument is the restored bitmap, so a receiver gets the same pointer that
    // get_rgb_image returns.
    EXPECT_EQ(restored.at(0).at(0).value<BitmapImageRgb32*>(), bitmap);
}

TEST_F(ImageStates, AChangeOfTheDisplaySettingsWhileStoredRebuildsTheBitmap)
{
    struct Case {
        const char* what;
        // Returns void because ASSERT_TRUE, used by the profile case, leaves its function with a
        // plain return. That return ends the lambda, not the test around it.
        std::function<void(ImageConverter&)> change;
    };
    const Case cases[] = {
        { "profile", [](ImageConverter& c) { ASSERT_TRUE(c.setProfile(dataPath("icc/colord-AdobeRGB1998.icc"))); } },
        { "highlight", [](ImageConverter& c) { c.setHighlight(1.f); } },
        { "range", [](ImageConverter& c) { c.setRange(-4.f, 1.f); } },
    };
    for (const Case& c : cases) {
        // Undoes the change made by the case before, so that each case differs from the starting
        // settings in one value.
        SetUp();
        auto state = HistoricImage::adopt(pattern(32, 8), qel::dummy_task_controller, 0);
        const std::vector<unsigned char> old = bitmapBytes(*state);
        // The order carries the test: the bitmap is made and stored under the old settings, the
        // settings change while it is out of memory, and restore() then has to notice that the
        // stored pixels no longer fit.
        state->store();
        c.change(*converter_);
        state->restore();
        // The reference is a direct conversion of the restored image with the settings now in
        // force. It does not go through store or restore, so an outdated bitmap cannot agree with
        // it by sharing the same path.
        const auto fresh = BitmapImageRgb32::fromImage(
            *HistoricImage::get_image(state.get()), *converter_->current(), 0, qel::dummy_task_controller);
        const unsigned char* data = BitmapImageRgb32::getData(fresh.get());
        EXPECT_EQ(bitmapBytes(*state), std::vector<unsigned char>(data, data + 32 * 8 * 4)) << c.what;
        const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state.get());
        // Besides the pixels, the bitmap records the highlight and range it was made with. A stale
        // record would misstate which settings the pixels belong to.
        EXPECT_EQ(bitmap->getDisplayValue(), converter_->highlight()) << c.what;
        EXPECT_EQ(bitmap->getRange(), converter_->getRange()) << c.what;
        // A new profile or highlight must change the bytes of this pattern, which shows that the
        // comparison above could have failed. For the range no such difference is demanded; its
        // check is the recorded pair.
        if (std::string(c.what) != "range")
            EXPECT_NE(bitmapBytes(*state), old) << c.what;
    }
}

TEST_F(ImageStates, CopiesOfStoredAndOfInMemoryStatesStandOnTheirOwn)
{
    auto state = HistoricImage::adopt(pattern(16, 12), qel::dummy_task_controller, 0);
    // The EXIF block is a marker in the image's meta: finding it in the copy shows that the meta
    // is copied along with the planes.
    HistoricImage::get_image(state.get())
        ->get_meta()
        .external_blocks()["EXIF"]
        .set("Make", qel::image::_meta_tag("string", 1, "camera"));
    const std::vector<float> before = planes(*HistoricImage::get_image(state.get()));
    const std::vector<unsigned char> shown = bitmapBytes(*state);

    const HistoricImage inMemory(*state);
    EXPECT_EQ(inMemory.get_state(), HistoricImage::STATE_IN_MEMORY);
    EXPECT_EQ(planes(*HistoricImage::get_image(&inMemory)), before);
    EXPECT_EQ(bitmapBytes(inMemory), shown);
    // Equal pixels are not enough. The copy needs its own bitmap object and its own file name,
    // since two states with one name would depend on the same file.
    EXPECT_NE(HistoricImage::get_rgb_image(&inMemory), HistoricImage::get_rgb_image(state.get()));
    EXPECT_NE(
        HistoricImage::get_rgb_image(&inMemory)->fileName(), HistoricImage::get_rgb_image(state.get())->fileName());
    EXPECT_EQ(HistoricImage::get_image(&inMemory)->get_meta().external_blocks().count("EXIF"), 1u);

    state->store();
    HistoricImage stored(*state);
    EXPECT_TRUE(stored.is_stored());
    EXPECT_EQ(HistoricImage::get_rgb_image(&stored), nullptr); // made when restored
    int w = 0, h = 0;
    stored.get_size(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(16, 12));
    EXPECT_TRUE(state->is_stored()); // the source stays parked
    // The copy is restored first and the source afterwards. This order shows that restoring the
    // copy does not use up what the source needs for its own restore.
    stored.restore();
    EXPECT_EQ(planes(*HistoricImage::get_image(&stored)), before);
    EXPECT_EQ(bitmapBytes(stored), shown);
    state->restore();
    EXPECT_EQ(planes(*HistoricImage::get_image(state.get())), before);
}

TEST_F(ImageStates, ARebuiltCopyTakesTheCurrentDisplaySettingsNotTheSourceBitmap)
{
    auto state = HistoricImage::adopt(pattern(24, 10), qel::dummy_task_controller, 0);
    HistoricImage::get_image(state.get())
        ->get_meta()
        .external_blocks()["EXIF"]
        .set("Make", qel::image::_meta_tag("string", 1, "camera"));
    const std::vector<unsigned char> old = bitmapBytes(*state);
    // The profile changes after the source's bitmap was made, so that bitmap is now out of date
    // while the image planes are still right. Copying the bitmap would carry the old colours over.
    ASSERT_TRUE(converter_->setProfile(dataPath("icc/colord-AdobeRGB1998.icc")));

    const auto copy = HistoricImage::copy_rebuilt(*state, qel::dummy_task_controller);
    ASSERT_EQ(copy->get_state(), HistoricImage::STATE_IN_MEMORY);
    EXPECT_EQ(planes(*HistoricImage::get_image(copy.get())), planes(*HistoricImage::get_image(state.get())));
    const auto fresh = BitmapImageRgb32::fromImage(
        *HistoricImage::get_image(state.get()), *converter_->current(), 0, qel::dummy_task_controller);
    const unsigned char* data = BitmapImageRgb32::getData(fresh.get());
    // The copy is compared with a separate conversion of 24 * 10 * 4 = 960 bytes. The check after
    // it, that the bytes differ from the old ones, rules out that the two profiles merely give the
    // same result.
    EXPECT_EQ(bitmapBytes(*copy), std::vector<unsigned char>(data, data + 24 * 10 * 4));
    EXPECT_NE(bitmapBytes(*copy), old);
    EXPECT_EQ(bitmapBytes(*state), old); // the source keeps its own
    EXPECT_EQ(HistoricImage::get_image(copy.get())->get_meta().external_blocks().count("EXIF"), 1u);

    // A stored state is copied stored, its bitmap made when restored.
    state->store();
    const auto stored = HistoricImage::copy_rebuilt(*state, qel::dummy_task_controller);
    EXPECT_TRUE(stored->is_stored());
    EXPECT_EQ(HistoricImage::get_rgb_image(stored.get()), nullptr);
}

// Whatever way the copy's bitmap comes (copied from a source made through the transform still in
// force, or converted afresh), it is the picture one conversion of the image gives now: clipping
// marks and pixels written by other means on the source are not carried over.
TEST_F(ImageStates, ARebuiltCopyHoldsOneFreshConversionWhateverTheSourceBitmapHolds)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*touch)(BitmapImageRgb32&);
    };
    const Case cases[] = {
        { "made through the current transform", [](BitmapImageRgb32&) {} },
        { "clipping marked", [](BitmapImageRgb32& bitmap) { bitmap.setClipping(true, true); } },
        { "pixels set from another bitmap",
            [](BitmapImageRgb32& bitmap) {
                // setRgbData is given three channels of 8 bits, so the buffer has 24 * 10 * 3 =
                // 720 bytes, each set to 77. The result is a flat grey that cannot be mistaken for
                // the pattern.
                qel::image::_bitmap_image_uint8 grey(std::make_unique<qel::image::_bitmap_image_meta>(
                    bitmap.width(), bitmap.height(), qel::color::_colorspace_sRGB::create(false)));
                std::fill(grey.data(), grey.data() + std::size_t(bitmap.width()) * bitmap.height() * 3, 77);
                bitmap.setRgbData(grey);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = HistoricImage::adopt(pattern(24, 10), qel::dummy_task_controller, 0);
        BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state.get());
        ASSERT_NE(bitmap, nullptr);
        // The bitmap is altered after it was made, so its transform is still the current one
        // although its pixels may no longer be what that transform gives. A copy that looked at
        // the transform alone would take over the marks or the grey.
        c.touch(*bitmap);
        const auto copy = HistoricImage::copy_rebuilt(*state, qel::dummy_task_controller);
        const auto fresh = BitmapImageRgb32::fromImage(
            *HistoricImage::get_image(state.get()), *converter_->current(), 0, qel::dummy_task_controller);
        const unsigned char* data = BitmapImageRgb32::getData(fresh.get());
        EXPECT_EQ(bitmapBytes(*copy), std::vector<unsigned char>(data, data + 24 * 10 * 4));
        // The mark must be gone as a setting too, not just from the pixels; otherwise the copy
        // would claim clipping marks that it does not show.
        EXPECT_FALSE(HistoricImage::get_rgb_image(copy.get())->darkClipping());
    }
}

TEST_F(ImageStates, TheScaledBitmapIsOwnedApartFromTheParameters)
{
    // Declared outside the block so that it is destroyed after the state. If set_parameters left
    // an owning pointer to the scaled bitmap in it, that bitmap would be released a second time at
    // the end of the test.
    qel::_config_params params;
    {
        auto state = HistoricImage::adopt(pattern(4, 4), qel::dummy_task_controller, 0);
        state->set_scaled_bitmap(std::make_unique<qel::image::_bitmap_image_float>(
            std::make_unique<qel::image::_bitmap_image_meta>(2, 2, qel::color::_colorspace_sRGB::create(false))));
        params.set_float("brightness.EV", 0.5f);
        state->set_parameters(params);
        qel::_config_params copy;
        state->get_parameters(copy);
        // The scaled bitmap is reached through the state and must not appear as an entry among the
        // parameters handed out, because such a copy can be passed to another state, as happens
        // next.
        EXPECT_FALSE(copy.is_set("bitmap_image_scaled"));
        HistoricImage other;
        other.set_parameters(copy); // a copy of the parameters owns nothing
    }
    SUCCEED(); // LSan and ASan watch for a leak or a second free
}

TEST_F(ImageStates, FilesOpenByContent)
{
    QTemporaryDir dir;
    // The name ends in .jpg while the content is text, so a loader going by the extension would
    // choose the wrong reader. The inner block closes the file, which flushes the text to disk
    // before it is opened again.
    const QString fake = dir.filePath("not-a-photo.jpg");
    {
        QFile file(fake);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plain text, whatever the name says\n");
    }
    try {
        HistoricImage::from_file(fake);
        FAIL() << "a text file opened";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_NE(std::string(error.what()).find("Unsupported image format"), std::string::npos) << error.what();
    }
    struct Case {
        const char* file;
        int width, height;
    };
    // A size of 0 x 0 means that no exact size is expected. The TIFF still has to load, and its
    // bitmap must match whatever size the state reports.
    for (const Case& c : { Case { "jpeg/Reagan.jpg", 200, 130 }, Case { "tiff/rgb16_none.tif", 0, 0 } }) {
        const auto state = HistoricImage::from_file(dataPath(c.file));
        ASSERT_NE(HistoricImage::get_image(state.get()), nullptr) << c.file;
        int w = 0, h = 0;
        state->get_size(w, h);
        if (c.width > 0)
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.file;
        EXPECT_EQ(HistoricImage::get_rgb_image(state.get())->width(), w) << c.file;
        EXPECT_EQ(HistoricImage::get_rgb_image(state.get())->height(), h) << c.file;
    }
}

TEST_F(ImageStates, RawFilesAreDevelopedByWhiteBalanceType)
{
    const QString dng = dataPath("raw/nikon-d5000-bracket/sample3.dng");
    for (int wb : { WB_DEFAULT, WB_AS_SHOT, WB_MANUAL }) {
        // The file is loaded anew for each type, because developing with a type other than
        // WB_MANUAL gives up the RAW source that the next round would need.
        auto state = HistoricImage::from_file(dng);
        EXPECT_NE(state->raw_image(), nullptr);
        EXPECT_EQ(HistoricImage::get_image(state.get()), nullptr); // made by reload_raw
        // Loading a camera file leaves just the RAW source; this call makes the image and its
        // bitmap. Until then get_image returns null, so callers must develop before they touch the
        // planes.
        state->reload_raw(wb, true);
        ASSERT_NE(HistoricImage::get_image(state.get()), nullptr) << wb;
        EXPECT_EQ(state->raw_image() != nullptr, wb == WB_MANUAL) << wb;
        int w = 0, h = 0;
        state->get_size(w, h);
        EXPECT_EQ(HistoricImage::get_rgb_image(state.get())->width(), w);
        EXPECT_GT(w, 1000);
    }
    // A state without a RAW source has nothing to develop, and reload_raw reports that by throwing
    // instead of leaving an empty image.
    HistoricImage empty;
    EXPECT_THROW(empty.reload_raw(WB_DEFAULT, false), std::runtime_error);
    empty.set_raw_image(std::make_unique<qel::image::_bitmap_image_float>(
        std::make_unique<qel::image::_bitmap_image_meta>(2, 2, qel::color::_colorspace_sRGB::create(false))));
    // A RAW source can be set while there is none; a second one is refused and does not replace
    // the first. The check looks for the text of the asserted condition, so renaming m_raw_image
    // or rewording that condition means changing the string here.
    try {
        empty.set_raw_image(std::make_unique<qel::image::_bitmap_image_float>(
            std::make_unique<qel::image::_bitmap_image_meta>(2, 2, qel::color::_colorspace_sRGB::create(false))));
        FAIL() << "a second RAW source was taken";
    } catch (const qel::_nvterror_logic& error) {
        EXPECT_NE(std::string(error.what()).find("Assertion 'm_raw_image.get() == 0'"), std::string::npos);
    }
}

TEST_F(ImageStates, TheSetOfThreeStoresAndRestoresItsSlots)
{
    CurrentImageEx set;
    // The set takes over the raw pointer, hence release(): the unique_ptr must not delete the
    // state as well.
    set.set_image(IMAGE_FULL_SIZE, HistoricImage::adopt(pattern(20, 10), qel::dummy_task_controller, 0).release());
    set.set_image(IMAGE_NAVIGATOR, HistoricImage::adopt(pattern(6, 3), qel::dummy_task_controller, 0).release());
    auto outside = HistoricImage::adopt(pattern(2, 2), qel::dummy_task_controller, 0);
    // Passed with get(), not release(), because a refused state stays with the caller. Were the
    // set to keep it, it would be deleted twice.
    set.set_image(3, outside.get()); // no such slot: the set is unchanged and takes nothing
    EXPECT_EQ(set.get_image(3), nullptr);
    EXPECT_EQ(set.get_image(IMAGE_SCREEN_SIZE), nullptr);

    // Connected before store_all(), so the count of 2 covers both calls: one signal for each of
    // the two filled slots on restore, none for storing and none for the empty screen-size slot,
    // which both calls must pass over.
    QSignalSpy updates(&set, &CurrentImageEx::signalRGBupdate);
    set.store_all();
    EXPECT_TRUE(set.get_image(IMAGE_FULL_SIZE)->is_stored());
    EXPECT_TRUE(set.get_image(IMAGE_NAVIGATOR)->is_stored());
    set.restore_all();
    EXPECT_FALSE(set.get_image(IMAGE_FULL_SIZE)->is_stored());
    EXPECT_EQ(updates.count(), 2);
    set.clear();
    EXPECT_EQ(set.get_image(IMAGE_FULL_SIZE), nullptr);
}

} // namespace
