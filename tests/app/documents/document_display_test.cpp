// The current document's display while its tiles render: a change of monitor profile in the middle of a
// render, the view reading the display pixels the workers write, a preparation that ends for a
// document no longer on screen, a failed preparation met by the close question's Save, and the
// quiet of the document layer on the program's output. Also run under the thread checker.

#include "documents/image_context_manager.h"

#include "base/custom_message_box.h"
#include "display/bitmap_image_rgb32.h"
#include "documents/tile_manager.h"
#include "view/visual_image.h"

#include "document_fixture.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

using document_fixture::waitFor;

class StubView : public DocumentView {
public:
    void setImage(const BitmapImageRgb32*, int, int) override { }
    void moveImage(QPoint, bool) override { }
    QPoint visibleOrigin() const override { return {}; }
    QSize visibleSize() const override { return QSize(40, 30); }
    int getTileSize() const override { return 64; }
};

/// The tab bar's part in closing: a close goes through the document list's question.
class StubTabs : public QObject {
public:
    explicit StubTabs(ImageContextManager& manager)
    {
        connect(&manager, &ImageContextManager::signalAddImage, this,
            [&manager](const ImageContextPointer&) { manager.slotSetCurrentImage(manager.count() - 1); });
        connect(&manager, &ImageContextManager::signalRemoveTab, this,
            [&manager](int index, bool& closed) { manager.slotRemoveImage(index, closed); });
        connect(&manager, &ImageContextManager::signalGetCurrentTabIndex, this,
            [&manager](int& index) { index = manager.currentIndex(); });
    }
};

class DocumentDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        document_fixture::startDisplay();
        HistoricImage::setScreenSizeForTests(QSize(300, 200));
        CustomMessageBox::setExecHook([this](CustomMessageBox& box) {
            if (box.icon() == QMessageBox::Critical) {
                errors.append(box.text());
                return int(QMessageBox::Ok);
            }
            ++questions;
            box.button(QMessageBox::Save)->click();
            return box.result();
        });
        manager = std::make_unique<ImageContextManager>();
        manager->setView(&view);
        tabs = std::make_unique<StubTabs>(*manager);
        QObject::connect(manager.get(), &ImageContextManager::signalGetZoomData, tabs.get(), [](ZoomData& data) {
            data = ZoomData { 0, 0, false };
        });
        QObject::connect(
            manager.get(), &ImageContextManager::signalGetHistogramWidth, tabs.get(), [](int& width) { width = 256; });
        QObject::connect(manager.get(), &ImageContextManager::signalSaveFileName, tabs.get(),
            [this](ImageContextPointer, bool& saved) {
                ++saveRequests;
                saved = true;
            });
    }

    void TearDown() override
    {
        releasePreparations();
        tabs.reset();
        manager.reset();
        waitFor([] { return false; }, 50); // deferred deletes of documents
        ImageContext::setFaultForTests({});
        CustomMessageBox::setExecHook({});
        HistoricImage::setScreenSizeForTests({});
        nvt_app_test::clearSettings();
    }

    ImageContextPointer paste(int width, int height)
    {
        manager->slotAddImageAsModified(document_fixture::state(width, height));
        return manager->getCurrentImageContext();
    }

    static bool settled(const ImageContextPointer& document) { return document_fixture::waitRendered(*document); }

    static OperationsList step(float exposure)
    {
        qel::_config_params params;
        params.set_float("exposure", exposure);
        return { OperationLib("interactive", params) };
    }

    // Full-size preparations held at their start until released, in the order they came.
    void holdPreparations()
    {
        ImageContext::setFaultForTests([this](const char* step) {
            if (std::strcmp(step, "prepare-full") != 0)
                return;
            std::unique_lock lock(holdMutex);
            const int mine = ++preparing;
            holdChanged.notify_all();
            holdChanged.wait(lock, [&] { return released >= mine; });
        });
    }
    void release(int count)
    {
        std::lock_guard lock(holdMutex);
        released = count;
        holdChanged.notify_all();
    }
    void releasePreparations() { release(1 << 20); }
    int preparations()
    {
        std::lock_guard lock(holdMutex);
        return preparing;
    }

    StubView view;
    std::unique_ptr<ImageContextManager> manager;
    std::unique_ptr<StubTabs> tabs;
    QStringList errors;
    int questions = 0;
    int saveRequests = 0;

    std::mutex holdMutex;
    std::condition_variable holdChanged;
    int preparing = 0;
    int released = 0;
};

