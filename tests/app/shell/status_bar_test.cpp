// The status bar: the EV table and its readouts, the double step of its buttons, sizes and
// megapixel texts, the image kind, the bright-point tool, the keyboard, and its two menus
// (monitor profiles with real and broken ICC files, toning presets).

#include "shell/status_bar.h"

#include "base/custom_message_box.h"
#include "base/preset_manager.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "display/system_profile_source.h"
#include "editing/slider_helpers.h"
#include "preferences/profile_source.h"
#include "presets/preset_menu.h"
#include "shell/recent_files.h"

#include "image/internal_image.h"
#include "runtime/task_controller.h"

#include "support/app_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

// Toning presets: two built-in ones and a user's.
const char k_presets[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<presets>
  <operation description="Sepia" kind="const" name="Tint" version="6.0.5407"><param name="tint" value="30"/></operation>
  <operation description="Cold" kind="const" name="Tint" version="6.0.5407"><param name="tint" value="-30"/></operation>
  <operation description="Mine" kind="user" name="Tint" version="6.0.5407"><param name="tint" value="12"/></operation>
</presets>
)";

// The system monitor profile is a real sRGB profile in a private colour folder.
class ProfileFolder : public SystemProfileSource {
public:
    // Returned by value on each call, so a test can change the folders after the source has been
    // installed.
    QStringList folders;
    // An empty profile means the display itself offers none, which leaves the folders as the only
    // place to find the system profile.
    QByteArray displayProfile() const override { return {}; }
    QStringList colorFolders() const override { return folders; }
};

// Each test gets its own temporary folder, cleared settings, one system profile and a presets
// file. The profile source, presets path and hooks are set through static calls and outlive a
// test, so tests build their StatusBar only after SetUp has put them in place.
class StatusBarTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(dir_.isValid());
        // The target name matters: the profile menu is expected to show this file as "sRGB", the
        // file name without its extension.
        system_ = copyData("icc/colord-sRGB.icc", "sRGB.icc");
        source_ = std::make_shared<ProfileFolder>();
        source_->folders = { dir_.path() };
        ImageConverter::setSystemProfileSource(source_);
        // Checks that the lookup really reaches the private folder. The profile tests compare
        // against system_ and would mean nothing if a profile of the host machine were found
        // instead.
        ASSERT_EQ(system_, ImageConverter::getSystemProfilePath());
        const QString presets = dir_.filePath(QStringLiteral("Presets.xml"));
        QFile file(presets);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(k_presets);
        // Closing flushes the buffered text, so the presets are on disk before anything reads them
        // through the path.
        file.close();
        PresetManager::setPresetsPath(presets);
    }
    // The message box hook captures the fixture, and one browse hook refers to a local of its test
    // body, so neither may stay installed once the test is over.
    void TearDown() override
    {
        CustomMessageBox::setExecHook({});
        profile_source::setBrowseHook({});
        ImageConverter::setSystemProfileSource(nullptr);
    }

    // Copies a file of the test data into the private folder.
    QString copyData(const char* relative, const char* name)
    {
        // QFile::copy refuses to overwrite, so each name can be used only once per test. The check
        // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        const QString target = dir_.filePath(QLatin1String(name));
        EXPECT_TRUE(QFile::copy(QString::fromStdString(nvt_test::data_file(relative).string()), target));
        return target;
    }

    // Answers every message box with `answer`, recording its texts.
    void answerBoxes(QMessageBox::StandardButton answer)
    {
        // A later call replaces the earlier hook, which lets a test answer No first and Yes
        // afterwards. The recorded texts are kept across such a change; a test that counts boxes
        // clears boxes_ itself.
        CustomMessageBox::setExecHook([this, answer](CustomMessageBox& box) {
            boxes_.append(box.text());
            return static_cast<int>(answer);
        });
    }

    QTemporaryDir dir_;
    QString system_;
    std::shared_ptr<ProfileFolder> source_;
    QStringList boxes_;
};

