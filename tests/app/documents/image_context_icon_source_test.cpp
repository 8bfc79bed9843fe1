// The open document as the presets strip sees it: a real photograph's document renders its preset
// icons on pool threads through the adapter, a stored document gets none until it is back, and
// the last reference a render holds lets the document go on the GUI thread.

#include "documents/image_context_icon_source.h"

#include "base/preset_manager.h"
#include "display/bitmap_image_rgb32.h"
#include "display/current_image_ex.h"
#include "documents/image_context.h"
#include "presets/icon_extract_task.h"
#include "presets/list_widget_styles.h"
#include "presets/preset_list_widget_item.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"
#include "transform/interactive/interactive_transformation.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace {

using nvt_app_test::dataPath;

// A document as the loader builds it: the photograph's full-size, screen-size and navigator states.
ImageContextPointer photoDocument(const char* file)
{
    std::unique_ptr<HistoricImage> full = HistoricImage::from_file(dataPath(file));
    auto* set = new CurrentImageEx;
    set->set_image(IMAGE_SCREEN_SIZE, full->create_screen_image().release());
    set->set_image(IMAGE_NAVIGATOR, full->create_navigator_image().release());
    // The full-size state goes in last because both smaller states are made from it through
    // `full`, and release() leaves that pointer null. Every state is released into the set as a
    // raw pointer, so no unique_ptr here may still own one when the set is handed to the document.
    set->set_image(IMAGE_FULL_SIZE, full.release());
    return ImageContext::create(set, 256);
}

// Reads the size through the two out parameters of get_size, so the tests can compare a state with
// a bitmap or an icon as one QSize.
QSize stateSize(const HistoricImagePointer& state)
{
    int width = 0;
    int height = 0;
    state->get_size(width, height);
    return QSize(width, height);
}

// Gives each test cleared settings, a started core and its own writable copy of the preset file,
// so nothing a test does to its presets reaches the shared test data.
class DocumentIcons : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        nvt_app_test::startCore();
        ImageContext::registerMetaTypes();
        path_ = dir_.filePath(QStringLiteral("Presets.xml"));
        ASSERT_TRUE(QFile::copy(dataPath("presets/strip.xml"), path_));
        // QFile::copy carries the permissions of its source over, so a read-only test data file
        // would give a read-only copy; owner read and write are set explicitly.
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
        PresetManager::setPresetsPath(path_);
    }

    // Removes the folder, and the preset copy in it, when the fixture is destroyed after each
    // test.
    QTemporaryDir dir_;
    QString path_;
};

TEST_F(DocumentIcons, TheAdapterShowsTheDocumentsSourceStatesStoreStateAndACopyOfItsTransformation)
{
    // A null document gives a null adapter, not an adapter around nothing.
    EXPECT_TRUE(ImageContextIconSource::create(ImageContextPointer()).isNull());

    ImageContextPointer document = photoDocument("hdr/synthetic-bracket/small_2.jpg");
    ASSERT_TRUE(document->getErrorMessage().isEmpty()) << document->getErrorMessage().toStdString();
    PresetIconSourcePointer source = ImageContextIconSource::create(document);
    // The source set is compared while the document is still in memory, before the store further
    // down.
    const CurrentImageExPointer states = document->getSourceImage();
    EXPECT_EQ(states->get_image(IMAGE_NAVIGATOR), source->navigatorImage());
    EXPECT_EQ(states->get_image(IMAGE_SCREEN_SIZE), source->screenImage());
    EXPECT_EQ(states->get_image(IMAGE_FULL_SIZE), source->fullImage());
    EXPECT_EQ(ImageContext::STORE_IN_MEMORY, source->storeState());

    std::unique_ptr<qel::interactive::_transformation> copy = source->cloneTransformation();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(document->getTransformation(), copy.get()) << "a copy, never the document's own";

    // The same adapter is asked before the store, after it and after the restore, so its answer
    // has to follow the document and cannot be a value taken when it was created.
    ASSERT_TRUE(document->store(document->requestStore()));
    EXPECT_EQ(ImageContext::STORE_STORED, source->storeState());
    document->restore();
    EXPECT_EQ(ImageContext::STORE_IN_MEMORY, source->storeState());
}

