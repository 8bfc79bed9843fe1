// The document list driven as the shell drives it: a stub tab bar that adds, selects and removes
// tabs the way the real one does, a stub view and scripted answers to the message boxes.

#include "documents/image_context_manager.h"

#include "base/custom_message_box.h"
#include "display/bitmap_image_rgb32.h"
#include "display/histogram_model.h"
#include "documents/tile_manager.h"

#include "document_fixture.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using document_fixture::waitFor;

/// Remembers what reached the view.
class StubView : public DocumentView {
public:
    struct Shown {
        const BitmapImageRgb32* bitmap;
        int w;
        int h;
    };
    void setImage(const BitmapImageRgb32* bitmap, int w, int h) override { shown.push_back({ bitmap, w, h }); }
    void moveImage(QPoint p, bool report) override
    {
        moves.push_back(p);
        lastReport = report;
    }
    QPoint visibleOrigin() const override { return origin; }
    QSize visibleSize() const override { return QSize(40, 30); }
    int getTileSize() const override { return 32; }

    std::vector<Shown> shown;
    std::vector<QPoint> moves;
    bool lastReport = false;
    QPoint origin { 0, 0 };
};

/// Plays the tab bar: a tab per added document, selection reported back, removal through the
/// manager's close, the neighbour selected after a removal and the clearing after the last one.
class StubTabBar : public QObject {
public:
    explicit StubTabBar(ImageContextManager& manager)
        : manager_(manager)
    {
        connect(&manager, &ImageContextManager::signalAddImage, this, [this](ImageContextPointer document) {
            titles.append(document->getFileName());
            select(static_cast<int>(titles.size()) - 1);
        });
        connect(&manager, &ImageContextManager::signalRemoveTab, this,
            [this](int index, bool& closed) { closed = removeTab(index); });
        connect(
            &manager, &ImageContextManager::signalGetCurrentTabIndex, this, [this](int& index) { index = current; });
        connect(&manager, &ImageContextManager::signalSetCurrTab, this, [this](int index) { select(index); });
        connect(&manager, &ImageContextManager::signalCloseCurrentTab, this, [this] { removeTab(current); });
    }

    void select(int index)
    {
        current = index;
        manager_.slotSetCurrentImage(index);
    }

    bool removeTab(int index)
    {
        bool closed = false;
        manager_.slotRemoveImage(index, closed);
        if (!closed)
            return false;
        titles.removeAt(index);
        if (titles.isEmpty()) {
            current = -1;
            manager_.slotTabsCountIsEmpty();
        } else if (index < current || (index == current && current >= titles.size())) {
            select(current - 1);
        } else if (index == current) {
            select(current);
        }
        return true;
    }

    QStringList titles;
    int current = -1;

private:
    ImageContextManager& manager_;
};

/// What the message boxes were asked and how the script answered them.
struct BoxScript {
    QStringList answers; ///< "save", "dont", "cancel", taken front first
    QStringList questions;
    QStringList errors;
    QString informative;
    QString dontSaveText;
    bool saveIsDefault = false;
};

BoxScript* g_script = nullptr;

int answerBox(CustomMessageBox& box)
{
    if (box.icon() == QMessageBox::Critical) {
        g_script->errors.append(box.text());
        return QMessageBox::Ok;
    }
    g_script->questions.append(box.text());
    g_script->informative = box.informativeText();
    auto* dontSave = box.findChild<QPushButton*>(QStringLiteral("dontSaveButton"));
    g_script->dontSaveText = dontSave != nullptr ? dontSave->text() : QString();
    g_script->saveIsDefault = box.defaultButton() == box.button(QMessageBox::Save);
    const QString answer = g_script->answers.isEmpty() ? QStringLiteral("cancel") : g_script->answers.takeFirst();
    if (answer == QLatin1String("dont") && dontSave != nullptr)
        dontSave->click();
    else if (answer == QLatin1String("save"))
        box.button(QMessageBox::Save)->click();
    else
        box.button(QMessageBox::Cancel)->click();
    return box.result();
}

class ImageContextManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        document_fixture::startDisplay();
        HistoricImage::setScreenSizeForTests(QSize(48, 32));
        g_script = &script;
        CustomMessageBox::setExecHook(&answerBox);
        manager = std::make_unique<ImageContextManager>();
        manager->setView(&view);
        manager->setRenderWait(30000);
        tabs = std::make_unique<StubTabBar>(*manager);
        QObject::connect(manager.get(), &ImageContextManager::signalGetZoomData, tabs.get(),
            [this](ZoomData& data) { data = zoom; });
        QObject::connect(
            manager.get(), &ImageContextManager::signalGetHistogramWidth, tabs.get(), [](int& width) { width = 256; });
        QObject::connect(manager.get(), &ImageContextManager::signalSaveFileName, tabs.get(),
            [this](ImageContextPointer, bool& saved) {
                ++saveRequests;
                saved = saverAnswer;
            });
    }

    void TearDown() override
    {
        tabs.reset();
        manager.reset();
        waitFor([] { return false; }, 50); // deferred deletes of documents
        CustomMessageBox::setExecHook({});
        g_script = nullptr;
        HistoricImage::setScreenSizeForTests({});
    }

    /// A full-size image of 96 × 64 made into a document the way a paste does.
    void paste() { manager->slotAddImageAsModified(document_fixture::state(96, 64)); }

    /// Waits until the current document's preparation and full-size rendering are done.
    bool settle(const ImageContextPointer& document)
    {
        const bool done = document_fixture::waitRendered(*document);
        if (!done)
            ADD_FAILURE() << "prepared " << document->isTransformationCreated() << " finished "
                          << document->getTileManager()->allFinished() << " queue "
                          << document->getTileManager()->queueSnapshot().size() << " errors "
                          << script.errors.join("|").toStdString();
        return done;
    }

    static OperationsList step(float exposure, int contrast = 0)
    {
        qel::_config_params params;
        params.set_float("exposure", exposure);
        params.set_int("contrast", contrast);
        return { OperationLib("interactive", params) };
    }

    BoxScript script;
    StubView view;
    ZoomData zoom { 0, 0, true };
    bool saverAnswer = false;
    int saveRequests = 0;
    std::unique_ptr<ImageContextManager> manager;
    std::unique_ptr<StubTabBar> tabs;
};

// --- Adding, naming and closing ------------------------------------------------------------------------------------