TEST_F(DocumentDisplayTest, AProfileChangeWhileTilesRenderConvertsEveryTileThroughTheNewProfile)
{
    // The view takes the display pixels as the scene does, while the workers still write them.
    VisualImage shown(nullptr);
    QObject::connect(manager.get(), qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene), tabs.get(),
        [&shown](BitmapImageRgb32* bitmap) { shown.setImage(bitmap); });
    QObject::connect(manager.get(), qOverload<BitmapImageRgb32*, QRect>(&ImageContextManager::signalUpdateScene),
        tabs.get(), [&shown](BitmapImageRgb32* bitmap, QRect rect) { shown.updateArea(bitmap, rect); });

    const ImageContextPointer document = paste(1200, 800);
    ASSERT_TRUE(settled(document));
    const HistoricImagePointer full = document->getProcessedImage()->get_image(IMAGE_FULL_SIZE);
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(full.data());
    ASSERT_NE(nullptr, bitmap);

    // A slider moves, and while its tiles render the preferences change the monitor profile.
    manager->slotOperationChangedSlider(step(1.5f));
    ASSERT_FALSE(document->getTileManager()->allFinished());
    QSettings().setValue(QStringLiteral("Settings/ICC Profile"), nvt_app_test::dataPath("icc/colord-AdobeRGB1998.icc"));
    manager->slotColorspaceChanged();
    ASSERT_TRUE(settled(document));

    // The bitmap the view holds is still the state's, and every tile of it is what a conversion of
    // the whole rendered image through the new profile gives.
    EXPECT_EQ(bitmap, HistoricImage::get_rgb_image(full.data()));
    const auto whole = BitmapImageRgb32::fromImage(
        *HistoricImage::get_image(full.data()), bitmap->getPixelOrder(), qel::dummy_task_controller);
    const std::size_t bytes = static_cast<std::size_t>(bitmap->width()) * bitmap->height() * 4;
    ASSERT_EQ(whole->width(), bitmap->width());
    EXPECT_EQ(0, std::memcmp(BitmapImageRgb32::getData(whole.get()), BitmapImageRgb32::getData(bitmap), bytes));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
}

TEST_F(DocumentDisplayTest, APreparationThatEndsForAnotherDocumentLeavesTheCurrentOneAlone)
{
    holdPreparations();
    const ImageContextPointer first = paste(96, 64);
    ASSERT_TRUE(waitFor([&] { return preparations() == 1; }));
    const ImageContextPointer second = paste(96, 64);
    ASSERT_TRUE(waitFor([&] { return preparations() == 2; }));
    ASSERT_EQ(second, manager->getCurrentImageContext());
    QSignalSpy created(manager.get(), &ImageContextManager::signalTransformationCreated);

    // The first document's preparation ends: the second, on screen, is still not prepared.
    release(1);
    first->waitForTasks();
    QCoreApplication::processEvents();
    EXPECT_TRUE(first->isTransformationCreated());
    EXPECT_EQ(0, created.size()) << "nothing is announced for the document on screen";

    release(2);
    ASSERT_TRUE(settled(second));
    EXPECT_GE(created.size(), 1);
}

TEST_F(DocumentDisplayTest, SaveInTheCloseQuestionOfAFailedPreparationSaysSoAtOnce)
{
    // The render wait is left long: the answer must not come from waiting it out.
    manager->setRenderWait(600000);
    ImageContext::setFaultForTests([](const char* step) {
        if (std::strcmp(step, "prepare-full") == 0)
            throw std::runtime_error("no memory for the full-size base");
    });
    const ImageContextPointer document = paste(96, 64);
    // The failure is reported and the pasted (unsaved) document is closed through the question;
    // Save is chosen.
    ASSERT_TRUE(waitFor([&] { return questions == 1; }));
    EXPECT_TRUE(document->isFullsizeFailed());
    EXPECT_EQ(0, saveRequests) << "the unedited full-size copy is not what the user would save";
    ASSERT_EQ(2, errors.size()) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(errors.at(1).contains(QStringLiteral("could not be prepared"))) << errors.at(1).toStdString();
    EXPECT_EQ(1, manager->count()) << "the document stays open";
}

std::atomic<int> g_debugLines { 0 };

void countDebug(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtDebugMsg)
        ++g_debugLines;
}

TEST_F(DocumentDisplayTest, DocumentsComeAndGoWithoutDebugOutput)
{
    g_debugLines = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countDebug);
    bool ready = false;
    bool closed = false;
    {
        const ImageContextPointer document = paste(96, 64);
        ready = settled(document);
        document->setModified(false);
        manager->slotRemoveImage(0, closed);
    }
    // The document is gone once the deferred deletes have run.
    waitFor([] { return false; }, 100);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(closed);
    EXPECT_EQ(0, manager->count());
    EXPECT_EQ(0, g_debugLines.load());
}

} // namespace