TEST_F(DocumentIcons, AnIconOfARealDocumentRendersOnAPoolThread)
{
    ImageContextPointer document = photoDocument("hdr/synthetic-bracket/small_2.jpg");
    QThreadPool pool;
    // Set by the receiver on the pool thread. It starts null, so a render that never reports is
    // told apart from one that reports on the wrong thread.
    std::atomic<QThread*> renderedOn { nullptr };
    QSharedPointer<BitmapImageRgb32> bitmap;
    bool success = false;
    PresetItem preset(OperationType::GlobalPreset);
    preset.setName(QStringLiteral("Bright"));
    preset.setParameter(QStringLiteral("exposure"), QStringLiteral("1.5"));
    auto* task = new IconExtractTask();
    task->setImageContext(ImageContextIconSource::create(document));
    task->setPreset(preset);
    QObject context;
    // Direct: the receiver runs where the render emits.
    QObject::connect(
        task, &IconExtractTask::signalIconExtractTaskFinished, &context,
        [&](bool ok, PresetItem, QSharedPointer<BitmapImageRgb32> result) {
            renderedOn = QThread::currentThread();
            success = ok;
            bitmap = result;
        },
        Qt::DirectConnection);
    pool.start(task);
    // `success` and `bitmap` are plain variables written on the pool thread; they may be read only
    // after this wait.
    pool.waitForDone();
    ASSERT_NE(nullptr, renderedOn.load());
    EXPECT_NE(QCoreApplication::instance()->thread(), renderedOn.load());
    EXPECT_TRUE(success);
    ASSERT_TRUE(bitmap);
    // The icon bitmap has exactly the navigator image's size, which shows which of the three
    // states was rendered.
    EXPECT_EQ(
        stateSize(document->getSourceImage()->get_image(IMAGE_NAVIGATOR)), QSize(bitmap->width(), bitmap->height()));
}

TEST_F(DocumentIcons, TheStripRendersADocumentsIconsAndSkipsItWhileItIsStored)
{
    QMainWindow window;
    window.setCentralWidget(new QWidget(&window));
    auto* dock = new PresetsDockWidget(QStringLiteral("Presets"), &window);
    dock->applySettings();
    PresetsWidgetZentor* panel = dock->presetsWidget();
    ImageContextPointer document = photoDocument("hdr/synthetic-bracket/small_2.jpg");
    int asked = 0;
    QObject::connect(dock, &PresetsDockWidget::signalGetImageContext, panel, [&](PresetIconSourcePointer& answer) {
        ++asked;
        answer = ImageContextIconSource::create(document);
    });

    // Stored (as a document that is not current): nothing renders, the queue waits.
    ASSERT_TRUE(document->store(document->requestStore()));
    panel->slotFileLoaded(true);
    panel->slotCreatePresets();
    panel->slotThumbnailUpdate();
    // Gives a render that was started by mistake time to finish: the wait turns the event loop,
    // the pool is drained, and the events after it deliver a queued result. Without these steps
    // the null icons below would prove little.
    QTest::qWait(200);
    panel->iconPool()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, asked);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(panel->strip()->item(row)->icon().isNull()) << row;
    // The strip has three presets. The one update asked for the document once and took the first
    // preset off the queue without an icon, which leaves 3 - 1 = 2 waiting.
    EXPECT_EQ(2, panel->iconQueue().size());

    // Back in memory: the waiting presets render from the navigator image.
    document->restore();
    panel->slotThumbnailUpdate();
    // The icons arrive while the event loop turns, so both are polled for; blocking on the pool
    // alone would not deliver them to the strip.
    QTRY_VERIFY_WITH_TIMEOUT(
        !panel->strip()->item(1)->icon().isNull() && !panel->strip()->item(2)->icon().isNull(), 60000);
    EXPECT_TRUE(panel->iconQueue().isEmpty());
    EXPECT_TRUE(panel->strip()->item(0)->icon().isNull()) << "skipped while stored";
    EXPECT_EQ(QStringLiteral("Dark"), panel->strip()->item(1)->text());
    EXPECT_EQ(stateSize(document->getSourceImage()->get_image(IMAGE_NAVIGATOR)),
        panel->strip()->item(2)->icon().availableSizes().value(0));
    // No render may still be running when the document and the window go out of scope.
    panel->iconPool()->waitForDone();
}

TEST_F(DocumentIcons, TheLastReferenceARenderHoldsLetsTheDocumentGoOnTheGuiThread)
{
    QThreadPool pool;
    std::atomic<QThread*> destroyedOn { nullptr };
    {
        ImageContextPointer document = photoDocument("hdr/synthetic-bracket/small_2.jpg");
        // destroyed is emitted on the thread that runs the destructor, and the direct connection
        // records that thread. An automatic connection would queue the call to the thread of
        // `pool`, the GUI thread, and the test would pass wherever the document was deleted.
        QObject::connect(
            document.data(), &QObject::destroyed, &pool, [&] { destroyedOn = QThread::currentThread(); },
            Qt::DirectConnection);
        auto* task = new IconExtractTask();
        task->setImageContext(ImageContextIconSource::create(document));
        task->setPreset(PresetItem(OperationType::GlobalPreset));
        pool.start(task);
        // The document is closed while its icon renders: the render holds the last reference.
    }
    pool.waitForDone();
    // The pool being done does not mean that the document is gone: a deletion handed to the GUI
    // thread runs only once its event loop turns, which this polling does.
    QTRY_VERIFY_WITH_TIMEOUT(destroyedOn.load() != nullptr, 10000);
    EXPECT_EQ(QCoreApplication::instance()->thread(), destroyedOn.load());
}

} // namespace