TEST_F(ImageContextManagerTest, UntitledNumbersCountFromOneAgainAfterEverythingClosed)
{
    QSignalSpy names(manager.get(), &ImageContextManager::signalFileNameChanged);
    paste();
    paste();
    ASSERT_EQ(manager->count(), 2);
    EXPECT_EQ(tabs->titles, QStringList({ "Untitled - 1", "Untitled - 2" }));
    EXPECT_EQ(manager->currentIndex(), 1);
    EXPECT_TRUE(manager->documentAt(0)->isModified());
    EXPECT_TRUE(manager->documentAt(1)->isModified());
    // A pasted document announces its name once more after being added.
    EXPECT_GE(names.count(), 4);

    script.answers = QStringList { "dont", "dont" };
    bool ok = false;
    manager->slotCanCloseApp(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(manager->count(), 0);
    EXPECT_EQ(manager->currentIndex(), -1);
    EXPECT_EQ(script.questions.size(), 2);

    paste();
    EXPECT_EQ(manager->documentAt(0)->getFileName(), "Untitled - 1");
}

TEST_F(ImageContextManagerTest, SaveQuestionAnswers)
{
    struct Case {
        const char* answer;
        bool saverAnswer;
        bool closed;
        int saves;
    };
    const Case cases[] = {
        { "dont", false, true, 0 },
        { "cancel", true, false, 0 },
        { "save", false, false, 1 },
        { "save", true, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        paste();
        const ImageContextPointer document = manager->getCurrentImageContext();
        ASSERT_TRUE(settle(document));
        script.answers = QStringList { c.answer };
        saverAnswer = c.saverAnswer;
        saveRequests = 0;
        const int before = manager->count();
        const bool closed = tabs->removeTab(tabs->current);
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(manager->count(), c.closed ? before - 1 : before);
        EXPECT_EQ(saveRequests, c.saves);
        if (!c.closed) {
            document->setModified(false); // an unmodified document closes without a question
            EXPECT_TRUE(tabs->removeTab(tabs->current));
        }
        EXPECT_EQ(manager->count(), 0);
    }
    // Cancel writes false into the answer.
    paste();
    script.answers = QStringList { "cancel" };
    bool answer = true;
    manager->slotRemoveImage(0, answer);
    EXPECT_FALSE(answer);
    EXPECT_EQ(script.questions.value(0), "<b> Your changes will be lost if you don't save them. </b>");
    EXPECT_EQ(script.informative, "Would you like to save changes before closing?");
    EXPECT_EQ(script.dontSaveText, "Don't Save");
    EXPECT_TRUE(script.saveIsDefault);

    // Outside the list nothing happens and the answer is left alone.
    bool untouched = true;
    manager->slotRemoveImage(7, untouched);
    EXPECT_TRUE(untouched);
}

TEST_F(ImageContextManagerTest, QuittingWithoutChangesClosesAllWithoutShowingThem)
{
    paste();
    paste();
    manager->documentAt(0)->setModified(false);
    manager->documentAt(1)->setModified(false);
    QSignalSpy changed(manager.get(), &ImageContextManager::signalImageContextChanged);
    bool ok = false;
    manager->slotCanCloseApp(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(manager->count(), 0);
    EXPECT_TRUE(script.questions.isEmpty());
    // The first document never became current on its way out: the only change is the clearing.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.at(0).at(0).value<ImageContextPointer>().isNull());
}

TEST_F(ImageContextManagerTest, QuittingAsksEveryQuestionBeforeClosingAnyTab)
{
    struct Case {
        const char* name;
        QStringList answers; ///< for the changed documents 0 and 2, in that order
        bool saverAnswer;
        bool quits;
        int questions;
        int saves;
    };
    const Case cases[] = {
        // Cancel on the first question: every tab stays, the unchanged one too.
        { "cancel first", { "cancel" }, false, false, 1, 0 },
        // Cancel on the second after a Don't Save: still every tab stays, the first one still changed.
        { "dont then cancel", { "dont", "cancel" }, false, false, 2, 0 },
        // A save that does not happen stops the quit like a Cancel.
        { "failed save", { "save" }, false, false, 1, 1 },
        { "dont and save", { "dont", "save" }, true, true, 2, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paste();
        paste();
        paste();
        manager->documentAt(1)->setModified(false);
        script.questions.clear();
        script.answers = c.answers;
        saverAnswer = c.saverAnswer;
        saveRequests = 0;
        QSignalSpy changed(manager.get(), &ImageContextManager::signalImageContextChanged);
        bool ok = !c.quits;
        manager->slotCanCloseApp(ok);
        EXPECT_EQ(ok, c.quits);
        EXPECT_EQ(script.questions.size(), c.questions);
        EXPECT_EQ(saveRequests, c.saves);
        if (c.quits) {
            EXPECT_EQ(manager->count(), 0);
            continue;
        }
        EXPECT_EQ(manager->count(), 3);
        EXPECT_EQ(tabs->titles.size(), 3);
        EXPECT_TRUE(manager->documentAt(0)->isModified());
        EXPECT_FALSE(manager->documentAt(1)->isModified());
        EXPECT_TRUE(manager->documentAt(2)->isModified());
        // The first changed document was shown for its question, and stays current.
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_EQ(changed.at(0).at(0).value<ImageContextPointer>(), manager->documentAt(0));
        EXPECT_EQ(manager->currentIndex(), tabs->current);
        // Clean up for the next case.
        for (int i = 0; i < 3; ++i)
            manager->documentAt(i)->setModified(false);
        bool done = false;
        manager->slotCanCloseApp(done);
        ASSERT_TRUE(done);
        manager->waitForStores();
    }
}

TEST_F(ImageContextManagerTest, QuittingIsRefusedWhileATabStaysOpen)
{
    // A tab bar that answers "closed" (or nothing at all) without closing anything: a document is
    // still open, so the application must not quit; and the question never spins.
    paste();
    struct Case {
        const char* name;
        bool answerClosed; ///< whether a receiver answers true without closing
    };
    for (const Case& c : { Case { "nobody closes", false }, Case { "claims closed", true } }) {
        SCOPED_TRACE(c.name);
        script.answers = QStringList { "dont" };
        QObject::disconnect(manager.get(), &ImageContextManager::signalRemoveTab, nullptr, nullptr);
        QObject holder;
        if (c.answerClosed)
            QObject::connect(manager.get(), &ImageContextManager::signalRemoveTab, &holder,
                [](int, bool& closed) { closed = true; });
        bool ok = true;
        manager->slotCanCloseApp(ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(manager->count(), 1);
    }
    // With the tab bar back, the same document closes and quitting is allowed.
    QObject::connect(manager.get(), &ImageContextManager::signalRemoveTab, tabs.get(),
        [this](int index, bool& closed) { closed = tabs->removeTab(index); });
    script.answers = QStringList { "dont" };
    bool ok = false;
    manager->slotCanCloseApp(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(manager->count(), 0);
}

TEST_F(ImageContextManagerTest, MergeResultIsNamedAfterItsFirstSourceAndMarked)
{
    manager->slotAddMergedImage(document_fixture::state(96, 64), WB_AS_SHOT, "/shots/IMG_0001.CR2");
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getFileName(), "IMG_0001");
    EXPECT_EQ(document->getFilePath(), "/shots");
    EXPECT_TRUE(document->isMerged());
    EXPECT_TRUE(document->isModified());
    EXPECT_EQ(document->getWBType(), WB_AS_SHOT);
    // Every made document takes a number, a merge result too before it is renamed.
    paste();
    EXPECT_EQ(manager->getCurrentImageContext()->getFileName(), "Untitled - 2");
}

// An opened file is what is on disk: it starts unmodified, so closing it, or quitting, asks nothing; a pasted
// image has no file and starts modified.
TEST_F(ImageContextManagerTest, AnOpenedFileStartsUnmodifiedAndClosesWithoutAQuestion)
{
    // The file opener names a document after its path; the type is found from the content.
    QSignalSpy names(manager.get(), &ImageContextManager::signalFileNameChanged);
    const QString jpeg = nvt_app_test::dataPath("jpeg/exiv2-bug922a.jpg");
    const QString tiff = nvt_app_test::dataPath("tiff/orient1.tif");
    const auto open = [this](const QString& path) {
        ImageContextPointer opened = ImageContext::create(document_fixture::sourceSet(96, 64), 32);
        opened->createHistogramModel(256);
        opened->setFileName(path);
        manager->slotAddImage(opened);
        return opened;
    };
    const ImageContextPointer opened = open(jpeg);
    EXPECT_FALSE(opened->autoOffsets());
    EXPECT_FALSE(opened->isModified());
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last().at(0).value<ImageContextPointer>(), opened);
    EXPECT_EQ(manager->indexOfFile(jpeg), 0);
    EXPECT_EQ(manager->indexOfFile(jpeg + "x"), -1);
    // A pasted image has no file, so it has changes to lose; it is a picture made for a screen, like
    // an opened JPEG, and opens as it is, without automatic offsets.
    paste();
    EXPECT_FALSE(manager->getCurrentImageContext()->autoOffsets());
    EXPECT_TRUE(manager->getCurrentImageContext()->isModified());
    // Switching to an open file goes through the tab bar.
    manager->setCurrentIndex(manager->indexOfFile(jpeg));
    EXPECT_EQ(manager->currentIndex(), 0);
    EXPECT_EQ(tabs->current, 0);
    EXPECT_TRUE(settle(opened));
    manager->waitForStores();

    // Closing an untouched file's tab asks nothing, and neither does quitting for it.
    const ImageContextPointer second = open(tiff);
    EXPECT_FALSE(second->isModified());
    ASSERT_TRUE(settle(second));
    EXPECT_TRUE(tabs->removeTab(tabs->current));
    EXPECT_TRUE(script.questions.isEmpty());
    EXPECT_EQ(manager->count(), 2);
    script.answers = QStringList { "dont" };
    bool ok = false;
    manager->slotCanCloseApp(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(script.questions.size(), 1); // the pasted image only
    EXPECT_EQ(manager->count(), 0);
    manager->waitForStores();
}

// The stored "Reset" preset that the controls send back while a file is added is how it opens: no edit step,
// no change to save, and the picture undo returns to, with the controls showing it.
TEST_F(ImageContextManagerTest, TheOpeningPresetIsNoEditStepAndUndoReturnsToIt)
{
    QObject::connect(manager.get(), &ImageContextManager::signalSelectGlobalPresetItem, tabs.get(),
        [this](const PresetItem&) { manager->slotOperationChangedSlider(step(0.5f, 20)); });
    ImageContextPointer opened = ImageContext::create(document_fixture::sourceSet(96, 64), 32);
    opened->createHistogramModel(256);
    opened->setFileName(nvt_app_test::dataPath("jpeg/exiv2-bug922a.jpg"));
    manager->slotAddImage(opened);
    EXPECT_FALSE(opened->isModified());
    EXPECT_EQ(opened->getHistory().undoSize(), 0u);
    ASSERT_EQ(opened->openingOperations().size(), 1);
    EXPECT_EQ(opened->openingOperations().first().getParameters().get_int("contrast"), 20);
    bool undo = true;
    bool redo = true;
    manager->slotHasUndoRedo(undo, redo);
    EXPECT_FALSE(undo);
    EXPECT_FALSE(redo);
    ASSERT_TRUE(settle(opened));
    const auto screen
        = [&] { return document_fixture::planes(opened->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE)); };
    const std::vector<float> atOpening = screen();
    ASSERT_NE(atOpening, document_fixture::planes(opened->getSourceImage()->get_image(IMAGE_SCREEN_SIZE)));

    manager->slotOperationChangedSlider(step(1.5f, 60));
    ASSERT_TRUE(settle(opened));
    ASSERT_NE(screen(), atOpening);
    QSignalSpy setup(manager.get(), &ImageContextManager::signalSetupPreset);
    QSignalSpy reset(manager.get(), &ImageContextManager::signalResetOperationSliders);
    manager->slotUndoClicked();
    ASSERT_TRUE(settle(opened));
    EXPECT_EQ(screen(), atOpening);
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(setup.count(), 1);
    EXPECT_EQ(setup.last().at(0).value<qel::_config_params>().get_int("contrast"), 20);
    manager->waitForStores();
}

// A document made on a worker thread lives on the GUI thread, and its fresh processed copies are
// not made a second time when it becomes current (copies something was rendered into are: see
// UndoRedoThroughTheHistory).
TEST_F(ImageContextManagerTest, ADocumentPreparedOnAWorkerKeepsItsFreshCopies)
{
    QThread* gui = QThread::currentThread();
    ImageContext::Material material;
    std::thread worker([&] { material = ImageContext::prepare(document_fixture::sourceSet(96, 64), gui); });
    worker.join();
    ASSERT_TRUE(material.error.isEmpty()) << material.error.toStdString();
    ASSERT_TRUE(material.transformation);
    for (const CurrentImageExPointer& set : { material.source, material.processed }) {
        EXPECT_EQ(set->thread(), gui);
        for (int slot : { IMAGE_SCREEN_SIZE, IMAGE_FULL_SIZE }) {
            ASSERT_TRUE(set->get_image(slot)) << slot;
            EXPECT_EQ(set->get_image(slot)->thread(), gui) << slot;
        }
    }
    ImageContextPointer opened = ImageContext::create(std::move(material), 32);
    opened->createHistogramModel(256);
    const HistoricImage* full = opened->getProcessedImage()->get_image(IMAGE_FULL_SIZE).data();
    const HistoricImage* screen = opened->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE).data();
    EXPECT_TRUE(opened->isProcessedUntouched());
    manager->slotAddImage(opened);
    EXPECT_EQ(opened->getProcessedImage()->get_image(IMAGE_FULL_SIZE).data(), full);
    EXPECT_EQ(opened->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE).data(), screen);
    ASSERT_TRUE(settle(opened));
    EXPECT_FALSE(opened->isProcessedUntouched());
}

// After a save (which clears the mark) only edit steps mark a document modified again: not its renders, not
// the renders after it was swapped out and back in (which apply its newest step again), not another
// document being added.
TEST_F(ImageContextManagerTest, OnlyEditStepsMarkASavedDocumentModified)
{
    const QString jpeg = nvt_app_test::dataPath("jpeg/exiv2-bug922a.jpg");
    ImageContextPointer opened = ImageContext::create(document_fixture::sourceSet(96, 64), 32);
    opened->createHistogramModel(256);
    opened->setFileName(jpeg);
    manager->slotAddImage(opened);
    opened->setModified(false);
    ASSERT_TRUE(settle(opened));
    waitFor([] { return false; }, 100); // queued completions
    EXPECT_FALSE(opened->isModified());

    // An edit step marks it; the save clears the mark as the file manager does.
    QSignalSpy names(manager.get(), &ImageContextManager::signalFileNameChanged);
    manager->slotOperationChangedSlider(step(1.f));
    EXPECT_TRUE(opened->isModified());
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last().at(0).value<ImageContextPointer>(), opened);
    ASSERT_TRUE(settle(opened));
    opened->setModified(false);

    // A merge result added beside it, then the saved document current again.
    manager->slotAddMergedImage(document_fixture::state(96, 64), WB_DEFAULT, "/shots/IMG_0001.CR2");
    const ImageContextPointer merged = manager->getCurrentImageContext();
    ASSERT_NE(merged, opened);
    EXPECT_TRUE(merged->isModified());
    ASSERT_TRUE(settle(merged));
    manager->waitForStores();
    EXPECT_FALSE(opened->isModified());
    tabs->select(0);
    ASSERT_TRUE(settle(opened));
    waitFor([] { return false; }, 100); // queued completions
    EXPECT_FALSE(opened->isModified());

    // Undo and redo are edit steps.
    manager->slotUndoClicked();
    EXPECT_TRUE(opened->isModified());
    ASSERT_TRUE(settle(opened));
    opened->setModified(false);
    manager->slotRedoClicked();
    EXPECT_TRUE(opened->isModified());
    ASSERT_TRUE(settle(opened));
    manager->waitForStores();
}

TEST_F(ImageContextManagerTest, SwitchingStoresTheOtherDocumentAndRestoresItWithItsView)
{
    paste();
    zoom = ZoomData { 0, 3, false };
    paste();
    const ImageContextPointer first = manager->documentAt(0);
    const ImageContextPointer second = manager->documentAt(1);
    ASSERT_TRUE(settle(second));
    view.origin = QPoint(10, 20);
    tabs->select(0);
    manager->waitForStores();
    EXPECT_EQ(second->getStoreState(), ImageContext::STORE_STORED);
    EXPECT_TRUE(second->getProcessedImage().isNull());
    EXPECT_EQ(second->getViewPosition(), QPoint(10, 20));
    EXPECT_EQ(first->getStoreState(), ImageContext::STORE_IN_MEMORY);

    view.moves.clear();
    tabs->select(1);
    EXPECT_EQ(second->getStoreState(), ImageContext::STORE_IN_MEMORY);
    EXPECT_FALSE(second->getProcessedImage().isNull());
    ASSERT_EQ(view.moves.size(), 1u);
    EXPECT_EQ(view.moves[0], QPoint(10, 20));
    EXPECT_TRUE(view.lastReport);
    EXPECT_TRUE(settle(second));
    manager->waitForStores();

    // An index outside the list releases everything.
    manager->slotSetCurrentImage(-1);
    EXPECT_EQ(manager->count(), 0);
    EXPECT_EQ(manager->currentIndex(), -1);
}

// --- Failures, saving, closing jobs --------------------------------------------------------------------------------

TEST_F(ImageContextManagerTest, FatalErrorClosesOnlyTheFailedDocumentAndNeverDropsEdits)
{
    QTemporaryDir dir;
    const QString opened = dir.filePath("opened.jpg");
    {
        QFile file(opened);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really an image");
    }
    // An opened file without edits, then a pasted image with an edit step (current).
    auto* set = document_fixture::sourceSet(96, 64);
    ImageContextPointer clean = ImageContext::create(set, 32);
    clean->createHistogramModel(256);
    clean->setFileName(opened);
    manager->slotAddImage(clean);
    paste();
    const ImageContextPointer edited = manager->getCurrentImageContext();
    manager->slotOperationChangedSlider(step(1.f));

    // The failing document is the one closed; the current one is untouched and asks nothing.
    manager->slotFataleErrorMessage(clean, "boom");
    EXPECT_EQ(script.errors, QStringList({ "boom" }));
    EXPECT_TRUE(script.questions.isEmpty());
    EXPECT_EQ(manager->count(), 1);
    EXPECT_EQ(manager->getCurrentImageContext(), edited);
    EXPECT_TRUE(edited->isModified());

    // A failure of the edited document asks before anything is lost; Cancel keeps it.
    script.answers = QStringList { "cancel" };
    manager->slotFataleErrorMessage(edited, "bang");
    EXPECT_EQ(script.questions.size(), 1);
    EXPECT_EQ(manager->count(), 1);
    EXPECT_TRUE(edited->isModified());
    EXPECT_TRUE(settle(edited));
}

// Whatever fails between making a new document's image set and the document taking it over, the
// images are freed with the set: the failure is told, and no document is added.
TEST_F(ImageContextManagerTest, AFailureBeforeTheDocumentTakesItsImagesOverFreesThem)
{
    HistoricImage* image = document_fixture::state(96, 64);
    const QPointer<HistoricImage> watch(image);
    ImageContext::setFaultForTests([](const char* step) {
        if (std::strcmp(step, "adopt-source") == 0)
            throw std::runtime_error("no room for the new document");
    });
    manager->slotAddImageAsModified(image);
    ImageContext::setFaultForTests({});
    EXPECT_EQ(manager->count(), 0);
    EXPECT_EQ(script.errors, QStringList({ "no room for the new document" }));
    EXPECT_TRUE(watch.isNull()) << "the full-size image is freed";

    // The next document is made as usual.
    paste();
    EXPECT_EQ(manager->count(), 1);
}

TEST_F(ImageContextManagerTest, SaveIsEnabledOnlyForAFinishedFullSizeImage)
{
    std::vector<bool> readyWhenEnabled;
    ImageContextPointer watched;
    QObject::connect(manager.get(), &ImageContextManager::signalEnableSaveAction, tabs.get(), [&](bool on) {
        if (on && watched)
            readyWhenEnabled.push_back(watched->isTransformationCreated() && watched->getTileManager()->allFinished());
    });
    QSignalSpy save(manager.get(), &ImageContextManager::signalEnableSaveAction);
    paste();
    watched = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(watched));
    waitFor([&] { return !save.isEmpty() && save.last().at(0).toBool(); }, 5000);
    ASSERT_FALSE(save.isEmpty());
    EXPECT_TRUE(save.last().at(0).toBool());

    // An edit turns saving off until the new version is rendered.
    save.clear();
    manager->slotOperationChangedSlider(step(1.5f));
    ASSERT_FALSE(save.isEmpty());
    EXPECT_FALSE(save.first().at(0).toBool());
    ASSERT_TRUE(settle(watched));
    waitFor([&] { return save.last().at(0).toBool(); }, 5000);
    EXPECT_TRUE(save.last().at(0).toBool());

    ASSERT_FALSE(readyWhenEnabled.empty());
    for (bool ready : readyWhenEnabled)
        EXPECT_TRUE(ready);
}

