// The add-preset dialog: groups and their masters, the OK button, the captured keys, and a
// refused duplicate name.

#include "presets/add_preset_dialog.h"

#include "base/custom_message_box.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct Shown {
    AddPresetDialog dialog { nullptr, OperationType::GlobalPreset };
    Shown()
    {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    void click(const char* name) { QTest::mouseClick(dialog.box(name), Qt::LeftButton, {}, QPoint(6, 8)); }
};

TEST(AddPresetDialog, DefaultsCaptureStylesAndWhiteBalance)
{
    Shown s;
    EXPECT_EQ((QStringList { "blacks", "contrast", "saturation", "warmth", "tint", "wb.e", "wb.f" }),
        s.dialog.selectedKeys());
    EXPECT_TRUE(s.dialog.okButton()->isEnabled());
    EXPECT_EQ(QStringLiteral("User Preset"), s.dialog.name());
    EXPECT_EQ(QStringLiteral("Exposure EV"), s.dialog.box("checkBoxBrightness")->text());
}

TEST(AddPresetDialog, MastersAndMembersKeepEachOtherInStep)
{
    Shown s;
    // One of three styles off: the master shows the partial state; clicking it turns all on.
    s.click("checkBoxContrast");
    EXPECT_EQ(Qt::PartiallyChecked, s.dialog.box("checkBoxStyles")->checkState());
    s.click("checkBoxStyles");
    EXPECT_EQ(Qt::Checked, s.dialog.box("checkBoxStyles")->checkState());
    EXPECT_TRUE(s.dialog.box("checkBoxContrast")->isChecked());

    // Everything off: OK is disabled; any member brings it back.
    s.click("checkBoxStyles");
    s.click("checkBoxWhiteBalance");
    EXPECT_FALSE(s.dialog.okButton()->isEnabled());
    EXPECT_TRUE(s.dialog.selectedKeys().isEmpty());
    s.click("checkBoxShadows");
    EXPECT_TRUE(s.dialog.okButton()->isEnabled());
    EXPECT_EQ(Qt::PartiallyChecked, s.dialog.box("checkBoxToneMapping")->checkState());

    // A master clicked from off turns its whole group on (never stays partial).
    s.click("checkBoxToneMapping");
    EXPECT_EQ(Qt::Checked, s.dialog.box("checkBoxToneMapping")->checkState());
    EXPECT_EQ((QStringList { "exposure", "highlights", "shadows" }), s.dialog.selectedKeys());

    // Tint alone still brings the white-balance coordinates.
    s.click("checkBoxTint");
    EXPECT_EQ((QStringList { "exposure", "highlights", "shadows", "tint", "wb.e", "wb.f" }), s.dialog.selectedKeys());
}

TEST(AddPresetDialog, DuplicateNameIsRefusedAndTheDialogStaysOpen)
{
    Shown s;
    QStringList warnings;
    const CustomMessageBox::ExecHook previous = CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        warnings.append(box.text());
        return int(QMessageBox::Ok);
    });
    QObject::connect(&s.dialog, &AddPresetDialog::signalFindPreset,
        [](const QString& name, OperationType::eOperationType type, bool& found) {
            found = type == OperationType::GlobalPreset
                && name.compare(QStringLiteral("User Preset"), Qt::CaseInsensitive) == 0;
        });
    s.dialog.setName(QStringLiteral("user preset"));
    QTest::mouseClick(s.dialog.okButton(), Qt::LeftButton);
    ASSERT_EQ(1, warnings.size());
    EXPECT_EQ(QStringLiteral("Preset named user preset already exists"), warnings.at(0));
    EXPECT_TRUE(s.dialog.isVisible());
    EXPECT_EQ(QStringLiteral("user preset"), s.dialog.name());

    s.dialog.setName(QStringLiteral("Evening"));
    QTest::mouseClick(s.dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(1, warnings.size());
    EXPECT_EQ(QDialog::Accepted, s.dialog.result());
    EXPECT_FALSE(s.dialog.isVisible());
    CustomMessageBox::setExecHook(previous);
}

} // namespace
