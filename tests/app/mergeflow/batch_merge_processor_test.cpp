// The merge processor: the request's options reaching the engine, white balance, crop, noise
// level, mapping and the saved batch file, on the synthetic bracket.

#include "mergeflow/batch_merge_processor.h"

#include "base/progress_reporter.h"
#include "display/historic_image.h"
#include "support/app_test_support.h"

#include "cmss/converter.h"
#include "hdri/merge.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "color/color.h"
#include "color/colorspace.h"
#include "io/front_end.h"
#include "io/raw/raw_processor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <list>
#include <memory>

namespace {

QString bracketFile(const char* name)
{
    return nvt_app_test::dataPath(std::string("hdr/synthetic-bracket/") + name);
}

QStringList plainBracket()
{
    return { bracketFile("small_1.jpg"), bracketFile("small_2.jpg"), bracketFile("small_3.jpg") };
}

// Writes `source` twice as large (each pixel repeated) as a 16-bit TIFF keeping its meta: at
// 768 × 512 the shifted frames are too small to align.
void writeEnlarged(const QString& source, const QString& target)
{
    // The ASSERT macros below return only from this helper, and compile because it returns void. A
    // caller goes on after such a failure, although the test is marked as failed.
    std::ifstream in(source.toStdString(), std::ios::binary);
    ASSERT_TRUE(in.good()) << source.toStdString();
    const auto image = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    const int w = image->get_width() * 2;
    const int h = image->get_height() * 2;
    // The noise level is passed on by hand here and the extra metadata by the next line, since
    // only the pixels are rebuilt below.
    qel::image::_internal_image big(w, h, image->get_bnoise());
    image->get_meta().copy_extra_to(big.get_meta());
    // Source and target channels are listed in the same order, so one index p serves both arrays.
    const qel::_channel<float>* from[] = { &image->chnb(), &image->chne(), &image->chnf() };
    qel::_channel<float>* to[] = { &big.chnb(), &big.chne(), &big.chnf() };
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y) {
            // Integer division picks the source pixel: columns 4 and 5 both read column 2.
            // Doubling the picture also doubles the shift between frames, from (+15, -9) to (+30,
            // -18).
            float* dst = to[p]->row(y);
            for (int x = 0; x < w; ++x)
                dst[x] = from[p]->row(y / 2)[x / 2];
        }
    qel::_config_params params;
    params.set_wstring("file", target.toStdWString());
    params.set_wstring("tiff.type", L"16bit");
    qel::io::write_output_file(big, params, qel::dummy_task_controller);
}

// Shared by the tests of the suite, so the enlarged files are written once. It is created on first
// use and deleted in TearDownTestSuite, which also removes the files.
QTemporaryDir* shiftedDir = nullptr;

// The shifted bracket at 1536 × 1024, frames 1 and 3 moved by (+30, -18) and (-22, +12) px.
QStringList shiftedBracket()
{
    if (shiftedDir == nullptr) {
        shiftedDir = new QTemporaryDir();
        for (const char* name : { "small_m1.tif", "small_m2.tif", "small_m3.tif" })
            writeEnlarged(bracketFile(name), shiftedDir->filePath(name));
    }
    return { shiftedDir->filePath("small_m1.tif"), shiftedDir->filePath("small_m2.tif"),
        shiftedDir->filePath("small_m3.tif") };
}

// One exposure value per file, in the order of shiftedBracket. The direct engine call and the
// requests use the same list, so their results can be compared.
const QList<float> k_shifted_evs = { -2.f, 0.f, 2.f };

// Builds a request ready for process(). updateOperation must be called: without it the operation
// list does not hold its one entry, and process() throws, as the test of the refused request
// shows.
MergeHDROperation request(const QStringList& files, bool align, enumWBType wb, int mapping = 0)
{
    MergeHDROperation op;
    op.setFiles(files);
    op.m_align = align;
    op.setWbType(wb);
    op.m_dynamic_range_mapping = mapping;
    op.updateOperation();
    return op;
}