TEST_F(ImageContextManagerTest, ClosingADocumentCancelsItsOwnJobsOnly)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    script.answers = QStringList { "dont" };
    tabs->removeTab(0);
    EXPECT_EQ(manager->count(), 0);
    EXPECT_TRUE(document->getProgressReporter()->is_cancelled());
    EXPECT_FALSE(ProgressReporter::instance()->is_cancelled());
    EXPECT_TRUE(document->getTileManager()->queueSnapshot().isEmpty());
}

// --- Edit steps ----------------------------------------------------------------------------------------------------

TEST_F(ImageContextManagerTest, FirstOperationWinsAKey)
{
    paste();
    QSignalSpy setup(manager.get(), &ImageContextManager::signalSetupPreset);
    qel::_config_params a;
    a.set_float("exposure", 1.25f);
    qel::_config_params b;
    b.set_float("exposure", -2.f);
    b.set_int("contrast", 30);
    manager->slotOperationChangedSlider({ OperationLib("interactive", a), OperationLib("interactive", b) });
    manager->slotOperationChangedSlider(step(0.f));
    manager->slotUndoClicked();
    ASSERT_EQ(setup.count(), 1);
    const auto merged = setup.at(0).at(0).value<qel::_config_params>();
    EXPECT_EQ(merged.get("exposure"), L"1.25");
    EXPECT_EQ(merged.get("contrast"), L"30");
    EXPECT_TRUE(settle(manager->getCurrentImageContext()));
}

