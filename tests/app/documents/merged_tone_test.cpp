// A merged bracket opened as the application opens it: the merge manager's result handed to the document
// list, which keeps the automatic exposure and slope of a merge result. A few pixels black in every frame
// (a patch, dead photosites, a black border) are black in the merged picture; it must open as the same
// bracket opens without them. The truth is that bracket, its darkest tones lifted so that it holds no black
// pixel of its own, merged and opened the same way: the mean grey of the picture on screen within 0.02, and
// its image range as the histogram panel works it out, over the picture's own pixels, within half a stop. The
// panel's own figure stays within half a stop for all three, with Preview on and off: a border toned shows as
// the darkest tones on screen (the local operators see it), but the histogram counts what is black in the source
// as black, toned or not, and the range leaves it out.
// Frames as most cameras write them (8 bits, sRGB-encoded) go the same way, with a black border of 3 or 12
// columns and a fisheye's black corners besides, Align off and on, shown on a screen of the frames' size and on
// a smaller one, where the tone model and the histogram see a reduced copy of the picture.

#include "documents/image_context_manager.h"

#include "base/custom_message_box.h"
#include "display/bitmap_image_rgb32.h"
#include "display/histogram_model.h"
#include "mergeflow/merge_manager.h"
#include "support/bracket_truth.h"

#include "image/internal_image.h"
#include "runtime/channel.h"
#include "transform/histograms/ev_histogram.h"
#include "transform/histograms/qoz_histogram.h"

#include "document_fixture.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Frames of this size are shown on a screen of the same size: the tone model sees every pixel.
constexpr int k_width = 2048;
constexpr int k_height = 1024;

using Dead = std::function<bool(int x, int y)>;

struct Opened {
    int frameWidth = k_width; ///< of the merged frames
    int frameHeight = k_height;
    int width = 0; ///< of the picture on screen
    int height = 0;
    double panel = 0; ///< the image range the histogram panel shows, stops
    double panelUntoned = 0; ///< the same with Preview off: the merged picture as it came out of the merge
    double grey = 0; ///< mean grey of the picture on screen, 0 … 1
    std::vector<float> greys; ///< grey of each pixel on screen, 0 … 1
    std::vector<float> shown; ///< brightness plane of the picture on screen, natural logarithm
    std::vector<float> untoned; ///< the same with Preview off
};

/// For each pixel of `picture` on screen, whether its area shows a frame pixel for which `skip` holds.
std::vector<char> skippedOf(const Opened& picture, const Dead& skip)
{
    std::vector<char> out(static_cast<std::size_t>(picture.width) * picture.height, 0);
    if (!skip)
        return out;
    const double sx = static_cast<double>(picture.width) / picture.frameWidth;
    const double sy = static_cast<double>(picture.height) / picture.frameHeight;
    for (int y = 0; y < picture.frameHeight; ++y)
        for (int x = 0; x < picture.frameWidth; ++x)
            if (skip(x, y)) {
                const int x1 = std::min(picture.width, static_cast<int>(std::ceil((x + 1) * sx)));
                const int y1 = std::min(picture.height, static_cast<int>(std::ceil((y + 1) * sy)));
                for (int v = static_cast<int>(y * sy); v < y1; ++v)
                    for (int u = static_cast<int>(x * sx); u < x1; ++u)
                        out[static_cast<std::size_t>(v) * picture.width + u] = 1;
            }
    return out;
}

/// The mean grey on screen of the pixels of `picture` that `skip` leaves alone.
double greyOf(const Opened& picture, const Dead& skip)
{
    const std::vector<char> skipped = skippedOf(picture, skip);
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < skipped.size(); ++i)
        if (!skipped[i]) {
            sum += picture.greys[i];
            ++count;
        }
    return count == 0 ? 0 : sum / static_cast<double>(count);
}

