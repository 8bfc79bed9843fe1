// The slideshow's settings: the picker's options panel stores at once, the show's dialog checks
// its fields after a pause in typing and stores them on close.

#include "browser/slideshow_options.h"

#include "preferences/edit_validator.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

TEST(SlideShowOptions, FreshSettingsShowTheDefaults)
{
    // Settings outlive the widgets, so each test clears them before it builds one; otherwise
    // values stored by an earlier test would show up here as defaults.
    nvt_app_test::clearSettings();
    SlideShowOptions options;
    EXPECT_EQ(5, options.durationSlider()->value());
    EXPECT_EQ(QStringLiteral("5 sec"), options.durationLabel()->text());
    for (QCheckBox* box : { options.fadeTransitionBox(), options.loopPlaybackBox(), options.randomOrderBox(),
             options.manualAdvanceBox() })
        EXPECT_FALSE(box->isChecked());
    // The static getters need no panel, so they check the fallback values apart from what the
    // widgets display.
    EXPECT_EQ(5, SlideShowOptions::getDuration());
    EXPECT_FALSE(SlideShowOptions::getFadeTransition());
    EXPECT_FALSE(SlideShowOptions::getLoopPlayback());
    EXPECT_FALSE(SlideShowOptions::getRandomOrder());
    EXPECT_FALSE(SlideShowOptions::getManualAdvance());
    EXPECT_EQ(1, options.durationSlider()->minimum());
    EXPECT_EQ(30, options.durationSlider()->maximum());
}

TEST(SlideShowOptions, OnlyReleasingTheHandleStoresTheDuration)
{
    nvt_app_test::clearSettings();
    SlideShowOptions options;
    options.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&options));

    // Keys change the label only.
    options.durationSlider()->setFocus();
    // One step right takes the slider from 5 to 6. The label follows the value at once, while the
    // stored duration stays 5 because no handle was released.
    QTest::keyClick(options.durationSlider(), Qt::Key_Right);
    EXPECT_EQ(QStringLiteral("6 sec"), options.durationLabel()->text());
    EXPECT_EQ(5, SlideShowOptions::getDuration());

    // A drag that ends at 12 stores 12.
    options.durationSlider()->setSliderDown(true);
    options.durationSlider()->setSliderPosition(12);
    // Clearing the down state makes the slider emit sliderReleased, as letting go with the mouse
    // does; the position set just before is what gets stored.
    options.durationSlider()->setSliderDown(false);
    EXPECT_EQ(QStringLiteral("12 sec"), options.durationLabel()->text());
    EXPECT_EQ(12, SlideShowOptions::getDuration());
}

TEST(SlideShowOptions, FlagsAreStoredOnEveryClick)
{
    nvt_app_test::clearSettings();
    {
        SlideShowOptions options;
        options.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&options));
        QTest::mouseClick(options.randomOrderBox(), Qt::LeftButton);
        QTest::mouseClick(options.fadeTransitionBox(), Qt::LeftButton);
        // Two clicks turn the box on and off again, so the false read back below shows that the
        // second click was stored as well as the first.
        QTest::mouseClick(options.manualAdvanceBox(), Qt::LeftButton);
        QTest::mouseClick(options.manualAdvanceBox(), Qt::LeftButton);
    } // the picker goes away (cancelled): what was clicked stays stored
    // The panel is destroyed by now, so these values can come only from what was stored.
    EXPECT_TRUE(SlideShowOptions::getRandomOrder());
    EXPECT_TRUE(SlideShowOptions::getFadeTransition());
    EXPECT_FALSE(SlideShowOptions::getManualAdvance());
    EXPECT_FALSE(SlideShowOptions::getLoopPlayback());
    SlideShowOptions again;
    EXPECT_TRUE(again.randomOrderBox()->isChecked());
    EXPECT_TRUE(again.fadeTransitionBox()->isChecked());
}

TEST(SlideShowParamsDialog, BadFieldsGoBackToTheStoredValuesAndCloseStores)
{
    nvt_app_test::clearSettings();
    QTemporaryDir stored;
    QTemporaryDir other;
    // The path has to be stored before the dialog is built, since the field is expected to show it
    // straight after construction.
    QSettings().setValue(QStringLiteral("SlideShow/ImagePath"), stored.path());
    SlideShowParamsDialog dialog;
    EXPECT_EQ(QStringLiteral("Slideshow Options"), dialog.windowTitle()) << "a title that says what the window is";
    EXPECT_EQ(QStringLiteral("5"), dialog.intervalEdit()->text());
    EXPECT_EQ(stored.path(), dialog.pathEdit()->text());

    // 2 lies below the lower limit of 3. Setting the text from code starts the pause timer just as
    // typing would, and the field keeps the bad value until the timer fires.
    dialog.intervalEdit()->setText(QStringLiteral("2"));
    EXPECT_TRUE(dialog.validateTimer().isActive());
    EXPECT_EQ(1500, dialog.validateTimer().interval());
    // The wait runs the event loop, which the timer needs, and leaves 200 ms beyond its 1500 ms.
    QTest::qWait(1700);
    EXPECT_EQ(QStringLiteral("5"), dialog.intervalEdit()->text()) << "3..100 only";
    EXPECT_FALSE(dialog.validateTimer().isActive());

    dialog.pathEdit()->setText(other.path() + QStringLiteral("/not-there"));
    dialog.intervalEdit()->setText(QStringLiteral("30"));
    // Closing comes before the pause has run out, so the fields must be checked on close too. The
    // missing folder gives way to the stored one, while 30 is in range and is stored in
    // milliseconds: 30 * 1000 = 30000.
    dialog.close();
    EXPECT_EQ(30000, QSettings().value(QStringLiteral("SlideShow/TimeOut")).toInt());
    EXPECT_EQ(stored.path(), QSettings().value(QStringLiteral("SlideShow/ImagePath")).toString());
}

TEST(SlideShowParamsDialog, CancelledFolderChooserKeepsTheFolder)
{
    nvt_app_test::clearSettings();
    QTemporaryDir chosen;
    SlideShowParamsDialog dialog;
    // With the settings cleared no folder is stored, so the getter falls back to the default path.
    EXPECT_EQ(SlideShowParamsDialog::defaultImagePath(), dialog.getImagePath());
    const QString before = dialog.pathEdit()->text();
    // The chooser is a replaceable function, which keeps a real folder dialog from blocking the
    // test. An empty string stands for a cancelled choice and must leave the field alone.
    dialog.chooseFolder = [](QWidget*, const QString&) { return QString(); };
    dialog.slotbButtonPathReleased();
    EXPECT_EQ(before, dialog.pathEdit()->text());
    dialog.chooseFolder = [&](QWidget*, const QString&) { return chosen.path(); };
    dialog.slotbButtonPathReleased();
    EXPECT_EQ(chosen.path(), dialog.pathEdit()->text());
    dialog.close();
    // The getter returns the chosen folder once the dialog is closed; the temporary folder still
    // exists then, so the check for a missing path does not turn it back.
    EXPECT_EQ(chosen.path(), dialog.getImagePath());
}

} // namespace