// Unmodified means what is on disk: undoing every edit of an opened file unmarks it (no "*", no question on
// close) and redo marks it again; after a save the saved state is the unmodified one; a picture without a file
// stays modified whatever is undone.
TEST_F(ImageContextManagerTest, UndoingBackToTheStateOnDiskUnmarksTheDocument)
{
    QSignalSpy names(manager.get(), &ImageContextManager::signalFileNameChanged);
    ImageContextPointer opened = ImageContext::create(document_fixture::sourceSet(96, 64), 32);
    opened->createHistogramModel(256);
    opened->setFileName(nvt_app_test::dataPath("jpeg/exiv2-bug922a.jpg"));
    manager->slotAddImage(opened);
    ASSERT_FALSE(opened->isModified());
    ASSERT_TRUE(settle(opened));
    const auto announcedLast
        = [&] { return !names.isEmpty() && names.last().at(0).value<ImageContextPointer>() == opened; };

    // Two edits, undone one by one: modified until the last undo, which is announced to the tab.
    manager->slotOperationChangedSlider(step(1.f, 10));
    manager->slotOperationChangedSlider(step(1.5f, 20));
    EXPECT_TRUE(opened->isModified());
    manager->slotUndoClicked();
    EXPECT_TRUE(opened->isModified());
    names.clear();
    manager->slotUndoClicked();
    EXPECT_FALSE(opened->isModified());
    EXPECT_TRUE(announcedLast());
    EXPECT_FALSE(manager->isCurrentModified());
    // Redo marks it again, undo unmarks it again.
    manager->slotRedoClicked();
    EXPECT_TRUE(opened->isModified());
    names.clear();
    manager->slotUndoClicked();
    EXPECT_FALSE(opened->isModified());
    EXPECT_TRUE(announcedLast());

    // Saved after one edit (the file manager clears the mark): that state is the unmodified one.
    manager->slotRedoClicked();
    opened->setModified(false);
    manager->slotRedoClicked();
    EXPECT_TRUE(opened->isModified());
    manager->slotUndoClicked();
    EXPECT_FALSE(opened->isModified());
    manager->slotUndoClicked();
    EXPECT_TRUE(opened->isModified()); // before the save
    manager->slotRedoClicked();
    EXPECT_FALSE(opened->isModified());
    // A new edit after undoing past the save drops the saved state: nothing returns to it.
    manager->slotUndoClicked();
    manager->slotOperationChangedSlider(step(2.f));
    manager->slotUndoClicked();
    EXPECT_TRUE(opened->isModified());
    ASSERT_TRUE(settle(opened));

    // Back at the state on disk, the tab closes without the question.
    manager->slotRedoClicked();
    opened->setModified(false);
    manager->slotOperationChangedSlider(step(0.5f));
    manager->slotUndoClicked();
    EXPECT_FALSE(opened->isModified());
    ASSERT_TRUE(settle(opened));
    manager->waitForStores();
    EXPECT_TRUE(tabs->removeTab(tabs->current));
    EXPECT_TRUE(script.questions.isEmpty());

    // A pasted picture and a merge result have nothing on disk: undoing their edits keeps them modified.
    paste();
    manager->slotAddMergedImage(document_fixture::state(96, 64), WB_DEFAULT, "/shots/IMG_0001.CR2");
    for (int index : { 0, 1 }) {
        SCOPED_TRACE(index);
        tabs->select(index);
        const ImageContextPointer document = manager->getCurrentImageContext();
        ASSERT_TRUE(settle(document));
        manager->slotOperationChangedSlider(step(1.f));
        manager->slotUndoClicked();
        EXPECT_FALSE(document->getHistory().canUndo());
        EXPECT_TRUE(document->isModified());
        ASSERT_TRUE(settle(document));
    }
    manager->waitForStores();
}