/// The image range the histogram panel works out, over the pixels of `picture` that `skip` leaves alone, stops:
/// of the picture on screen, or with `untoned` of the picture with Preview off. With `seen`, the pixels `skip` takes
/// and those black with Preview off (stored at the floor of the brightness plane, −20: no frame saw them) are
/// counted as black, which takes no part in the lower bound: the range of what some frame saw, its extreme shares
/// those of the whole picture.
double rangeOf(const Opened& picture, const Dead& skip, bool untoned = false, bool seen = false)
{
    const std::vector<char> skipped = skippedOf(picture, skip);
    const std::vector<float>& values = untoned ? picture.untoned : picture.shown;
    if (values.size() != skipped.size() || (seen && picture.untoned.size() != skipped.size())) {
        ADD_FAILURE() << "no picture to work the range out over";
        return 0;
    }
    std::vector<float> own;
    for (std::size_t i = 0; i < skipped.size(); ++i)
        if (seen)
            own.push_back(skipped[i] || picture.untoned[i] <= -20.f ? -20.f : values[i]);
        else if (!skipped[i])
            own.push_back(values[i]);
    qel::_channel<float> plane(static_cast<int>(own.size()), 1);
    std::copy(own.begin(), own.end(), plane.row(0));
    const qel::image::_ev_histogram counted(plane);
    return (counted.max_ev() - counted.min_ev()) / std::numbers::ln2;
}

class MergedToneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        document_fixture::startDisplay();
        setScreen(QSize(k_width, k_height));
        documents = std::make_unique<ImageContextManager>();
        documents->setDefaultTileEdge(256);
        // The tab bar selects a new tab at once; the histogram panel is 256 bins wide.
        QObject::connect(documents.get(), &ImageContextManager::signalAddImage, &window,
            [this](ImageContextPointer) { documents->slotSetCurrentImage(documents->count() - 1); });
        QObject::connect(documents.get(), &ImageContextManager::signalGetCurrentTabIndex, &window,
            [this](int& index) { index = documents->currentIndex(); });
        QObject::connect(
            documents.get(), &ImageContextManager::signalGetHistogramWidth, &window, [](int& width) { width = 256; });
        // Closing a merged picture asks whether to save it: not. Any other box fails the test instead of waiting
        // for a user.
        previousHook = CustomMessageBox::setExecHook([](CustomMessageBox& box) {
            if (auto* dontSave = box.findChild<QPushButton*>(QStringLiteral("dontSaveButton"))) {
                dontSave->click();
                return box.result();
            }
            ADD_FAILURE() << "unexpected box: " << box.text().toStdString();
            return int(QMessageBox::Ok);
        });
        // As the application wires them: a merge result goes to the document list.
        merges = std::make_unique<MergeManager>(&window);
        QObject::connect(merges.get(), &MergeManager::signalMergeComplete, documents.get(),
            &ImageContextManager::slotAddMergedImage);
    }

    void TearDown() override
    {
        merges.reset();
        documents.reset();
        document_fixture::waitFor([] { return false; }, 50);
        HistoricImage::setScreenSizeForTests({});
        CustomMessageBox::setExecHook(previousHook);
    }

    /// Merges the bracket of `scene` (its three frames unmoved, black where `black` holds, written with `bits`
    /// per sample; as JPEGs of `quality` when it is above 0, shaded by `shade` when given) and opens it as the
    /// application does, with Align on or off; what the histogram panel and the screen show once it is rendered.
    Opened mergeAndOpen(const nvt_test::bracket_scene& scene, const Dead& black, int bits = 16, bool align = false,
        int quality = 0, const std::function<float(int, int)>& shade = {})
    {
        QTemporaryDir dir;
        QStringList files;
        for (int n = 0; n < 3; ++n) {
            files << dir.filePath(QStringLiteral("frame%1.%2").arg(n).arg(quality > 0 ? "jpg" : "tif"));
            scene.write_frame(files.last().toStdString(), scene.centred(), n, black, bits, quality, shade);
        }
        MergeHDROperation request;
        request.setFiles(files);
        request.m_align = align;
        request.m_output_name = QStringLiteral("merged");
        request.setWbType(eWBAsShot);
        request.updateOperation();
        const int before = documents->count();
        merges->slotMergeImage(request);
        Opened opened;
        opened.frameWidth = scene.width();
        opened.frameHeight = scene.height();
        if (documents->count() != before + 1) {
            ADD_FAILURE() << "the merged picture was not opened";
            return opened;
        }
        const ImageContextPointer document = documents->getCurrentImageContext();
        EXPECT_TRUE(document->isMerged());
        EXPECT_TRUE(document->autoOffsets());
        EXPECT_TRUE(document->isPreview());
        if (!document_fixture::waitRendered(*document, 120000)) {
            ADD_FAILURE() << "the merged picture was not rendered";
            return opened;
        }
        const qel::image::_qoz_histogram* histogram = document->getHistogramModel()->histogram();
        EXPECT_NE(nullptr, histogram);
        if (histogram != nullptr)
            opened.panel = histogram->image_range();

        const HistoricImagePointer shown = document->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE);
        const qel::image::_internal_image* picture = HistoricImage::get_image(shown.data());
        EXPECT_NE(nullptr, picture);
        // The frames reduced to fit the screen, their sides in proportion.
        const double fit
            = std::min({ 1.0, double(screen.width()) / scene.width(), double(screen.height()) / scene.height() });
        if (picture != nullptr && picture->get_width() == static_cast<int>(scene.width() * fit)
            && picture->get_height() == static_cast<int>(scene.height() * fit)) {
            opened.width = picture->get_width();
            opened.height = picture->get_height();
            opened.shown.assign(
                picture->chnb().row(0), picture->chnb().row(0) + std::size_t(opened.width) * opened.height);
        } else {
            ADD_FAILURE() << "the picture on screen is not of the frames' size fitted to the screen";
        }
        const std::vector<unsigned char> bytes = document_fixture::pixels(shown);
        EXPECT_EQ(bytes.size(), std::size_t { 4 } * opened.width * opened.height);
        double sum = 0;
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
            opened.greys.push_back(static_cast<float>((bytes[i] + bytes[i + 1] + bytes[i + 2]) / (3.0 * 255.0)));
            sum += opened.greys.back();
        }
        opened.grey = bytes.empty() ? 0 : sum / static_cast<double>(bytes.size() / 4);

        documents->slotSetPreview(false, false);
        if (const qel::image::_qoz_histogram* untoned = document->getHistogramModel()->histogram())
            opened.panelUntoned = untoned->image_range();
        const qel::image::_internal_image* source
            = HistoricImage::get_image(document->getSourceImage()->get_image(IMAGE_SCREEN_SIZE).data());
        if (source != nullptr && source->get_width() == opened.width && source->get_height() == opened.height)
            opened.untoned.assign(
                source->chnb().row(0), source->chnb().row(0) + std::size_t(opened.width) * opened.height);
        else
            ADD_FAILURE() << "the picture with Preview off is not of the size on screen";

        bool closed = false;
        documents->slotRemoveImage(documents->currentIndex(), closed);
        EXPECT_TRUE(closed);
        return opened;
    }

    /// Where the picture is shown: a screen of the frames' size shows every pixel; a smaller one, as most
    /// screens are, a reduced copy, which the tone model and the histogram then see.
    void setScreen(const QSize& size)
    {
        screen = size;
        HistoricImage::setScreenSizeForTests(size);
    }

    QSize screen { k_width, k_height };
    QMainWindow window;
    std::unique_ptr<ImageContextManager> documents;
    std::unique_ptr<MergeManager> merges;
    CustomMessageBox::ExecHook previousHook;
};

