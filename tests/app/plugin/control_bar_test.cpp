// The plug-in program's bottom bar: its row, its signals, the Help menu's addresses and the
// 32-bit layer check.

#include "plugin/control_bar.h"
#include "plugin/control_widget.h"

#include "plugin_test_support.h"
#include "shell/user_manual.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

using plugin_test::BoxAnswers;

namespace {

// Catches every address the bar opens, instead of a browser or a PDF viewer.
class OpenedAddresses : public QObject {
    Q_OBJECT
public:
    // Handlers are registered per scheme for the whole process and reach the slot by its name, so
    // "open" has to match the slot below and the class needs Q_OBJECT.
    OpenedAddresses()
    {
        for (const char* scheme : { "file", "http", "https" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The registrations hold a pointer to this object, so they are withdrawn before it goes; a
    // later openUrl would otherwise call into a dead receiver.
    ~OpenedAddresses() override
    {
        for (const char* scheme : { "file", "http", "https" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Settings are cleared on both sides of each test because the tests write to QSettings, and a
// stored value would otherwise carry over into the next test.
class ControlBarTest : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::clearSettings(); }
    void TearDown() override { nvt_app_test::clearSettings(); }
};

TEST_F(ControlBarTest, RowAndPlaceAtTheBottom)
{
    QMainWindow window;
    // The window owns the bar as its child, hence no delete.
    auto* bar = new ControlBar(&window);
    window.addToolBar(Qt::BottomToolBarArea, bar);
    ControlWidget* row = bar->controlWidget();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->objectName(), "controlWidget");
    EXPECT_EQ(row->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(row->preferencesButton()->text(), "Preferences");
    EXPECT_EQ(row->helpButton()->text(), "Help");
    EXPECT_TRUE(row->preferencesButton()->isFlat());
    EXPECT_FALSE(row->preferencesButton()->icon().isNull());
    EXPECT_FALSE(row->helpButton()->icon().isNull());
    EXPECT_EQ(bar->saveButton()->text(), "Save");
    EXPECT_EQ(bar->cancelButton()->text(), "Cancel");
    EXPECT_EQ(bar->allowedAreas(), Qt::BottomToolBarArea);
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(window.toolBarArea(bar), Qt::BottomToolBarArea);

    // Help drops down its menu: manual, home page, update check, in this order.
    EXPECT_EQ(row->helpButton()->menu(), bar->helpMenu());
    QStringList entries;
    // The order matters beyond this test: the tests below trigger these entries by index 0, 1 and
    // 2.
    for (QAction* action : bar->helpMenu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, QStringList({ "User Manual", "Visit Homepage", "Check for updates..." }));
    window.show();
    bool shown = false;
    // The timer is queued before the click because `shown` is read right after it: the callback
    // has to run in the event loop of the open menu, while click() has not yet returned. It also
    // closes the menu, so that the click can end.
    QTimer::singleShot(0, bar, [&] {
        shown = bar->helpMenu()->isVisible();
        bar->helpMenu()->close();
    });
    row->helpButton()->click();
    EXPECT_TRUE(shown);
}

TEST_F(ControlBarTest, ButtonsEmitAndSaveFollowsTheDocument)
{
    ControlBar bar(nullptr);
    QSignalSpy save(&bar, &ControlBar::save);
    QSignalSpy cancel(&bar, &ControlBar::cancel);
    QSignalSpy settings(&bar, &ControlBar::settings);
    bar.saveButton()->click();
    bar.cancelButton()->click();
    bar.controlWidget()->preferencesButton()->click();
    EXPECT_EQ(save.count(), 1);
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_EQ(settings.count(), 1);

    bar.enableSaveButton(false);
    EXPECT_FALSE(bar.saveButton()->isEnabled());
    // click() does nothing on a disabled button, so the count stays at the 1 from the first click.
    bar.saveButton()->click();
    EXPECT_EQ(save.count(), 1) << "a disabled Save emits nothing";
    bar.enableSaveButton();
    EXPECT_TRUE(bar.saveButton()->isEnabled());
    // A foreign text is set first, so that only a real rewrite by updateBarUI() can bring "Save"
    // back.
    bar.saveButton()->setText("x");
    bar.updateBarUI();
    EXPECT_EQ(bar.saveButton()->text(), "Save");
    EXPECT_TRUE(bar.cancelButton()->isEnabled());

    // Without an application manager the update check only announces itself.
    QSignalSpy update(&bar, &ControlBar::signalUpdateCheck);
    bar.helpMenu()->actions().at(2)->trigger();
    EXPECT_EQ(update.count(), 1);
}

TEST_F(ControlBarTest, HelpAddressesByLanguage)
{
    // The site's base address is a setting.
    QSettings().setValue("Settings/SiteAddress", "http://127.0.0.1:9/zentor/");
    // The script name is appended straight to the stored address, which therefore ends in a slash.
    // Language 0 adds no parameter, language 1 adds "&lang=de".
    EXPECT_EQ(ControlBar::homePageAddress(0).toString(), "http://127.0.0.1:9/zentor/redirect.php?go=Homepage");
    EXPECT_EQ(ControlBar::homePageAddress(1).toString(), "http://127.0.0.1:9/zentor/redirect.php?go=Homepage&lang=de");

    // The menu opens the manual the program ships (in its own window) and the home page.
    ControlBar bar(nullptr);
    OpenedAddresses opened;
    QList<QUrl> manual;
    // The manual goes through this opener and not through QDesktopServices, so `opened` receives
    // the home page alone.
    setUserManualOpener([&](const QUrl& url) { manual.append(url); });
    bar.helpMenu()->actions().at(0)->trigger();
    bar.helpMenu()->actions().at(1)->trigger();
    // The opener captures the local list by reference. It is reset before the first ASSERT, which
    // can leave the test early.
    setUserManualOpener({});
    ASSERT_EQ(manual.size(), 1);
    EXPECT_TRUE(manual[0].toLocalFile().endsWith("/NVT/HDR Zentor 2/user-manual.md"));
    EXPECT_TRUE(QFileInfo::exists(manual[0].toLocalFile()));
    EXPECT_TRUE(manual[0].fragment().isEmpty());
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toString(), "http://127.0.0.1:9/zentor/redirect.php?go=Homepage");
}

TEST_F(ControlBarTest, ThirtyTwoBitLayerCheck)
{
    struct Case {
        // An invalid QVariant leaves its key out of the settings, which is a different case from a
        // stored 0 or false.
        QVariant convertTo, layers, canDo32; // invalid: not stored
        bool saves;
    };
    // Saving is refused only for convertTo 2 with Layers missing or 0 and canDo32BitLayers missing
    // or false. Any one difference lets it through: convertTo 1, Layers 1 or -1, or
    // canDo32BitLayers true.
    const Case cases[] = {
        { 2, QVariant(), QVariant(), false },
        { 2, 0, false, false },
        { 1, QVariant(), QVariant(), true },
        { 0, QVariant(), QVariant(), true },
        { QVariant(), QVariant(), QVariant(), true },
        { 2, 1, QVariant(), true },
        { 2, -1, QVariant(), true },
        { 2, QVariant(), true, true },
    };
    for (const Case& c : cases) {
        // An invalid value prints as nothing, so the first row is traced as "2//".
        SCOPED_TRACE(c.convertTo.toString().toStdString() + "/" + c.layers.toString().toStdString() + "/"
            + c.canDo32.toString().toStdString());
        // SetUp runs once for the whole table, so each row clears for itself. Otherwise the Layers
        // value -1 of the seventh row would still be stored in the eighth, which is there to pass
        // on canDo32BitLayers alone.
        nvt_app_test::clearSettings();
        ControlBar bar(nullptr);
        if (c.convertTo.isValid())
            bar.setConvertTo(c.convertTo.toInt());
        // Stored after the bar is built, so the check has to read the settings when it is called.
        if (c.layers.isValid())
            QSettings().setValue("Settings/Layers", c.layers);
        if (c.canDo32.isValid())
            QSettings().setValue("Settings/canDo32BitLayers", c.canDo32);
        QSignalSpy save(&bar, &ControlBar::save);
        // In place before the check, so that the message box is answered with Ok and recorded
        // instead of waiting for a user.
        BoxAnswers answers(QMessageBox::Ok);
        bar.checkLayerCapability();
        EXPECT_EQ(save.count(), c.saves ? 1 : 0);
        // Save and the message exclude each other: a row gives one signal and no box, or one box
        // and no signal. ASSERT stops here if the box is absent, because boxes[0] is read next.
        ASSERT_EQ(answers.boxes.size(), c.saves ? 0 : 1);
        if (!c.saves) {
            EXPECT_EQ(answers.boxes[0].text,
                "This version of Photoshop does not support 32-bit layers. Please choose either 8-bit or 16-bit mode, "
                "or choose to return your image to the same layer.");
            EXPECT_EQ(answers.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            EXPECT_TRUE(answers.boxes[0].hasParent);
        }
    }
    ControlBar bar(nullptr);
    bar.setConvertTo(2);
    EXPECT_EQ(QSettings().value("Settings/convertTo").toInt(), 2);
}

} // namespace

#include "control_bar_test.moc"