TEST_F(ImageContextManagerTest, UndoRedoThroughTheHistory)
{
    bool undo = true;
    bool redo = true;
    // Without a document nothing changes.
    manager->slotUndoClicked();
    manager->slotRedoClicked();
    manager->slotHasUndoRedo(undo, redo);
    EXPECT_TRUE(undo);
    EXPECT_TRUE(redo);

    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    const auto screen
        = [](const CurrentImageExPointer& set) { return document_fixture::planes(set->get_image(IMAGE_SCREEN_SIZE)); };
    const auto pixels
        = [](const CurrentImageExPointer& set) { return document_fixture::pixels(set->get_image(IMAGE_SCREEN_SIZE)); };
    const auto full
        = [](const CurrentImageExPointer& set) { return document_fixture::pixels(set->get_image(IMAGE_FULL_SIZE)); };
    const std::vector<float> defaults = screen(document->getProcessedImage());
    const std::vector<unsigned char> opened = pixels(document->getProcessedImage());
    const std::vector<unsigned char> openedFull = full(document->getProcessedImage());
    ASSERT_FALSE(opened.empty());
    ASSERT_FALSE(openedFull.empty());
    QSignalSpy reset(manager.get(), &ImageContextManager::signalResetOperationSliders);
    manager->slotOperationChangedSlider(step(1.f, 40));
    ASSERT_TRUE(settle(document));
    const std::vector<float> edited = screen(document->getProcessedImage());
    ASSERT_NE(edited, defaults);
    manager->slotUndoClicked();
    manager->slotHasUndoRedo(undo, redo);
    EXPECT_FALSE(undo);
    EXPECT_TRUE(redo);
    EXPECT_EQ(reset.count(), 1);
    // Back at the unedited image: the picture as it opened, with its automatic tone, pixel for pixel (not the
    // untoned source); full size too.
    ASSERT_TRUE(settle(document));
    EXPECT_EQ(screen(document->getProcessedImage()), defaults);
    EXPECT_EQ(pixels(document->getProcessedImage()), opened);
    EXPECT_EQ(full(document->getProcessedImage()), openedFull);
    ASSERT_NE(defaults, screen(document->getSourceImage()));
    // A later render does not bring the undone step back.
    manager->slotFullsizeTransformationCreated();
    ASSERT_TRUE(settle(document));
    EXPECT_EQ(screen(document->getProcessedImage()), defaults);

    manager->slotRedoClicked();
    manager->slotHasUndoRedo(undo, redo);
    EXPECT_TRUE(undo);
    EXPECT_FALSE(redo);

    // A step after an undo clears the redo list.
    manager->slotUndoClicked();
    manager->slotOperationChangedSlider(step(2.f));
    manager->slotHasUndoRedo(undo, redo);
    EXPECT_TRUE(undo);
    EXPECT_FALSE(redo);
    EXPECT_TRUE(settle(document));
}