TEST_F(MergedToneTest, AFewBlackPixelsLeaveAMergedPictureAsItOpensWithoutThem)
{
    struct Case {
        const char* what;
        Dead black;
    };
    const Case cases[] = {
        { "a patch of 10 x 10 black pixels", [](int x, int y) { return x >= 800 && x < 810 && y >= 400 && y < 410; } },
        { "100 dead pixels", [](int x, int y) { return (y * k_width + x) % 20972 == 101; } },
        { "a black border of 3 columns", [](int x, int) { return x < 3; } },
    };
    for (const char* name : { "hdr/real-courtyard.exr", "hdr/real-night.exr" }) {
        nvt_test::bracket_scene scene(
            std::filesystem::path(nvt_app_test::dataPath(name).toStdString()), 2.1, k_width, k_height);
        scene.lift_shadows();
        const Opened truth = mergeAndOpen(scene, {});
        ASSERT_FALSE(truth.shown.empty());
        std::printf("%s: panel %.2f, range %.2f, grey %.3f\n", name, truth.panel, rangeOf(truth, {}), truth.grey);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            const Opened got = mergeAndOpen(scene, c.black);
            ASSERT_FALSE(got.shown.empty());
            const double truthRange = rangeOf(truth, c.black);
            const double gotRange = rangeOf(got, c.black);
            std::printf("  %s: panel %.2f -> %.2f, untoned %.2f -> %.2f, range %.2f -> %.2f, grey %.3f -> %.3f\n",
                c.what, truth.panel, got.panel, truth.panelUntoned, got.panelUntoned, truthRange, gotRange, truth.grey,
                got.grey);
            EXPECT_NEAR(got.grey, truth.grey, 0.02);
            EXPECT_NEAR(gotRange, truthRange, 0.5);
            EXPECT_NEAR(got.panel, truth.panel, 0.5);
            EXPECT_NEAR(got.panelUntoned, truth.panelUntoned, 0.5);
        }
    }
}