int intTag(const qel::image::_generic_image& image, const std::string& name)
{
    return qel::image::read_int_tag(image.get_meta().get(name));
}

// Owns the images a process() call returns.
struct Results {
    QVector<HistoricImage*> images;
    ~Results() { qDeleteAll(images); }
};

class BatchMergeProcessorTest : public ::testing::Test {
protected:
    // The core is started once for the whole suite, not per test. The plain TEST cases below form
    // another suite, which does not go through this start.
    static void SetUpTestSuite() { nvt_app_test::startCore(); }
    static void TearDownTestSuite()
    {
        delete shiftedDir;
        shiftedDir = nullptr;
    }

    // The test framework builds a new fixture for each test, so no progress or cancellation
    // carries over between tests. Loops that call process() several times reset it themselves.
    ProgressReporter reporter;
};

TEST(BatchMergeProcessor, OutputBaseName)
{
    // The rows show which part counts: the text after the last "hdr-" up to the next dot. Thus
    // "hdr-a-hdr-b.c.d" gives "b", and a name without the prefix gives an empty string.
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        { "D:/out/hdr-IMG_0001-0003.tif", "IMG_0001-0003" },
        { "/out/IMG_0001.tif", "" },
        { "hdr-a-hdr-b.c.d", "b" },
        { "/out/hdr-night", "night" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString(c.base), batchMergeProcessor::outputBaseName(c.path)) << c.path;
}

TEST(BatchMergeProcessor, ManualWhiteBalanceScalesTheCropToTheScreen)
{
    // A 6000 × 4000 merge on a 1920 × 1080 desktop: s = min(0.32, 0.27).
    const float s = batchMergeProcessor::screenScale(QSize(1920, 1080), 6000, 4000);
    EXPECT_FLOAT_EQ(0.27f, s);
    int left = 10, top = 10, right = 5990, bottom = 3990;
    // Each edge is rounded to the nearest pixel: 10 × 0.27 = 2.7 becomes 3, while 5990 × 0.27 =
    // 1617.3 becomes 1617 and 3990 × 0.27 = 1077.3 becomes 1077.
    batchMergeProcessor::scaleCrop(s, left, top, right, bottom);
    EXPECT_EQ(3, left);
    EXPECT_EQ(3, top);
    EXPECT_EQ(1617, right);
    EXPECT_EQ(1077, bottom);
    // Never enlarged.
    EXPECT_FLOAT_EQ(1.f, batchMergeProcessor::screenScale(QSize(3840, 2160), 768, 512));
}

TEST(BatchMergeProcessor, NoiseLevelKeepsTheMeasuredFloorWithoutAMean)
{
    // A black picture (mean b 0) and one with every sample at the floor (no mean at all).
    for (const float b : { 0.f, -30.f }) {
        // The third argument is the measured noise level. The formula checked further down divides
        // by the mean of b, so with a mean of zero or none at all this 0.25 has to survive
        // unchanged.
        qel::image::_internal_image image(4, 3, 0.25f);
        float* samples = image.chnb().data();
        for (int i = 0; i < image.chnb().size(); ++i)
            samples[i] = b;
        batchMergeProcessor::setNoiseLevel(image);
        EXPECT_FLOAT_EQ(0.25f, image.get_bnoise()) << "b = " << b;
    }
    // Mean b = 2, floor 0.25: 0.25 × 1.416372 × 0.18 / 2.
    qel::image::_internal_image image(4, 3, 0.25f);
    float* samples = image.chnb().data();
    for (int i = 0; i < image.chnb().size(); ++i)
        samples[i] = 2.f;
    batchMergeProcessor::setNoiseLevel(image);
    // The product is about 0.03187. It is computed in double here, hence a small tolerance instead
    // of exact equality.
    EXPECT_NEAR(0.25 * 1.416372 * 0.18 / 2.0, image.get_bnoise(), 1e-7);
}