TEST_F(ImageContextManagerTest, LongHistoryStopsAtTheOldestRetainedState)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    for (int i = 1; i <= 300; ++i)
        manager->slotOperationChangedSlider(step(static_cast<float>(i) / 100.f, i));
    EXPECT_EQ(document->getHistory().undoSize(), 257u);

    QSignalSpy setup(manager.get(), &ImageContextManager::signalSetupPreset);
    QSignalSpy reset(manager.get(), &ImageContextManager::signalResetOperationSliders);
    for (int i = 0; i < 257; ++i)
        manager->slotUndoClicked();
    // Steps 44 to 300 are kept; the state before step 44 is unknown, so undo ends on step 44
    // instead of pretending the unedited image came before it.
    EXPECT_EQ(reset.count(), 0);
    ASSERT_FALSE(setup.isEmpty());
    EXPECT_EQ(setup.last().at(0).value<qel::_config_params>().get_int("contrast"), 44);
    bool undo = true;
    bool redo = false;
    manager->slotHasUndoRedo(undo, redo);
    EXPECT_FALSE(undo);
    EXPECT_TRUE(redo);
    EXPECT_EQ(document->getHistory().redoSize(), 256u);

    for (int i = 0; i < 256; ++i)
        manager->slotRedoClicked();
    EXPECT_EQ(setup.last().at(0).value<qel::_config_params>().get_int("contrast"), 300);
    EXPECT_EQ(document->getHistory().undoSize(), 257u);
    for (std::size_t i = 0; i < 257; ++i)
        EXPECT_EQ(
            document->getHistory().undoAt(i)->first().getParameters().get_int("contrast"), static_cast<int>(i) + 44);
    EXPECT_TRUE(settle(document));
}

// --- Display refresh -----------------------------------------------------------------------------------------------