// Frames as most cameras write them, 8 bits and sRGB-encoded: a black border, a fisheye's black corners and the
// few black pixels above, black in every frame, leave the merged picture as the same bracket opens without them
// (the fisheye's picture is its circle: it is compared with the same circle of the bracket without corners),
// with Align off and on; the histogram panel's image range too, Preview on and off.
TEST_F(MergedToneTest, BlackInEveryEightBitFrameLeavesAMergedPictureAsItOpensWithoutIt)
{
    const auto outsideCircle = [](int x, int y) { return nvt_test::outside_fisheye_circle(k_width, k_height, x, y); };
    struct Case {
        const char* what;
        Dead black;
        bool align;
    };
    const Case cases[] = {
        { "a black border of 3 columns", [](int x, int) { return x < 3; }, false },
        { "a black border of 12 columns, Align on", [](int x, int) { return x < 12; }, true },
        { "a fisheye's black corners", outsideCircle, false },
        { "a fisheye's black corners, Align on", outsideCircle, true },
        { "a patch of 10 x 10 black pixels", [](int x, int y) { return x >= 800 && x < 810 && y >= 400 && y < 410; },
            false },
        { "100 dead pixels", [](int x, int y) { return (y * k_width + x) % 20972 == 101; }, false },
    };
    // A screen of the frames' size, and one smaller, as most are for a camera's frames: the picture there is
    // a reduced copy, whose pixels beside the black must not come out darker than the picture holds.
    for (const QSize& onScreen : { QSize(k_width, k_height), QSize(1280, 720) })
        for (const char* name : { "hdr/real-courtyard.exr", "hdr/real-night.exr" }) {
            setScreen(onScreen);
            nvt_test::bracket_scene scene(
                std::filesystem::path(nvt_app_test::dataPath(name).toStdString()), 2.1, k_width, k_height);
            scene.lift_shadows();
            const Opened truth = mergeAndOpen(scene, {}, 8);
            ASSERT_FALSE(truth.shown.empty());
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(name) + ": " + c.what + ", on a screen of " + std::to_string(onScreen.width())
                    + " x " + std::to_string(onScreen.height()));
                const Opened got = mergeAndOpen(scene, c.black, 8, c.align);
                ASSERT_FALSE(got.shown.empty());
                const double truthRange = rangeOf(truth, c.black);
                const double gotRange = rangeOf(got, c.black);
                const double truthGrey = greyOf(truth, c.black);
                const double gotGrey = greyOf(got, c.black);
                const double truthUntoned = rangeOf(truth, c.black, true, true);
                const double truthSeen = rangeOf(truth, c.black, false, true);
                std::printf("%s, %s, screen %d: range %.2f -> %.2f, grey %.3f -> %.3f, panel %.2f (%.2f seen) -> "
                            "%.2f, untoned %.2f -> %.2f\n",
                    name, c.what, onScreen.width(), truthRange, gotRange, truthGrey, gotGrey, truth.panel, truthSeen,
                    got.panel, truthUntoned, got.panelUntoned);
                EXPECT_NEAR(gotGrey, truthGrey, 0.02);
                EXPECT_NEAR(gotRange, truthRange, 0.5);
                // The figure the panel shows, Preview on and off, over the pixels some frame saw.
                EXPECT_NEAR(got.panel, truthSeen, 0.5);
                EXPECT_NEAR(got.panelUntoned, truthUntoned, 0.5);
            }
        }
}