TEST_F(BatchMergeProcessorTest, RequestWithoutItsSingleOperationIsRefused)
{
    // updateOperation is deliberately not called, so the request has files but no operation to
    // run.
    MergeHDROperation op;
    op.setFiles(plainBracket());
    batchMergeProcessor processor(reporter, QSize(1920, 1080));
    Results results;
    try {
        processor.process(results.images, op);
        FAIL() << "no error";
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ("Assertion 'op_list.size() == 1'", e.what());
    }
    EXPECT_TRUE(results.images.isEmpty());
}

TEST_F(BatchMergeProcessorTest, SourcesOfDifferentSizesFailBeforeTheMerge)
{
    // shooting.jpg is 24 × 16; the bracket is 768 × 512.
    const QStringList files
        = { bracketFile("small_1.jpg"), nvt_app_test::dataPath("browser/shooting.jpg"), bracketFile("small_3.jpg") };
    batchMergeProcessor processor(reporter, QSize(1920, 1080));
    Results results;
    // The progress count is taken before the call. If it is the same after the error, the size
    // check ran before any step was completed.
    const int before = reporter.done();
    try {
        processor.process(results.images, request(files, false, eWBAsShot));
        FAIL() << "no error";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ("Merge images must all be of the same size", e.what());
    }
    EXPECT_EQ(before, reporter.done()) << "the merge started";
    EXPECT_TRUE(results.images.isEmpty());
}