TEST_F(ImageContextManagerTest, PreviewAndFitRulesPickTheBitmap)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    const CurrentImageExPointer processed = document->getProcessedImage();
    const CurrentImageExPointer source = document->getSourceImage();
    auto bitmap = [](const CurrentImageExPointer& set, int slot) {
        return HistoricImage::get_rgb_image(set->get_image(slot).data());
    };

    // Fit to window: the screen-size bitmap, stretched to the full size.
    view.shown.clear();
    manager->slotSetPreview(true);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].bitmap, bitmap(processed, IMAGE_SCREEN_SIZE));
    EXPECT_EQ(view.shown[0].w, 96);
    EXPECT_EQ(view.shown[0].h, 64);
    manager->slotSetPreview(false);
    EXPECT_EQ(view.shown.back().bitmap, bitmap(source, IMAGE_SCREEN_SIZE));

    // Not fitted: the full-size bitmap goes through signalUpdateScene.
    zoom.fit = false;
    QSignalSpy scene(manager.get(), qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene));
    QSignalSpy tiles(manager.get(), qOverload<BitmapImageRgb32*, QRect>(&ImageContextManager::signalUpdateScene));
    manager->slotSetPreview(true);
    ASSERT_EQ(scene.count(), 1);
    EXPECT_EQ(scene.at(0).at(0).value<BitmapImageRgb32*>(), bitmap(processed, IMAGE_FULL_SIZE));

    // A finished tile is drawn only with preview on, outside fit mode.
    manager->slotFullsizeTileFinished(QRect(0, 0, 32, 32));
    EXPECT_EQ(tiles.count(), 1);
    manager->slotSetPreview(false);
    EXPECT_EQ(scene.last().at(0).value<BitmapImageRgb32*>(), bitmap(source, IMAGE_FULL_SIZE));
    manager->slotFullsizeTileFinished(QRect(0, 0, 32, 32));
    EXPECT_EQ(tiles.count(), 1);

    // A processed set without its full-size image falls back to the source's.
    processed->set_image(IMAGE_FULL_SIZE, nullptr);
    manager->slotSetPreview(true);
    EXPECT_EQ(scene.last().at(0).value<BitmapImageRgb32*>(), bitmap(source, IMAGE_FULL_SIZE));
}

TEST_F(ImageContextManagerTest, ABurstOfZoomChangesRedisplaysOnce)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    QSignalSpy navigator(manager.get(), &ImageContextManager::signalUpdateNavigator);
    QSignalSpy histogram(manager.get(), &ImageContextManager::signalUpdateHistogram);
    view.shown.clear();
    manager->slotChangedZoomToFit(false);
    QTest::qWait(20);
    manager->slotChangedZoomToFit(true);
    QTest::qWait(20);
    manager->slotChangedZoomToFit(true);
    EXPECT_TRUE(view.shown.empty());
    QTest::qWait(400);
    EXPECT_EQ(view.shown.size(), 1u);
    // The delayed redisplay leaves navigator and histogram alone.
    EXPECT_EQ(navigator.count(), 0);
    EXPECT_EQ(histogram.count(), 0);
}

TEST_F(ImageContextManagerTest, ClippingToggleRedrawsSourcesAndReconvertsTilesWithoutRendering)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    TileManager* tiles = document->getTileManager();
    const int version = tiles->version();
    std::vector<int> rendered;
    for (const Tile& tile : tiles->tiles())
        rendered.push_back(tile.renderedVersion.load());

    manager->slotSetPreview(false); // the source redraw reaches the view with preview off
    view.shown.clear();
    QSignalSpy dark(manager.get(), &ImageContextManager::signalDarkThresholdFilterOn);
    QSignalSpy light(manager.get(), &ImageContextManager::signalLightThresholdFilterOn);
    // The tile manager reports on its workers: counted there, read here.
    std::atomic<int> finished { 0 };
    QObject holder;
    QObject::connect(
        tiles, &TileManager::signalFullsizeImageFinished, &holder, [&finished] { ++finished; }, Qt::DirectConnection);
    manager->slotShowClipping();
    ASSERT_EQ(dark.count(), 1);
    EXPECT_TRUE(dark.at(0).at(0).toBool());
    EXPECT_TRUE(light.at(0).at(0).toBool());
    EXPECT_TRUE(document->isDarkClipping());
    EXPECT_TRUE(document->isLightClipping());

    // The source job reports its screen-size bitmap, which reaches the fitted view.
    EXPECT_TRUE(waitFor([&] { return !view.shown.empty(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return finished.load() > 0; }, 20000));
    EXPECT_EQ(tiles->version(), version);
    for (std::size_t i = 0; i < rendered.size(); ++i)
        EXPECT_EQ(tiles->tiles()[static_cast<int>(i)].renderedVersion.load(), rendered[i]);

    manager->slotShowClipping();
    EXPECT_FALSE(document->isDarkClipping());
    EXPECT_FALSE(document->isLightClipping());
    EXPECT_TRUE(settle(document));
    document->waitForTasks();
    tiles->slotStopProcessing(); // no worker reports into the counter once it is gone
}

TEST_F(ImageContextManagerTest, ATileArrivingDuringTheAnimationIsNotDrawn)
{
    manager->slotAddMergedImage(document_fixture::state(96, 64), WB_DEFAULT, "/x/a.tif");
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    zoom.fit = false;
    QSignalSpy play(manager.get(), &ImageContextManager::signalPlayHDRAnimation);
    QSignalSpy preview(manager.get(), &ImageContextManager::signalEnablePreview);
    QSignalSpy tiles(manager.get(), qOverload<BitmapImageRgb32*, QRect>(&ImageContextManager::signalUpdateScene));
    QSignalSpy scene(manager.get(), qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene));

    // A merge result always plays.
    manager->slotPlayHDRAnimation();
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play.at(0).at(1).toSize(), QSize(96, 64));
    EXPECT_TRUE(manager->isAnimationPlaying());
    manager->slotFullsizeTileFinished(QRect(0, 0, 32, 32));
    EXPECT_EQ(tiles.count(), 0);

    // The end redisplays the whole image and gives the preview switch back.
    manager->slotPlayHDRAnimationComplete();
    EXPECT_FALSE(manager->isAnimationPlaying());
    EXPECT_EQ(scene.count(), 1);
    EXPECT_FALSE(preview.first().at(0).toBool());
    EXPECT_TRUE(preview.last().at(0).toBool());
    manager->slotFullsizeTileFinished(QRect(0, 0, 32, 32));
    EXPECT_EQ(tiles.count(), 1);
}