// Searches depth first in menu order, testing an action's own text before going into its submenu.
// The text must match exactly, the first match wins, and nullptr means that no level holds it.
QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu() != nullptr) {
            if (QAction* inner = actionNamed(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

TEST_F(StatusBarTest, StartsAtZeroEvShowingTheFullSizeWithEveryControlButTheProfileOff)
{
    StatusBar bar(nullptr);
    EXPECT_EQ(QString("EV: 0"), bar.evLabel()->text());
    // Position 29 is the middle of the 59 table entries, the one that holds 0 EV.
    EXPECT_EQ(29, bar.brightnessSlider()->value());
    EXPECT_EQ(0.f, bar.displayBrightness());
    // Seeded with the other kind, so the check below passes only if the slot really writes its out
    // parameter.
    enumImageType kind = IMAGE_SCREEN_SIZE;
    bar.slotGetImageTypeMode(kind);
    EXPECT_EQ(IMAGE_FULL_SIZE, kind);
    EXPECT_EQ(QString("100%"), bar.zoomLabel()->text());
    EXPECT_TRUE(bar.profileButton()->isEnabled());
    // The casts give the braced list a single element type, which the range-for needs to deduce
    // it.
    for (QPushButton* button : { static_cast<QPushButton*>(bar.upButton()), static_cast<QPushButton*>(bar.fitButton()),
             static_cast<QPushButton*>(bar.brightPointButton()), static_cast<QPushButton*>(bar.toningButton()) })
        EXPECT_FALSE(button->isEnabled()) << button->toolTip().toStdString();
    EXPECT_EQ(QString("Select Bright Point"), bar.brightPointButton()->toolTip());
    EXPECT_EQ(QSize(6, 26), bar.toningMenuButton()->size());
    // The bar is never shown, so isVisible() would be false for any child. isHidden() tells that
    // the box itself was hidden.
    EXPECT_TRUE(bar.imageKindBox()->isHidden());
}

TEST_F(StatusBarTest, EvTableAndReadouts)
{
    // An ASSERT, because the lines below index the table. With 59 entries, position 29 has 29
    // entries on either side.
    ASSERT_EQ(59u, StatusBar::k_ev_table.size());
    EXPECT_EQ(0.f, StatusBar::k_ev_table[29]);
    EXPECT_EQ(-20.f, StatusBar::k_ev_table.front());
    EXPECT_EQ(20.f, StatusBar::k_ev_table.back());
    EXPECT_TRUE(std::is_sorted(StatusBar::k_ev_table.begin(), StatusBar::k_ev_table.end()));

    StatusBar bar(nullptr);
    struct position_case {
        int position;
        const char* text;
    };
    for (const position_case c : { position_case { 22, "EV: -2.33" }, position_case { 29, "EV: 0" },
             position_case { 43, "EV: 5.5" }, position_case { 0, "EV: -20" } }) {
        // An int argument picks the overload that takes a table position: 22 gives -2.33 EV, not
        // 22 EV.
        bar.slotSetDisplayBrightness(c.position);
        EXPECT_EQ(QString(c.text), bar.evLabel()->text());
    }
    // The last valid position is 58. The loop ended on position 0, so a label that still reads -20
    // shows that 59 left it alone.
    bar.slotSetDisplayBrightness(59);
    EXPECT_EQ(QString("EV: -20"), bar.evLabel()->text()) << "positions outside the table are ignored";

    // Offsets from outside land on their own entry or the lower neighbour, without a signal.
    QSignalSpy changed(&bar, &StatusBar::signalDisplayBrightnessChanged);
    struct offset_case {
        float ev;
        int position;
    };
    // 2.33 has its own entry at 36, while 1.5 falls between entries and takes the lower one at 33.
    // Values beyond the ends are clamped, 25 to position 58 and -30 to 0, and NaN also ends at 0.
    for (const offset_case c : { offset_case { 1.5f, 33 }, offset_case { 2.33f, 36 }, offset_case { 25.f, 58 },
             offset_case { -30.f, 0 }, offset_case { std::numeric_limits<float>::quiet_NaN(), 0 },
             offset_case { -20.f, 0 }, offset_case { 0.f, 29 } }) {
        // A float argument picks the overload that takes an EV value. The type alone decides, so
        // dropping the suffix from a literal such as -20.f would pass a position instead.
        bar.slotSetDisplayBrightness(c.ev);
        EXPECT_EQ(c.position, bar.brightnessSlider()->value()) << c.ev;
        EXPECT_EQ(StatusBar::k_ev_table[static_cast<std::size_t>(c.position)], bar.displayBrightness()) << c.ev;
    }
    EXPECT_EQ(0, changed.count());
}

TEST_F(StatusBarTest, ButtonsStepTwicePerClickAndAnnounceEachStep)
{
    StatusBar bar(nullptr);
    // The button starts disabled without a document, and a disabled button ignores the click.
    bar.upButton()->setEnabled(true);
    QSignalSpy changed(&bar, &StatusBar::signalDisplayBrightnessChanged);
    // One click moves the slider from 29 over 30 to 31, and each step sends its own value: first
    // 0.33, then 0.67.
    QTest::mouseClick(bar.upButton(), Qt::LeftButton);
    EXPECT_EQ(31, bar.brightnessSlider()->value());
    EXPECT_EQ(QString("EV: 0.67"), bar.evLabel()->text());
    ASSERT_EQ(2, changed.count());
    EXPECT_FLOAT_EQ(0.33f, changed.at(0).at(0).toFloat());
    EXPECT_FLOAT_EQ(0.67f, changed.at(1).at(0).toFloat());

    bar.resetButton()->setEnabled(true);
    QTest::mouseClick(bar.resetButton(), Qt::LeftButton);
    EXPECT_EQ(29, bar.brightnessSlider()->value());
    // The spy was not cleared, so this is the two signals of the click above plus two from the
    // reset.
    EXPECT_EQ(4, changed.count());

    // At the end of the table the slider holds its value and the step is still announced.
    bar.slotSetDisplayBrightness(-20.f);
    // Drops the signals counted so far, so the next count belongs to the single step down alone.
    changed.clear();
    // Calling the slot directly makes one step and so one signal, where a mouse click makes two.
    bar.slotDisplayBrightnessDown();
    EXPECT_EQ(0, bar.brightnessSlider()->value());
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ(-20.f, changed.at(0).at(0).toFloat());

    // Moving the slider by hand changes the readout; only the release announces it.
    changed.clear();
    bar.brightnessSlider()->setValue(40);
    EXPECT_EQ(QString("EV: 4"), bar.evLabel()->text());
    EXPECT_EQ(0, changed.count());
    // Emitting the slider's own signal stands in for the mouse release, so no pointer movement has
    // to be simulated.
    emit bar.brightnessSlider()->signalSliderDblClickReleased();
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ(4.f, changed.at(0).at(0).toFloat());
}

TEST_F(StatusBarTest, MegapixelsAreCutNotRoundedAndDecimalsCutAtTheFirstSeparator)
{
    struct mp_case {
        int w;
        int h;
        const char* text;
    };
    // 999 x 999 is 998001 pixels, or 0.998 Mpx: cutting gives 0.9 where rounding would give 1.0.
    // Likewise 1600 x 1067 is 1.7072 Mpx and shows as 1.7.
    for (const mp_case c : { mp_case { 4000, 3000, "12.0 Mpx" }, mp_case { 1600, 1067, "1.7 Mpx" },
             mp_case { 999, 999, "0.9 Mpx" }, mp_case { 0, 0, "0.0 Mpx" } })
        EXPECT_EQ(QString(c.text), StatusBar::megapixelText(c.w, c.h)) << c.w << "x" << c.h;

    struct cut_case {
        const char* in;
        int digits;
        const char* out;
    };
    // The digits are counted from the comma: "2.5,75" with one digit keeps "2.5," and the 7,
    // although a dot comes earlier. None of the cases shortens a text at a dot; ".25" keeps both
    // digits even though one is asked for. Texts with too few digits stay unpadded.
    for (const cut_case c : { cut_case { "3,14159", 2, "3,14" }, cut_case { "12", 2, "12" },
             cut_case { "1.5", 3, "1.5" }, cut_case { ".25", 1, ".25" }, cut_case { "2.5,75", 1, "2.5,7" } })
        EXPECT_EQ(QString(c.out), StatusBar::cutDecimals(QString(c.in), c.digits)) << c.in;
}

TEST_F(StatusBarTest, ZoomReadoutAndResetDoNotFeedBackIntoTheZoom)
{
    StatusBar bar(nullptr);
    // Watches the slider from before the first call, so the final count covers both the new
    // readout and the reset. A slider that moved here would send the displayed value back as a
    // zoom request.
    QSignalSpy moved(bar.zoomSlider(), &QSlider::valueChanged);
    bar.slotSetLabelZoomValue(2.0f);
    EXPECT_EQ(QString("200.00%"), bar.zoomLabel()->text());
    // Moves the slider off 29 first, so the reset has something to undo.
    bar.brightnessSlider()->setValue(50);
    bar.slotResetStatusBar();
    EXPECT_EQ(QString("0.00%"), bar.zoomLabel()->text());
    EXPECT_EQ(QString("EV: 0"), bar.evLabel()->text());
    EXPECT_EQ(29, bar.brightnessSlider()->value());
    EXPECT_EQ(0, moved.count());
}

TEST_F(StatusBarTest, SizeTextsOfADocument)
{
    StatusBar bar(nullptr);
    CurrentImageEx images;
    // Wraps a new image of the given size in a HistoricImage. release() gives up the smart
    // pointer's ownership, so the caller receives a raw pointer that the lambda no longer frees.
    const auto state = [](int w, int h) {
        return HistoricImage::adopt(
            std::make_unique<qel::image::_internal_image>(w, h, -30.f), qel::dummy_task_controller, 0)
            .release();
    };
    // The two sizes differ so that each text can be traced to its image: the screen size feeds
    // item 0 of the box, the full size feeds item 1 and the label.
    images.set_image(IMAGE_SCREEN_SIZE, state(1600, 1067));
    images.set_image(IMAGE_FULL_SIZE, state(2000, 1500));
    bar.updateImageSizes(&images);
    EXPECT_EQ(QString("2000x1500 (3.0 Mpx)"), bar.sizeLabel()->text());
    EXPECT_EQ(QString("Screen Size (1600x1067, 1.7 Mpx)"), bar.imageKindBox()->itemText(0));
    EXPECT_EQ(QString("2000x1500 (3.0 Mpx)"), bar.imageKindBox()->itemText(1));

    bar.updateImageSizes(nullptr);
    // Qt treats a null and an empty QString as equal, so this accepts either form of a cleared
    // label.
    EXPECT_EQ(QString(), bar.sizeLabel()->text());
    EXPECT_EQ(QString("Screen Size"), bar.imageKindBox()->itemText(0));
    EXPECT_EQ(QString("0.00%"), bar.zoomLabel()->text()) << "no document resets the bar";
}

TEST_F(StatusBarTest, ImageKindChangesOnlyWhenTheUserPicksAnother)
{
    StatusBar bar(nullptr);
    QSignalSpy mode(&bar, &StatusBar::signalChangeImageTypeMode);
    // The argument is the index in the box: 0 is the screen size, 1 the full size. The bar starts
    // at full size, so picking 1 changes nothing.
    bar.slotChangeImagePreviewComboBox(1);
    EXPECT_EQ(0, mode.count()) << "already full size";
    bar.slotChangeImagePreviewComboBox(0);
    ASSERT_EQ(1, mode.count());
    EXPECT_EQ(IMAGE_SCREEN_SIZE, mode.at(0).at(0).value<enumImageType>());

    bar.slotSetImageTypeMode(IMAGE_FULL_SIZE);
    EXPECT_EQ(1, mode.count()) << "set from outside: no signal";
    enumImageType kind = IMAGE_SCREEN_SIZE;
    bar.slotGetImageTypeMode(kind);
    EXPECT_EQ(IMAGE_FULL_SIZE, kind);
    // Picking 1 sends nothing because the outside call above already moved the bar to full size.
    // Had that call left the kind at screen size, this would count a second signal.
    bar.slotChangeImagePreviewComboBox(1);
    EXPECT_EQ(1, mode.count());
}

TEST_F(StatusBarTest, BrightPointFollowsTheViewsTool)
{
    StatusBar bar(nullptr);
    QSignalSpy pipette(&bar, &StatusBar::signalSetCurrentPipetteTool);
    bar.brightPointButton()->setEnabled(true);
    QTest::mouseClick(bar.brightPointButton(), Qt::LeftButton);
    ASSERT_EQ(1, pipette.count());
    EXPECT_EQ(1, static_cast<int>(pipette.at(0).at(0).value<enumToolType>()));
    EXPECT_TRUE(pipette.at(0).at(1).toBool());

    struct tool_case {
        int tool;
        bool checkedBefore;
        int emitted;
        bool enabledAfter;
    };
    // The button's earlier check does not decide the signal: tool 10 sends it with the button
    // unchecked, tool 0 does not with it checked. Tools 6 and 7 disable the button, and the other
    // four enable it.
    for (const tool_case c :
        { tool_case { 2, true, 1, true }, tool_case { 10, false, 1, true }, tool_case { 6, true, 1, false },
            tool_case { 7, false, 0, false }, tool_case { 0, true, 0, true }, tool_case { 11, false, 0, true } }) {
        // Starts from the opposite state, so the expected one can only come from the slot.
        bar.brightPointButton()->setEnabled(!c.enabledAfter);
        bar.brightPointButton()->setChecked(c.checkedBefore);
        // Cleared after the button has been prepared, so that only signals caused by the tool
        // change are counted.
        pipette.clear();
        bar.slotChangeTool(static_cast<enumToolType>(c.tool));
        EXPECT_EQ(c.emitted, pipette.count()) << "tool " << c.tool;
        EXPECT_EQ(c.enabledAfter, bar.brightPointButton()->isEnabled()) << "tool " << c.tool;
        if (c.emitted > 0) {
            EXPECT_FALSE(bar.brightPointButton()->isChecked()) << "tool " << c.tool;
        }
    }
    bar.brightPointButton()->setChecked(true);
    pipette.clear();
    bar.slotUpdateStatusBar(3);
    EXPECT_FALSE(bar.brightPointButton()->isChecked());
    EXPECT_EQ(1, pipette.count());
}

TEST_F(StatusBarTest, ButtonsIgnoreTheKeyboardAndPassTheSpaceBarOn)
{
    QWidget parent;
    // Declared after its parent, so the bar is destroyed first and detaches itself. In the other
    // order the parent would try to delete an object on the stack.
    StatusBar bar(&parent);
    // A disabled widget does not handle keys at all, so the test would prove nothing about the
    // button.
    bar.upButton()->setEnabled(true);
    QSignalSpy changed(&bar, &StatusBar::signalDisplayBrightnessChanged);
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select }) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        // sendEvent delivers at once, so the accepted flag can be read afterwards. Qt offers an
        // unaccepted key press to the parent widgets in turn, and a flag still off at the end
        // means that none of them took it.
        QCoreApplication::sendEvent(bar.upButton(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(bar.upButton(), &release);
        EXPECT_EQ(key != Qt::Key_Space, press.isAccepted()) << key;
    }
    // A plain push button is clicked by the space bar, which would have stepped the brightness and
    // sent signals.
    EXPECT_EQ(0, changed.count());
    EXPECT_EQ(29, bar.brightnessSlider()->value());
}

TEST_F(StatusBarTest, ProfileMenuStartsWithTheSystemProfileThenIntentsLoadAndClear)
{
    StatusBar bar(nullptr);
    QMenu* menu = bar.profileMenu();
    ASSERT_EQ(menu, bar.profileButton()->menu());
    QStringList shown;
    // Hidden actions and separators are skipped, so only what a user can read in the top level is
    // compared.
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator())
            shown.append(action->text());
    }
    EXPECT_EQ((QStringList { "sRGB", "Rendering Intent", "Load Profile", "Clear List" }), shown);
    QAction* perceptual = actionNamed(menu, "Perceptual");
    ASSERT_NE(nullptr, perceptual);
    EXPECT_TRUE(perceptual->isChecked());

    QSignalSpy colour(&bar, &StatusBar::signalColorspaceChanged);
    // The intent lies in a submenu, which is why the recursive search is needed. Triggering it
    // must announce a single change and take the check away from Perceptual.
    actionNamed(menu, "Absolute Colorimetric")->trigger();
    EXPECT_EQ(1, colour.count());
    EXPECT_FALSE(perceptual->isChecked()) << "one intent at a time";
}