TEST(BatchMergeProcessor, SizeCheckComparesTheFilesWhoseHeadersCanBeRead)
{
    // The headers are read side by side. A file whose header cannot be read is left to the merge,
    // which passes it over and names it; the sizes of the others must agree.
    QTemporaryDir dir;
    // The name ends in .jpg but the content is text, so only reading the header shows that it is
    // no picture.
    const QString text = dir.filePath("notes.jpg");
    {
        // The inner scope closes the file, which flushes the text to disk before the check reads
        // it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all, only words in a file named like one");
    }
    const QString small = nvt_app_test::dataPath("browser/shooting.jpg"); // 24 × 16
    const QString a = bracketFile("small_1.jpg");
    const QString b = bracketFile("small_2.jpg");
    const QString c = bracketFile("small_3.jpg");
    const QString sizeError = "Merge images must all be of the same size";
    // The unreadable file stands first, in the middle and last, so the size to compare with cannot
    // simply be that of the first file. A missing file counts as unreadable too. The last row
    // hides the odd size at the end of six files.
    const struct {
        QStringList files;
        QString error; // empty: no error
    } cases[] = {
        { { a, b, c }, QString() },
        { { a, small, text }, sizeError },
        { { a, text, small }, sizeError },
        { { text, a, b }, QString() },
        { { a, dir.filePath("gone.jpg"), c }, QString() },
        { { a, b, c, a, b, small }, sizeError },
    };
    for (const auto& k : cases) {
        QList<QFileInfo> files;
        for (const QString& file : k.files)
            files.append(QFileInfo(file));
        QString error;
        try {
            batchMergeProcessor::checkSameSize(files);
        } catch (const std::exception& e) {
            // An empty string stands for success, so one comparison covers both a missing error
            // and an unexpected one.
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(k.error, error) << k.files.join(", ").toStdString();
    }
}

TEST_F(BatchMergeProcessorTest, CancelledBeforeTheMerge)
{
    // The request itself is sound and the cancellation comes before the call, so the only outcome
    // accepted is the cancellation error, not an empty result.
    reporter.cancel();
    batchMergeProcessor processor(reporter, QSize(1920, 1080));
    Results results;
    try {
        processor.process(results.images, request(plainBracket(), false, eWBAsShot));
        FAIL() << "no error";
    } catch (const qel::_nvterror_cancelled& e) {
        EXPECT_STREQ("User canceled", e.what());
    }
}

// The document holds the engine's own pixels, converted once, with the noise level set; an EV
// list of the wrong length changes nothing.
TEST_F(BatchMergeProcessorTest, SingleMergeGivesTheEnginesPixels)
{
    reporter.reset();
    std::list<std::wstring> paths;
    for (const QString& file : plainBracket())
        paths.push_back(file.toStdWString());
    // The reference is made by calling the engine directly with the settings the request should
    // lead to: no alignment and the camera's own white balance. One colour conversion follows, as
    // a second one would change the pixels.
    qel::hdri::_merge_options options;
    options.disable_align().set_raw_camwb(true);
    auto engine = qel::hdri::merge(paths, {}, options, qel::dummy_task_controller);
    auto expected = qel::image::create_internal_image(*engine);
    qel::cmss::convert(*engine, *expected, qel::dummy_task_controller, qel::_config_params());

    // The first round gives no exposure values, the second two values for three files. Both must
    // match the reference, which was merged without any.
    for (const QList<float>& evs : { QList<float>(), QList<float> { -2.f, 2.f } }) {
        MergeHDROperation op = request(plainBracket(), false, eWBAsShot);
        op.m_ev_values = evs;
        batchMergeProcessor processor(reporter, QSize(1920, 1080));
        Results results;
        reporter.reset();
        processor.process(results.images, op);
        ASSERT_EQ(1, results.images.size());
        const qel::image::_internal_image* image = HistoricImage::get_image(results.images[0]);
        ASSERT_NE(nullptr, image);
        ASSERT_EQ(768, image->get_width());
        ASSERT_EQ(512, image->get_height());
        // The points include the first and last pixel, (0, 0) and (767, 511). Equality is exact
        // because both sides should run the same calculation on the same input.
        for (const auto& [x, y] : { std::pair { 0, 0 }, { 383, 255 }, { 767, 511 }, { 100, 400 } }) {
            EXPECT_EQ(expected->get_pixel(x, y).c0, image->get_pixel(x, y).c0) << x << "," << y;
            EXPECT_EQ(expected->get_pixel(x, y).c1, image->get_pixel(x, y).c1) << x << "," << y;
        }
        const float bnoise = image->get_bnoise();
        // The same scaling as in the noise level test, applied to the reference: its noise level
        // times 1.416372 × 0.18, divided by the mean of b.
        EXPECT_FLOAT_EQ(expected->get_effective_bnoise() * 1.416372f * 0.18f / expected->get_mean_b(), bnoise);
        EXPECT_EQ(0, image->get_meta().external_blocks().count("External Colorspace"));
        qel::_config_params params;
        results.images[0]->get_parameters(params);
        EXPECT_TRUE(params.get_bool("need_B0_correction"));
        EXPECT_EQ(0, params.get_int("dynamic_range_mapping"));
        // Crop and tone values belong to the manual white balance with its screen-size picture. A
        // merge as shot leaves them unset and keeps no raw image.
        EXPECT_FALSE(params.is_set("crop.left"));
        EXPECT_FALSE(params.is_set("tone_e"));
        EXPECT_EQ(nullptr, results.images[0]->raw_image());
        EXPECT_TRUE(processor.parameters().empty());
        // When process() returns, the last planned step is still open: two of three are done.
        EXPECT_EQ(reporter.taskCount() - 1, reporter.done()) << "three planned steps";
    }
}

// Alignment on: the image is cut to the area every shifted frame covers; off: never cut, and
// no crop values are written.
TEST_F(BatchMergeProcessorTest, CropFollowsTheAlignedArea)
{
    std::list<std::wstring> paths;
    for (const QString& file : shiftedBracket())
        paths.push_back(file.toStdWString());
    // This direct merge supplies the expected crop: the engine writes the edges of the common area
    // into tags of its result.
    qel::hdri::_merge_options options;
    options.enable_align().set_raw_camwb(true);
    auto engine
        = qel::hdri::merge(paths, { k_shifted_evs.begin(), k_shifted_evs.end() }, options, qel::dummy_task_controller);
    const int left = intTag(*engine, qel::hdri::bbox_left_tag_name());
    const int top = intTag(*engine, qel::hdri::bbox_top_tag_name());
    const int right = intTag(*engine, qel::hdri::bbox_right_tag_name());
    const int bottom = intTag(*engine, qel::hdri::bbox_bottom_tag_name());
    // Frames moved by (+15, -9) and (-11, +6) px leave a visibly smaller common area.
    ASSERT_EQ(0, intTag(*engine, qel::hdri::align_failed_tag_name()));
    // Guards for the test itself. If the common area were the whole frame, a cut and an uncut
    // image would have the same size and the checks below would prove nothing.
    ASSERT_GT(left, 40);
    ASSERT_LT(bottom, 1000);

    for (const bool align : { true, false }) {
        batchMergeProcessor processor(reporter, QSize(1920, 1080));
        Results results;
        reporter.reset();
        MergeHDROperation op = request(shiftedBracket(), align, eWBDefault);
        op.m_ev_values = k_shifted_evs;
        processor.process(results.images, op);
        ASSERT_EQ(1, results.images.size());
        int width = 0, height = 0;
        results.images[0]->get_size(width, height);
        // Width is right - left, so the right edge is exclusive. Without alignment the full 1536 ×
        // 1024 must come out.
        EXPECT_EQ(align ? right - left : 1536, width) << "align " << align;
        EXPECT_EQ(align ? bottom - top : 1024, height) << "align " << align;
        EXPECT_TRUE(processor.unalignedFrames().isEmpty());
        qel::_config_params params;
        results.images[0]->get_parameters(params);
        // The crop has already been applied to the image here, so no crop values are passed along,
        // even with alignment on.
        EXPECT_FALSE(params.is_set("crop.left"));
        EXPECT_FALSE(params.is_set("scaled_crop.left"));
    }

    // Manual white balance on a 768 × 512 desktop: the screen-size image at s = 0.5, cut to the
    // scaled area; the full-size bitmap and the crop values go to the document.
    for (const bool align : { true, false }) {
        // The screen is half the merge in both directions: min(768 / 1536, 512 / 1024) = 0.5, the
        // factor used for the expected edges below.
        batchMergeProcessor processor(reporter, QSize(768, 512));
        Results results;
        reporter.reset();
        MergeHDROperation op = request(shiftedBracket(), align, eWBManual);
        op.m_ev_values = k_shifted_evs;
        processor.process(results.images, op);
        ASSERT_EQ(1, results.images.size());
        HistoricImage* result = results.images[0];
        qel::_config_params params;
        result->get_parameters(params);
        int l = left, t = top, r = right, b = bottom;
        batchMergeProcessor::scaleCrop(0.5f, l, t, r, b);
        int width = 0, height = 0;
        result->get_size(width, height);
        // The size comes from the rounded edges, not from a rounded width, since rounding each
        // edge by itself can make a difference of one pixel.
        EXPECT_EQ(align ? r - l : 768, width);
        EXPECT_EQ(align ? b - t : 512, height);
        EXPECT_EQ(align, params.is_set("crop.left"));
        if (align) {
            EXPECT_EQ(left, params.get_int("crop.left"));
            EXPECT_EQ(bottom, params.get_int("crop.bottom"));
            EXPECT_EQ(l, params.get_int("scaled_crop.left"));
            EXPECT_EQ(t, params.get_int("scaled_crop.top"));
            EXPECT_EQ(r, params.get_int("scaled_crop.right"));
            EXPECT_EQ(b, params.get_int("scaled_crop.bottom"));
        }
        EXPECT_FALSE(params.get_bool("has_overlights"));
        EXPECT_TRUE(params.is_set("tone_e"));
        // Both bitmaps stay uncut even when the frames were aligned: 1536 wide for the full one
        // and 768 for the scaled one. Only the document's image is cropped, and the crop values
        // tell where.
        ASSERT_NE(nullptr, result->raw_image());
        EXPECT_EQ(1536, result->raw_image()->get_meta().get_width());
        // The parameters hold plain pointers to the very bitmaps the document returns, not to
        // copies.
        EXPECT_EQ(params.get_pointer("original_raw_image"), result->raw_image());
        ASSERT_NE(nullptr, result->scaled_bitmap());
        EXPECT_EQ(768, result->scaled_bitmap()->get_meta().get_width());
        EXPECT_EQ(params.get_pointer("bitmap_image_scaled"), result->scaled_bitmap());
    }
}

// Frames the merge could not align are named with the reason, as the merge result gives them;
// without alignment asked for, none are.
TEST_F(BatchMergeProcessorTest, FramesLeftUnalignedAreNamed)
{
    // At 768 × 512 no frame can be aligned. Given brightest first: the darkest is the base and
    // the other two are named, darker first.
    const QStringList files = { bracketFile("small_3.jpg"), bracketFile("small_1.jpg"), bracketFile("small_2.jpg") };
    const QString reason = "The frame is too small to be aligned (it needs at least 636 pixels each way).";
    for (const bool align : { true, false }) {
        batchMergeProcessor processor(reporter, QSize(1920, 1080));
        Results results;
        reporter.reset();
        processor.process(results.images, request(files, align, eWBAsShot));
        ASSERT_EQ(1, results.images.size());
        // The names follow the frames' brightness and not the order of the request, in which
        // small_3.jpg came first.
        EXPECT_EQ(align ? QStringList({ "small_2.jpg: " + reason, "small_3.jpg: " + reason }) : QStringList(),
            processor.unalignedFrames())
            << "align " << align;
    }

    // The lines from the tags alone; a file position outside the list is given by number.
    qel::image::_bitmap_image_meta meta(4, 4, qel::color::_colorspace_sRGB::create(false));
    EXPECT_TRUE(batchMergeProcessor::unalignedFramesOf(meta, {}).isEmpty()) << "no tags";
    // The first tag holds the number of entries, and each entry then has its own file and reason
    // tag. File positions count from 0, so 1 means b.tif. Position 5 lies outside the two files
    // and is shown as #6, counted from 1.
    meta.set(qel::hdri::align_failed_tag_name(), qel::image::make_int_tag(2));
    meta.set(qel::hdri::align_failed_file_tag_name(0), qel::image::make_int_tag(1));
    // The dash and the comparison sign lie outside ASCII, so this also checks that the reason
    // survives the way from wide string to QString.
    meta.set(qel::hdri::align_failed_reason_tag_name(0), qel::image::make_string_tag(L"Zu klein \u2013 \u2265 636 px"));
    meta.set(qel::hdri::align_failed_file_tag_name(1), qel::image::make_int_tag(5));
    meta.set(qel::hdri::align_failed_reason_tag_name(1), qel::image::make_string_tag(L"no match"));
    EXPECT_EQ(
        QStringList({ QString::fromWCharArray(L"b.tif: Zu klein \u2013 \u2265 636 px"), QString("#6: no match") }),
        batchMergeProcessor::unalignedFramesOf(meta, { QFileInfo("/x/a.tif"), QFileInfo("/x/b.tif") }));

    // Frames aligned as closely as a shift and turn allow are named apart from those.
    EXPECT_TRUE(batchMergeProcessor::inexactFramesOf(meta, {}).isEmpty()) << "no tags";
    meta.set(qel::hdri::align_inexact_tag_name(), qel::image::make_int_tag(1));
    meta.set(qel::hdri::align_inexact_file_tag_name(0), qel::image::make_int_tag(0));
    meta.set(qel::hdri::align_inexact_pixels_tag_name(0), qel::image::make_float_tag(3.2f));
    // The line shown to the user takes this note as it stands, after the file name.
    meta.set(qel::hdri::align_inexact_note_tag_name(0), qel::image::make_string_tag(L"3 px apart"));
    EXPECT_EQ(QStringList({ QString("a.tif: 3 px apart") }),
        batchMergeProcessor::inexactFramesOf(meta, { QFileInfo("/x/a.tif"), QFileInfo("/x/b.tif") }));
}

TEST_F(BatchMergeProcessorTest, MappingYieldsTheImageBeforeItToo)
{
    // Only the row with mapping 1 and the as-shot balance yields two images, which takes five
    // steps instead of three. With a manual white balance the same mapping leaves a single image.
    const struct {
        int mapping;
        enumWBType wb;
        int images;
        int steps;
    } cases[] = {
        { 4, eWBAsShot, 1, 3 },
        { 1, eWBManual, 1, 3 },
        { 1, eWBAsShot, 2, 5 },
    };
    for (const auto& c : cases) {
        batchMergeProcessor processor(reporter, QSize(384, 256));
        Results results;
        reporter.reset();
        processor.process(results.images, request(plainBracket(), false, c.wb, c.mapping));
        ASSERT_EQ(c.images, results.images.size()) << "mapping " << c.mapping;
        EXPECT_EQ(c.steps, reporter.taskCount());
        // As with the plain merge, the last step stays open: 2 of 3 or 4 of 5 are done on return.
        EXPECT_EQ(c.steps - 1, reporter.done());
        if (c.images == 2) {
            // The first is the merge as it was, the second the mapped one.
            const auto* before = HistoricImage::get_image(results.images[0]);
            const auto* after = HistoricImage::get_image(results.images[1]);
            // A pixel near the middle is enough to show that the second image was really changed
            // and is not the first one again.
            EXPECT_NE(before->get_pixel(383, 255).c0, after->get_pixel(383, 255).c0);
        }
    }
}

// The camera bracket merges as shot: the engine's bitmap balanced to the white it reports, its
// near-clipped highlights pulled to grey, then converted once.
TEST_F(BatchMergeProcessorTest, CameraBracketMergesAsShot)
{
    QStringList files;
    for (const char* name : { "sample1.dng", "sample2.dng", "sample3.dng" })
        files << nvt_app_test::dataPath(std::string("raw/nikon-d5000-bracket/") + name);
    std::list<std::wstring> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdWString());
    qel::hdri::_merge_options options;
    options.disable_align().set_raw_camwb(true);
    auto engine = qel::hdri::merge(paths, {}, options, qel::dummy_task_controller);
    // Makes sure the frames were decoded as camera raw files; otherwise the white balance steps
    // below would be tested on the wrong kind of input.
    ASSERT_EQ(1, engine->get_meta().external_blocks().count("LibRaw"));
    const float e = qel::image::read_float_tag(engine->get_meta().get(qel::hdri::wb_e_tag_name()));
    const float f = qel::image::read_float_tag(engine->get_meta().get(qel::hdri::wb_f_tag_name()));
    // A value that is not finite would spread into the reference pixels, and NaN never compares
    // equal, so the test stops here instead.
    ASSERT_TRUE(std::isfinite(e) && std::isfinite(f));
    // The order matters: the highlights are judged against the threshold after balancing, because
    // the balance changes the channel values. The conversion comes last and works on the finished
    // bitmap.
    qel::raw::apply_wb(*engine, qel::color::_ef(e, f));
    qel::raw::blend_overlights(*engine, batchMergeProcessor::kOverlightThreshold);
    auto expected = qel::image::create_internal_image(*engine);
    qel::cmss::convert(*engine, *expected, qel::dummy_task_controller, qel::_config_params());
    // Frees the full-size engine bitmap before the processor merges the same files again, so that
    // both are not in memory together.
    engine.reset();

    batchMergeProcessor processor(reporter, QSize(1920, 1080));
    Results results;
    reporter.reset();
    processor.process(results.images, request(files, false, eWBAsShot));
    ASSERT_EQ(1, results.images.size());
    const qel::image::_internal_image* image = HistoricImage::get_image(results.images[0]);
    ASSERT_NE(nullptr, image);
    ASSERT_EQ(expected->get_width(), image->get_width());
    for (const auto& [x, y] : { std::pair { 100, 100 }, { 2155, 1434 }, { 4000, 2700 } }) {
        EXPECT_EQ(expected->get_pixel(x, y).c0, image->get_pixel(x, y).c0) << x << "," << y;
        EXPECT_EQ(expected->get_pixel(x, y).c1, image->get_pixel(x, y).c1) << x << "," << y;
        EXPECT_EQ(expected->get_pixel(x, y).c2, image->get_pixel(x, y).c2) << x << "," << y;
    }
}

