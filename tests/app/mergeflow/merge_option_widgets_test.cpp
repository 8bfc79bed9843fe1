// The merge options panel (stored choices, rows and their EV data) and the EV editor.

#include "mergeflow/custome_line_edit.h"
#include "mergeflow/select_key_frame_widget.h"

#include "editing/slider_helpers.h"
#include "support/app_test_support.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

namespace {

// Drives the merge options panel and the EV editor through their public calls, watching what they
// announce with signal spies. The panel takes its choices from the application's QSettings when it
// is built and writes them back when it is destroyed, so each panel test clears that store first
// and some end a panel early to look at what it wrote. Rows are built by hand: uuid, EV and path
// go into column 0 under the panel's own roles, where its lookups by uuid find them.
QTreeWidgetItem* addRow(SelectKeyFrameWidget& panel, const QString& uuid, float ev, const QString& path)
{
    // The tree given as parent appends the row at the end and owns it, so rows keep the order of
    // the calls and callers must not delete the result.
    auto* item = new QTreeWidgetItem(panel.getTreeWidget());
    item->setData(0, SelectKeyFrameWidget::kUuidRole, uuid);
    item->setData(0, SelectKeyFrameWidget::kEvRole, ev);
    item->setData(0, SelectKeyFrameWidget::kPathRole, path);
    return item;
}

// Stored ghost mode → radio checked, mode announced, mode written back on destruction.
TEST(SelectKeyFrameWidget, LoadsAnnouncesAndStoresTheChoices)
{
    // The last case separates the two directions: a stored 5 matches no radio, so natural is
    // checked and 5 is announced unchanged, yet the checked radio decides what is written back, 0.
    const struct {
        QVariant stored;
        const char* checked;
        int announced;
        int written;
    } cases[] = {
        { QVariant(), "radioNatural", 0, 0 },
        { 2, "radioSmoothEdges", 2, 2 },
        { 1, "radioSharpEdges", 1, 1 },
        { 5, "radioNatural", 5, 0 },
    };
    for (const auto& c : cases) {
        nvt_app_test::clearSettings();
        // An invalid QVariant stands for a key that was never stored, so nothing is written for
        // it.
        if (c.stored.isValid())
            QSettings().setValue("Settings/ReduceGhost", c.stored);
        auto panel = std::make_unique<SelectKeyFrameWidget>();
        // The constructor announced before anyone could listen: announce again as it did.
        QSignalSpy spy(panel.get(), &SelectKeyFrameWidget::signalSetReduceGhost);
        panel->loadSettings();
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(c.announced, spy.last().first().toInt());
        EXPECT_TRUE(panel->findChild<QRadioButton*>(c.checked)->isChecked()) << c.checked;
        EXPECT_TRUE(panel->getAlignCheck()->isChecked());
        // Read while the panel still lives: its destruction replaces the stored 5 with 0.
        EXPECT_EQ(c.stored.isValid() ? c.stored.toInt() : 0, SelectKeyFrameWidget::savedReduceGhost());
        panel.reset();
        EXPECT_EQ(c.written, QSettings().value("Settings/ReduceGhost").toInt());
        EXPECT_TRUE(QSettings().value("Settings/MergeAlign").toBool());
    }

    // An unchecked align box is stored as such and read back.
    nvt_app_test::clearSettings();
    {
        // The scope ends the panel here, since its destructor does the storing.
        SelectKeyFrameWidget panel;
        panel.getAlignCheck()->setChecked(false);
    }
    EXPECT_FALSE(QSettings().value("Settings/MergeAlign").toBool());
    SelectKeyFrameWidget panel;
    EXPECT_FALSE(panel.getAlignCheck()->isChecked());
}

TEST(SelectKeyFrameWidget, CheckingARadioAnnouncesOnlyItsMode)
{
    nvt_app_test::clearSettings();
    SelectKeyFrameWidget panel;
    QSignalSpy spy(&panel, &SelectKeyFrameWidget::signalSetReduceGhost);
    panel.radioSharpEdges()->setChecked(true);
    // Natural was checked until now and is unchecked by this choice; a count of one shows that the
    // unchecking announces nothing.
    ASSERT_EQ(1, spy.size());
    EXPECT_EQ(1, spy[0][0].toInt());
    panel.radioSmoothEdges()->setChecked(true);
    ASSERT_EQ(2, spy.size());
    EXPECT_EQ(2, spy[1][0].toInt());
}

TEST(SelectKeyFrameWidget, RowsAndTheirEvData)
{
    nvt_app_test::clearSettings();
    SelectKeyFrameWidget panel;
    addRow(panel, "aa01", -2.f, "/b/IMG_1.JPG");
    addRow(panel, "bb02", 0.f, "/b/IMG_2.JPG");
    addRow(panel, "cc03", 2.f, "/b/IMG_3.JPG");

    // An unknown uuid gives -FLT_MAX, because 0 and negative numbers are real EVs.
    EXPECT_EQ(-FLT_MAX, panel.getItemEV("zz99"));
    EXPECT_FALSE(panel.isManualEV("zz99"));
    EXPECT_EQ(nullptr, panel.findItem("zz99"));
    panel.setItemEV("zz99", 1.f, true); // no row: nothing happens
    // The lookup ignores case: the row was added as "bb02".
    EXPECT_EQ(panel.getTreeWidget()->topLevelItem(1), panel.findItem("BB02"));
    EXPECT_FLOAT_EQ(-2.f, panel.getItemEV("aa01"));

    // No manual mark: no EV list; one marked row: every row's value in list order.
    EXPECT_TRUE(panel.getEVValues().isEmpty());
    panel.setItemEV("bb02", 0.5f, true);
    EXPECT_TRUE(panel.isManualEV("bb02"));
    EXPECT_EQ(QList<float>({ -2.f, 0.5f, 2.f }), panel.getEVValues());
    EXPECT_EQ(QStringList({ "/b/IMG_1.JPG", "/b/IMG_2.JPG", "/b/IMG_3.JPG" }), panel.getFilePaths());

    panel.setItemText("cc03", 1, "2 EV");
    EXPECT_EQ(QString("2 EV"), panel.findItem("cc03")->text(1));
    // The count is that of the rows, 3, although only cc03 was given a text here.
    EXPECT_EQ(3, panel.clearEVColumn());
    EXPECT_EQ(QString(), panel.findItem("cc03")->text(1));

    auto* editor = new CustomeLineEdit();
    panel.setItemWidget("aa01", 1, editor);
    EXPECT_EQ(editor, panel.getItemWidget("aa01", 1));
    EXPECT_EQ(nullptr, panel.getItemWidget("bb02", 1));
    panel.setItemWidget("aa01", 1, nullptr);
    EXPECT_EQ(nullptr, panel.getItemWidget("aa01", 1));
}

TEST(CustomeLineEdit, ReportsEveryChangeWithItsUuid)
{
    CustomeLineEdit editor;
    // The uuid travels as the signal's second argument, so it is set before the first change.
    editor.setUuid("aa01");
    QSignalSpy spy(&editor, &CustomeLineEdit::signalEditTextChanged);
    editor.lineEdit()->setText("-1.50");
    ASSERT_EQ(1, spy.size());
    EXPECT_EQ(QString("-1.50"), spy[0][0].toString());
    EXPECT_EQ(QString("aa01"), spy[0][1].toString());
    // Reports again although the text has not changed since the last signal.
    editor.slotTimeOut();
    EXPECT_EQ(2, spy.size());
    EXPECT_EQ(QString("CustomeLineEditClass"), editor.objectName());
}

} // namespace