TEST_F(StatusBarTest, UsableProfilesJoinTheListAndBrokenOnesAreRefused)
{
    StatusBar bar(nullptr);
    answerBoxes(QMessageBox::Ok);
    const QString display = copyData("icc/colord-ibm-t61.icc", "ibm-t61.icc");
    const QString truncated = dir_.filePath(QStringLiteral("truncated.icc"));
    {
        // The inner block destroys both files at its end, which closes them and flushes the
        // shortened copy before the bar reads it.
        QFile whole(display);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile cut(truncated);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        // 300 bytes cover the whole 128-byte ICC header but not the rest of the profile, so a look
        // at the header alone would not be enough to refuse it.
        cut.write(whole.read(300));
    }
    QSignalSpy colour(&bar, &StatusBar::signalColorspaceChanged);

    bar.applyMonitorProfile(display);
    EXPECT_TRUE(boxes_.isEmpty());
    EXPECT_EQ(display, ImageConverter::getProfilePath());
    EXPECT_EQ(display, bar.recentProfiles()->storedList().first());
    EXPECT_EQ(1, colour.count());

    // Taken after the good profile has joined, so each refusal can be checked against the same
    // list.
    const QStringList before = bar.recentProfiles()->storedList();
    // Three kinds of failure must end alike: a damaged file, a path without a file, and an empty
    // path. Each shows one box and leaves the list and the profile in use as they were.
    for (const QString& bad : { truncated, dir_.filePath(QStringLiteral("missing.icc")), QString() }) {
        boxes_.clear();
        bar.applyMonitorProfile(bad);
        EXPECT_EQ(QStringList { "Can't use this profile" }, boxes_) << bad.toStdString();
        EXPECT_EQ(before, bar.recentProfiles()->storedList());
        EXPECT_EQ(display, ImageConverter::getProfilePath());
    }
    // Still the one signal of the good profile; the refusals sent none.
    EXPECT_EQ(1, colour.count());

    // A listed profile whose file has gone: refused, and the check stays on the profile in use.
    QFile::remove(system_);
    QAction* systemEntry = actionNamed(bar.profileMenu(), "sRGB");
    ASSERT_NE(nullptr, systemEntry);
    boxes_.clear();
    // Triggering a checkable action changes its check before the handler runs, so a refusal has to
    // put the check back on the profile in use.
    systemEntry->trigger();
    EXPECT_EQ(QStringList { "Can't use this profile" }, boxes_);
    EXPECT_FALSE(systemEntry->isChecked());
    EXPECT_TRUE(actionNamed(bar.profileMenu(), "ibm-t61")->isChecked());
}