TEST_F(ImageContextManagerTest, TheHistogramIsNeverReadFromAScreenImageBeingRendered)
{
    // Screen size and full size alike, big enough that the screen-size render takes a while, in
    // few full-size tiles.
    struct BigTiles : StubView {
        int getTileSize() const override { return 256; }
    } bigTiles;
    manager->setView(&bigTiles);
    struct ViewBack {
        ImageContextManager* manager;
        DocumentView* view;
        ~ViewBack() { manager->setView(view); }
    } viewBack { manager.get(), &view };
    HistoricImage::setScreenSizeForTests(QSize(640, 400));
    manager->slotAddImageAsModified(document_fixture::state(640, 400));
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(document);
    TileManager* tiles = document->getTileManager();
    const HistogramModel* model = document->getHistogramModel();
    ASSERT_NE(model, nullptr);
    std::vector<std::vector<float>> seen;
    QObject::connect(
        manager.get(), &ImageContextManager::signalUpdateHistogram, tabs.get(), [&](ImageContextPointer shown) {
            if (shown == document && model->histogram() != nullptr)
                seen.push_back(model->histogram()->bins());
        });
    const auto screenImage = [&] { return document->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE); };
    const auto rendered = [&] {
        return settle(document)
            && waitFor([&] { return tiles->screenJob().displayedVersion.load() == tiles->version(); });
    };
    // The histograms of the two settings, each from a finished render.
    const auto finishedHistogram = [&](float exposure) {
        manager->slotOperationChangedSlider(step(exposure, 30));
        EXPECT_TRUE(rendered());
        seen.clear();
        // A worker may still hold the screen-size job for a moment (a queued repeat that finds
        // nothing to do): then the histogram follows when it lets go.
        manager->updateHistogram(screenImage());
        waitFor([&] { return !seen.empty(); }, 10000);
        return seen.empty() ? std::vector<float>() : seen.back();
    };
    const std::vector<float> dark = finishedHistogram(-2.f);
    const std::vector<float> bright = finishedHistogram(2.f);
    ASSERT_FALSE(dark.empty());
    ASSERT_NE(dark, bright);

    // Each change starts the screen-size render at once; the histogram is asked for meanwhile.
    seen.clear();
    for (int i = 0; i < 40; ++i) {
        manager->slotOperationChangedSlider(step(i % 2 == 0 ? -2.f : 2.f, 30));
        for (int k = 0; k < 20; ++k)
            manager->updateHistogram(screenImage());
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(rendered());
    waitFor([] { return false; }, 100); // the last reports
    ASSERT_FALSE(seen.empty());
    int torn = 0;
    for (const std::vector<float>& bins : seen)
        torn += (bins != dark && bins != bright) ? 1 : 0;
    EXPECT_EQ(torn, 0) << "of " << seen.size();
    // The last change wins, whether its histogram waited for the render or came with its report.
    EXPECT_EQ(seen.back(), bright);
}

TEST_F(ImageContextManagerTest, WorkAlongsideTheHistogramRunsOnceWhateverBecomesOfIt)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    ASSERT_TRUE(document->getProcessedImage());
    const HistoricImagePointer screen = document->getProcessedImage()->get_image(IMAGE_SCREEN_SIZE);
    ASSERT_TRUE(screen);
    const HistogramModel* model = document->getHistogramModel();
    ASSERT_NE(model, nullptr);
    QSignalSpy histogram(manager.get(), &ImageContextManager::signalUpdateHistogram);

    // Counted while the work runs, announced after it, the same bins as without it.
    manager->updateHistogram(screen);
    ASSERT_EQ(histogram.count(), 1);
    const std::vector<float> alone = model->histogram()->bins();
    int ran = 0;
    bool announcedMeanwhile = false;
    manager->updateHistogram(screen, [&] {
        ++ran;
        announcedMeanwhile = histogram.count() > 1;
    });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(announcedMeanwhile);
    ASSERT_EQ(histogram.count(), 2);
    EXPECT_EQ(model->histogram()->bins(), alone);

    // A render holding the screen-size image turns the histogram away; the work still runs.
    {
        std::lock_guard rendering(const_cast<Tile&>(document->getTileManager()->screenJob()).lock);
        manager->updateHistogram(screen, [&] { ++ran; });
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(histogram.count(), 2);

    // The work's failure passes, after the histogram's worker is done; the next update works.
    EXPECT_THROW(
        manager->updateHistogram(screen, [] { throw std::runtime_error("upload failed"); }), std::runtime_error);
    manager->updateHistogram(screen, [&] { ++ran; });
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(histogram.count(), 3);

    // Without a document there is no histogram, but the work runs.
    ImageContextManager empty;
    empty.updateHistogram(screen, [&] { ++ran; });
    EXPECT_EQ(ran, 4);
}

TEST_F(ImageContextManagerTest, ChangedMonitorProfileRedrawsUnderAProgressDialog)
{
    paste();
    const ImageContextPointer document = manager->getCurrentImageContext();
    ASSERT_TRUE(settle(document));
    QSignalSpy histogram(manager.get(), &ImageContextManager::signalUpdateHistogram);
    view.shown.clear();
    manager->slotColorspaceChanged();
    // The redrawn image is shown again and its histogram announced.
    EXPECT_FALSE(view.shown.empty());
    ASSERT_FALSE(histogram.isEmpty());
    EXPECT_EQ(histogram.last().at(0).value<ImageContextPointer>(), document);
    EXPECT_TRUE(script.errors.isEmpty());
    EXPECT_TRUE(settle(document));
}

TEST_F(ImageContextManagerTest, WithoutAHistogramPanelTheImageIsStillShown)
{
    ImageContextManager alone;
    StubTabBar bar(alone);
    StubView bare;
    alone.setView(&bare);
    QSignalSpy histogram(&alone, &ImageContextManager::signalUpdateHistogram);
    // No zoom manager answers either: the full-size bitmap goes to the view.
    QSignalSpy scene(&alone, qOverload<BitmapImageRgb32*>(&ImageContextManager::signalUpdateScene));
    alone.slotAddImageAsModified(document_fixture::state(96, 64));
    ASSERT_EQ(alone.count(), 1);
    ASSERT_FALSE(scene.isEmpty());
    EXPECT_NE(scene.last().at(0).value<BitmapImageRgb32*>(), nullptr);
    EXPECT_EQ(histogram.count(), 0);
    EXPECT_TRUE(settle(alone.getCurrentImageContext()));
}

TEST_F(ImageContextManagerTest, NothingHappensWithoutADocument)
{
    QSignalSpy any(manager.get(), &ImageContextManager::signalEnableImageContext);
    manager->slotOperationChangedSlider(step(1.f));
    manager->slotSetPreview(true);
    manager->slotShowClipping();
    manager->slotPlayHDRAnimation();
    manager->slotFullsizeTileFinished(QRect(0, 0, 4, 4));
    manager->slotScreensizeImageFinished();
    float low = -7.f;
    float high = 7.f;
    manager->slotGetAnimationLimits(low, high);
    qel::image::_internal_image* image = reinterpret_cast<qel::image::_internal_image*>(0x1);
    manager->slotGetSourceImage(IMAGE_FULL_SIZE, &image);
    EXPECT_EQ(any.count(), 0);
    EXPECT_EQ(low, -7.f);
    EXPECT_EQ(high, 7.f);
    EXPECT_EQ(image, reinterpret_cast<qel::image::_internal_image*>(0x1));
    EXPECT_TRUE(view.shown.empty());
}

} // namespace