// A batch writes finished files: a white balance left for the user to set is merged as shot. The
// file is the full-size merge, the same as the as-shot batch writes, on a desktop smaller than it.
TEST_F(BatchMergeProcessorTest, BatchMergesAManualWhiteBalanceAsShot)
{
    QTemporaryDir dir;
    QList<QFileInfo> group;
    for (const QString& file : plainBracket())
        group.append(QFileInfo(file));
    // Slot 0 receives the file of the manual request and slot 1 that of the as-shot request, in
    // the order of `types`.
    std::unique_ptr<qel::image::_internal_image> written[2];
    const enumWBType types[] = { eWBManual, eWBAsShot };
    for (int k = 0; k < 2; ++k) {
        MergeHDROperation op = request(plainBracket(), false, types[k]);
        op.m_save_configuration.set_wstring("format", L"tiff");
        // This desktop is half the merge's size. A result scaled for the screen would be 384 ×
        // 256, so the check for 768 × 512 below shows that the batch ignores the screen.
        batchMergeProcessor processor(reporter, QSize(384, 256));
        reporter.reset();
        const QString path = dir.filePath(QStringLiteral("batch%1.tiff").arg(k));
        ASSERT_TRUE(processor.processBatch(group, path, op));
        EXPECT_TRUE(processor.parameters().empty()) << "nothing kept for a user to set";
        std::ifstream in(path.toStdString(), std::ios::binary);
        ASSERT_TRUE(in.good()) << path.toStdString();
        // The file is read back from disk, so the comparison covers the saved result and not just
        // the image in memory.
        written[k] = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    }
    ASSERT_EQ(768, written[0]->get_width());
    ASSERT_EQ(512, written[0]->get_height());
    ASSERT_EQ(768, written[1]->get_width());
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 383, 255 }, { 767, 511 }, { 100, 400 } }) {
        // Exact equality is fair although saving may round values: both files were written in the
        // same format, so equal merges lose the same amount.
        EXPECT_EQ(written[1]->get_pixel(x, y).c0, written[0]->get_pixel(x, y).c0) << x << "," << y;
        EXPECT_EQ(written[1]->get_pixel(x, y).c1, written[0]->get_pixel(x, y).c1) << x << "," << y;
        EXPECT_EQ(written[1]->get_pixel(x, y).c2, written[0]->get_pixel(x, y).c2) << x << "," << y;
    }
}