TEST_F(StatusBarTest, LoadingAProfileOtherThanTheSystemsAsksFirst)
{
    StatusBar bar(nullptr);
    const QString display = copyData("icc/colord-ibm-t61.icc", "ibm-t61.icc");
    QString answer = display;
    // The hook refers to the local by reference, so changing answer is enough to change what the
    // next dialog returns.
    profile_source::setBrowseHook([&answer](QWidget*) { return answer; });

    answerBoxes(QMessageBox::No);
    actionNamed(bar.profileMenu(), "Load Profile")->trigger();
    ASSERT_EQ(1, boxes_.size());
    EXPECT_TRUE(boxes_.first().startsWith("You're advised to use only a calibrated monitor's profile"));
    EXPECT_EQ(system_, ImageConverter::getProfilePath()) << "No changes nothing";

    answerBoxes(QMessageBox::Yes);
    boxes_.clear();
    // Calls the slot directly instead of the menu entry; the question is expected on this way too.
    bar.slotLoadMonitorProfile();
    EXPECT_EQ(1, boxes_.size());
    EXPECT_EQ(display, ImageConverter::getProfilePath());

    // The system profile itself is taken without a question; a cancelled dialog changes nothing.
    boxes_.clear();
    answer = system_;
    bar.slotLoadMonitorProfile();
    EXPECT_TRUE(boxes_.isEmpty());
    EXPECT_EQ(system_, ImageConverter::getProfilePath());
    // An empty path stands for a cancelled dialog and is dropped without a word, whereas
    // applyMonitorProfile shows a box when given an empty path.
    answer.clear();
    bar.slotLoadMonitorProfile();
    EXPECT_TRUE(boxes_.isEmpty());
    EXPECT_EQ(system_, ImageConverter::getProfilePath());
}