// Frames as cameras write them, JPEG of quality 85 to 95 or 8-bit TIFF, with a black border (3 or 12 columns, 3 rows
// at the top) or a fisheye's black corners: a JPEG leaves them a few levels above black with a ring from the picture
// beside them. The merged picture opens as the same bracket without them: the grey on screen away from them within
// 0.02, and the image range the histogram panel works out over the picture's own pixels within half a stop, and
// so does the panel's own figure with Preview on: it leaves out what no frame saw. (That the
// scene's own dark parts at the frame's side are merged as they are, and so open as before, hdri_merge_unseen_test
// checks.)
TEST_F(MergedToneTest, CameraFramesWithADarkBorderOpenAsTheBracketWithoutIt)
{
    constexpr int w = 600;
    constexpr int h = 300;
    setScreen(QSize(w, h));
    const auto fisheye = [](int x, int y) { return nvt_test::outside_fisheye_circle(w, h, x, y); };
    // What the border touches on screen: it and the JPEG blocks beside it.
    const auto beside = [](const Dead& region) {
        return Dead([region](int x, int y) {
            for (int v = std::max(0, y - 16); v <= std::min(h - 1, y + 16); v += 4)
                for (int u = std::max(0, x - 16); u <= std::min(w - 1, x + 16); u += 4)
                    if (region(u, v))
                        return true;
            return region(std::max(0, x - 16), y) || region(x, std::max(0, y - 16));
        });
    };
    struct Case {
        const char* what;
        Dead black;
        int quality; ///< 0: 8-bit TIFF
    };
    const Case cases[] = {
        { "JPEG 90, a border of 3 columns", [](int x, int) { return x < 3; }, 90 },
        { "JPEG 85, a border of 12 columns", [](int x, int) { return x < 12; }, 85 },
        { "JPEG 95, a border of 3 rows at the top", [](int, int y) { return y < 3; }, 95 },
        { "JPEG 90, a fisheye's black corners", fisheye, 90 },
        { "TIFF 8, a border of 3 columns", [](int x, int) { return x < 3; }, 0 },
        { "TIFF 8, a border of 12 columns", [](int x, int) { return x < 12; }, 0 },
    };
    for (const char* name : { "hdr/real-courtyard.exr", "hdr/real-night.exr" }) {
        const nvt_test::bracket_scene scene(
            std::filesystem::path(nvt_app_test::dataPath(name).toStdString()), 0.6, w, h);
        const Opened cleanJpeg[] = { mergeAndOpen(scene, {}, 8, false, 85), mergeAndOpen(scene, {}, 8, false, 90),
            mergeAndOpen(scene, {}, 8, false, 95) };
        const Opened cleanTiff = mergeAndOpen(scene, {}, 8);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            const Opened got = mergeAndOpen(scene, c.black, 8, false, c.quality);
            ASSERT_FALSE(got.shown.empty());
            const Opened& truth = c.quality == 0 ? cleanTiff : cleanJpeg[(c.quality - 85) / 5];
            const Dead away = beside(c.black);
            const double truthGrey = greyOf(truth, away);
            const double gotGrey = greyOf(got, away);
            // The image range the histogram panel works out over the picture's own pixels: a fisheye's picture
            // is its circle.
            const double truthRange = rangeOf(truth, c.black);
            const double gotRange = rangeOf(got, c.black);
            const double truthUntoned = rangeOf(truth, c.black, true, true);
            const double truthSeen = rangeOf(truth, c.black, false, true);
            std::printf("%s, %s: grey %.3f -> %.3f, range %.2f -> %.2f, panel %.2f (%.2f seen) -> %.2f, untoned %.2f "
                        "(%.2f) -> %.2f\n",
                name, c.what, truthGrey, gotGrey, truthRange, gotRange, truth.panel, truthSeen, got.panel,
                truth.panelUntoned, truthUntoned, got.panelUntoned);
            EXPECT_NEAR(gotGrey, truthGrey, 0.02);
            EXPECT_NEAR(gotRange, truthRange, 0.5);
            // The figure the panel shows with Preview on, against the bracket without the border over the pixels
            // some frame saw (8-bit frames of a scene's deepest shadows hold black of their own).
            EXPECT_NEAR(got.panel, truthSeen, 0.5);
        }
    }
}

} // namespace