TEST_F(BatchMergeProcessorTest, SaveKeepsAWriteProtectedTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("kept.tiff");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old content");
    }
    // Only the file is made read-only, not its directory. On POSIX systems a rename over it could
    // still succeed, so the refusal cannot be left to the rename.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    qel::image::_internal_image image(8, 6, -1.f);
    qel::_config_params save;
    save.set_wstring("format", L"tiff");
    save.set_wstring("file", target.toStdWString());
    try {
        batchMergeProcessor::saveImage(image, save, qel::dummy_task_controller);
        FAIL() << "no error";
    } catch (const qel::_nvterror_runtime& e) {
        // The message must name the target the user chose and the system's reason, not some
        // temporary path.
        EXPECT_EQ(QStringLiteral("Can't replace existing file %1: Permission denied").arg(target),
            QString::fromUtf8(e.what()));
    }
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("old content"), file.readAll());
    // The directory may hold only the old file, so a save that fails must also clear away whatever
    // it wrote on the side.
    EXPECT_EQ(QStringList { "kept.tiff" }, QDir(dir.path()).entryList(QDir::Files)) << "no temporary file stays";

    // A writable target is replaced whole.
    const QString other = dir.filePath("replaced.tiff");
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old content");
    }
    save.set_wstring("file", other.toStdWString());
    batchMergeProcessor::saveImage(image, save, qel::dummy_task_controller);
    QFile replaced(other);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    // The first four bytes identify a TIFF file, as "II*" and a zero byte in little-endian order
    // or "MM", a zero byte and "*" in big-endian order. The length 4 is given explicitly because
    // the zero byte would otherwise end the string.
    const QByteArray head = replaced.read(4);
    EXPECT_TRUE(head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4)) << head.toHex().constData();
}

} // namespace