TEST_F(StatusBarTest, ToningMenuAppliesPresetsAndIsRebuiltOnConfigurationChanges)
{
    StatusBar bar(nullptr);
    PresetMenu* menu = bar.toningMenu();
    ASSERT_EQ(static_cast<QMenu*>(menu), bar.toningMenuButton()->menu());
    QStringList texts;
    // Separators become "-", so one comparison covers both the texts and where the dividing line
    // sits.
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ((QStringList { "Sepia", "Cold", "Mine", "-", "Manage tint presets..." }), texts);
    EXPECT_EQ(-1, menu->actions().last()->data().toInt());

    QSignalSpy applied(&bar, &StatusBar::signalToningPresetApply);
    // Index 1 is Cold, the second preset in the file. Choosing it sends the preset and also checks
    // the toning button.
    menu->actions().at(1)->trigger();
    ASSERT_EQ(1, applied.count());
    EXPECT_EQ(QString("Cold"), applied.at(0).at(0).value<PresetItem>().name());
    EXPECT_TRUE(bar.toningButton()->isChecked());

    // Checking the button again applies the checked preset once more.
    bar.slotToningPresetClicked(true);
    ASSERT_EQ(2, applied.count());
    EXPECT_EQ(QString("Cold"), applied.at(1).at(0).value<PresetItem>().name());
    // Unchecking sends no preset, so the count stays at two.
    bar.slotToningPresetClicked(false);
    EXPECT_EQ(2, applied.count());

    // Toning reported from outside as Mine but switched off: the menu moves its check to that
    // preset while the button ends unchecked.
    bar.slotChangedToning(menu->entryPresets().at(2), false);
    EXPECT_TRUE(menu->actions().at(2)->isChecked());
    EXPECT_FALSE(bar.toningButton()->isChecked());

    // QPointer turns null when its object is deleted, which makes the deletion visible. The raw
    // menu pointer must not be used after the reload.
    const QPointer<PresetMenu> old = menu;
    bar.slotReloadSettings();
    // No event loop runs in the test, so deletions put off with deleteLater happen only when these
    // events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the previous menu is deleted";
    ASSERT_NE(nullptr, bar.toningMenu());
    EXPECT_EQ(QString("Manage tint presets..."), bar.toningMenu()->actions().last()->text());
}

TEST_F(StatusBarTest, ToningButtonWithoutAnyPresetTriggersNothing)
{
    // Points to a folder that does not exist, and does so before the bar is built, so its menu
    // starts without presets. The next SetUp sets the path again.
    PresetManager::setPresetsPath(dir_.filePath(QStringLiteral("none/Presets.xml")));
    StatusBar bar(nullptr);
    QSignalSpy applied(&bar, &StatusBar::signalToningPresetApply);
    // With no preset to be checked in the menu, there is nothing to apply, and checking the button
    // sends no signal.
    bar.slotToningPresetClicked(true);
    EXPECT_EQ(0, applied.count());
}

} // namespace
