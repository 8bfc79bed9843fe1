// The presets strip: which presets it shows, its items and delegate, adding, updating, removing
// and applying presets, the icon renders (off the GUI thread, skipped for a parked document),
// and collapsing and orienting the panel in its dock.

#include "base/preset_manager.h"
#include "presets/icon_extract_task.h"
#include "presets/list_widget_styles.h"
#include "presets/preset_list_widget_item.h"
#include "presets/preset_styled_item_delegate.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"

#include "base/custom_message_box.h"
#include "preferences/presets_widget.h"
#include "presets/add_preset_dialog.h"
#include "support/app_test_support.h"

#include "icon_source_fixture.h"

#include "display/bitmap_image_rgb32.h"
#include "image/internal_image.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QFile>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>

namespace {

using nvt_app_test::dataPath;

// The strip's texts, first to last.
QStringList texts(const PresetsWidgetZentor& panel)
{
    QStringList out;
    for (int row = 0; row < panel.strip()->count(); ++row)
        out.append(panel.strip()->item(row)->text());
    return out;
}

PresetListWidgetItem* itemAt(const PresetsWidgetZentor& panel, int row)
{
    return dynamic_cast<PresetListWidgetItem*>(panel.strip()->item(row));
}

// A copy of a presets file in a private folder, in use as the presets file.
struct PresetsFile {
    QTemporaryDir dir;
    QString path;
    explicit PresetsFile(const char* fixture = "presets/strip.xml")
    {
        path = dir.filePath(QStringLiteral("Presets.xml"));
        EXPECT_TRUE(QFile::copy(dataPath(fixture), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        PresetManager::setPresetsPath(path);
    }
    QList<PresetItem> stored() const
    {
        PresetManager store;
        EXPECT_TRUE(store.loadFile(path, false));
        return store.presets();
    }
    PresetItem storedStyle(const QString& name) const
    {
        for (const PresetItem& preset : stored())
            if (preset.type() == OperationType::GlobalPreset && preset.storedName() == name)
                return preset;
        return PresetItem();
    }
};

// A main window with the presets dock at the bottom, as the application makes it.
struct Window {
    QMainWindow main;
    PresetsDockWidget* dock = nullptr;
    PresetsWidgetZentor* panel = nullptr;
    Window()
    {
        main.resize(900, 650);
        main.setCentralWidget(new QWidget(&main));
        dock = new PresetsDockWidget(QStringLiteral("Presets"), &main);
        dock->applySettings();
        panel = dock->presetsWidget();
    }
    void show()
    {
        main.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
    }
    // What the document list does when a document becomes current.
    void documentLoaded()
    {
        panel->slotFileLoaded(true);
        panel->slotCreatePresets();
    }
};

class PresetsStrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        nvt_app_test::startCore();
    }
    void TearDown() override
    {
        CustomMessageBox::setExecHook(nullptr);
        PresetsWidgetZentor::setDialogHook(nullptr);
    }
};

// ---- What the strip shows -----------------------------------------------------------------------

TEST_F(PresetsStrip, ShowsUserAndBuiltInStylePresetsInFileOrderThenAddPreset)
{
    PresetsFile file;
    Window w;
    EXPECT_FALSE(w.panel->isEnabled());
    EXPECT_EQ(0, w.panel->strip()->count());
    w.documentLoaded();
    EXPECT_TRUE(w.panel->isEnabled());
    EXPECT_EQ((QStringList { "Bright", "Dark", "user preset", "Add Preset" }), texts(*w.panel));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(37, w.panel->strip()->item(row)->data(Qt::UserRole).toInt());
        EXPECT_EQ(w.panel->strip()->item(row)->text(), w.panel->strip()->item(row)->toolTip());
    }
    EXPECT_EQ(0, w.panel->strip()->item(3)->data(Qt::UserRole).toInt());
    EXPECT_EQ(OperationType::None, itemAt(*w.panel, 3)->preset().type());
    // Every preset waits for its icon; "Add Preset" does not.
    EXPECT_EQ(3, w.panel->iconQueue().size());

    // No document left: disabled and empty.
    QSignalSpy update(w.panel, &PresetsWidgetZentor::signalEnableUpdatePresetButton);
    w.panel->slotFileLoaded(false);
    EXPECT_FALSE(w.panel->isEnabled());
    EXPECT_EQ(0, w.panel->strip()->count());
    EXPECT_TRUE(w.panel->iconQueue().isEmpty());
    ASSERT_EQ(1, update.count());
    EXPECT_FALSE(update.at(0).at(0).toBool());
}

// A damaged presets file (a real one: cut short, as a crash during an old in-place save leaves
// it) is shown as nothing but "Add Preset"; the user is told why once, adding a preset is
// refused with the reason, and the file is never touched.
TEST_F(PresetsStrip, AnUnreadablePresetsFileIsReportedOnceAndNeverOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Presets.xml"));
    QFile good(dataPath("presets/strip.xml"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray damaged = good.readAll().left(700);
    QFile bad(path);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(damaged);
    bad.close();
    PresetManager::setPresetsPath(path);
    QStringList told;
    CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        told.append(box.text());
        return int(QMessageBox::Ok);
    });
    int dialogs = 0;
    PresetsWidgetZentor::setDialogHook([&](AddPresetDialog&) {
        ++dialogs;
        return int(QDialog::Accepted);
    });

    Window w;
    w.documentLoaded();
    EXPECT_EQ((QStringList { "Add Preset" }), texts(*w.panel));
    ASSERT_EQ(1, told.size());
    EXPECT_TRUE(told[0].contains(path)) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("line")) << told[0].toStdString();
    // The next document: nothing new to say.
    w.documentLoaded();
    w.panel->slotResetStylePresets();
    EXPECT_EQ(1, told.size());

    // "Add Preset" says why it cannot add, without opening the dialog.
    w.panel->slotItemClicked(w.panel->strip()->item(0));
    EXPECT_EQ(0, dialogs);
    ASSERT_EQ(2, told.size());
    EXPECT_TRUE(told[1].contains("not added")) << told[1].toStdString();
    EXPECT_EQ((QStringList { "Add Preset" }), texts(*w.panel));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged, after.readAll());
}

// ---- Items, keys and the delegate ---------------------------------------------------------------

TEST_F(PresetsStrip, AnItemKeepsItsOwnCopyOfTheIconPixels)
{
    auto bitmap = QSharedPointer<BitmapImageRgb32>(
        BitmapImageRgb32::create(3, 2, *qel::image::get_qoz_colorspace(), BitmapImageRgb32::k_order_bgr).release());
    unsigned char* data = BitmapImageRgb32::getData(bitmap.data());
    for (int i = 0; i < 3 * 2; ++i) {
        data[4 * i + 0] = 10; // blue
        data[4 * i + 1] = 20; // green
        data[4 * i + 2] = 200; // red
        data[4 * i + 3] = 0;
    }
    PresetListWidgetItem item(QStringLiteral("x"));
    EXPECT_EQ(OperationType::None, item.preset().type());
    item.setIconBitmap(bitmap);
    bitmap.reset();
    const QImage icon = item.icon().pixmap(QSize(3, 2)).toImage();
    ASSERT_EQ(QSize(3, 2), icon.size());
    EXPECT_EQ(qRgb(200, 20, 10), icon.pixel(1, 1));
    // A null bitmap keeps the icon.
    item.setIconBitmap(QSharedPointer<BitmapImageRgb32>());
    EXPECT_FALSE(item.icon().isNull());
}

TEST_F(PresetsStrip, NavigationKeysDoNothingOnTheStrip)
{
    ListWidgetStyles list;
    for (const char* text : { "a", "b", "c" })
        list.addItem(QString::fromLatin1(text));
    list.setCurrentRow(1);
    list.show();
    for (Qt::Key key : { Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down,
             Qt::Key_PageUp, Qt::Key_PageDown }) {
        QTest::keyClick(&list, key);
        EXPECT_EQ(1, list.currentRow()) << key;
    }
}

TEST_F(PresetsStrip, DeleteSquareHitsOnlyStrictlyInside)
{
    const QPoint corner(100, 50);
    const struct {
        QPoint at;
        bool inside;
    } cases[] = {
        { { 101, 51 }, true },
        { { 118, 68 }, true },
        { { 100, 60 }, false }, // left border
        { { 110, 50 }, false }, // top border
        { { 119, 60 }, false }, // right border
        { { 110, 69 }, false }, // bottom border
        { { 130, 60 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.inside, PresetStyledItemDelegate::inDeleteSquare(corner, c.at)) << c.at.x() << "," << c.at.y();
}

// Paints one entry through the delegate and answers the picture.
QImage paintEntry(QListWidget& list, int row, QStyle::State state, QColor background = Qt::black)
{
    QImage image(list.iconSize(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.widget = &list;
    option.rect = QRect(QPoint(0, 0), list.iconSize());
    option.state = state;
    list.itemDelegate()->paint(&painter, option, list.model()->index(row, 0));
    painter.end();
    return image;
}

TEST_F(PresetsStrip, MarkedPresetWearsTheOtherFrameAndOnlyHoveredPresetsTheDeleteButton)
{
    QListWidget list;
    list.setIconSize(QSize(120, 110));
    auto* delegate = new PresetStyledItemDelegate(&list);
    list.setItemDelegate(delegate);
    EXPECT_EQ(QSize(120, 110), delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()));
    // Frames told apart by colour: red for the marked entry's role, blue for the others'.
    QPixmap red(8, 8);
    red.fill(Qt::red);
    QPixmap blue(8, 8);
    blue.fill(Qt::blue);
    auto* item = new PresetListWidgetItem(QStringLiteral("Style"));
    item->setData(PresetRole::Type, 37);
    item->setData(PresetRole::Hover, red);
    item->setData(PresetRole::Normal, blue);
    list.addItem(item);
    auto* add = new PresetListWidgetItem(QStringLiteral("Add Preset"));
    list.addItem(add);

    EXPECT_EQ(qRgb(0, 0, 255), paintEntry(list, 0, QStyle::State_Enabled).pixel(60, 5));
    item->setData(PresetRole::Marked, true);
    EXPECT_EQ(qRgb(255, 0, 0), paintEntry(list, 0, QStyle::State_Enabled).pixel(60, 5));

    // The delete button (drawn at 2..17) only under the pointer; the frame shows there otherwise.
    const QImage plain = paintEntry(list, 0, QStyle::State_Enabled);
    const QImage hovered = paintEntry(list, 0, QStyle::State_Enabled | QStyle::State_MouseOver);
    EXPECT_EQ(plain.copy(2, 2, 16, 16).pixel(8, 8), qRgb(255, 0, 0));
    EXPECT_NE(hovered.copy(2, 2, 16, 16), plain.copy(2, 2, 16, 16));
    // Never on "Add Preset".
    EXPECT_EQ(paintEntry(list, 1, QStyle::State_Enabled | QStyle::State_MouseOver).copy(0, 0, 20, 20),
        paintEntry(list, 1, QStyle::State_Enabled).copy(0, 0, 20, 20));
}

TEST_F(PresetsStrip, ALongNameIsElidedInTheMiddleWithinTheTextBand)
{
    QListWidget list;
    list.setIconSize(QSize(100, 100));
    list.setItemDelegate(new PresetStyledItemDelegate(&list));
    auto* item = new PresetListWidgetItem(QStringLiteral("An extremely long preset name that cannot fit"));
    item->setData(PresetRole::Type, 37);
    list.addItem(item);
    // The name is drawn with the painter's pen (black): on white.
    const QImage image = paintEntry(list, 0, QStyle::State_Enabled, Qt::white);
    // Text pixels only inside the band from x 7 to 90 (the item's width less 17 pixels).
    int leftmost = image.width();
    int rightmost = -1;
    for (int y = 71; y <= 89; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
    ASSERT_GE(rightmost, 0) << "no text drawn";
    EXPECT_GE(leftmost, 7);
    EXPECT_LE(rightmost, 90);
    const QFontMetrics metrics(list.font());
    EXPECT_TRUE(metrics.elidedText(item->text(), Qt::ElideMiddle, 84).contains(QChar(0x2026)));
}

// ---- Clicking entries -------------------------------------------------------------------------------

TEST_F(PresetsStrip, DeleteSquareAsksAndOnlyInsideItAndTheAnswerDecides)
{
    PresetsFile file;
    Window w;
    w.show();
    w.documentLoaded();
    QListWidget* strip = w.panel->strip();
    QTest::qWait(150);
    QStringList asked;
    int answer = QMessageBox::No;
    CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        asked.append(box.text());
        return answer;
    });
    QSignalSpy applied(w.panel, &PresetsWidgetZentor::signalApplyPreset);
    QSignalSpy removed(w.panel, &PresetsWidgetZentor::signalRemovePreset);
    const QRect first = strip->visualItemRect(strip->item(0));

    // No: kept and not applied.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(10, 10));
    EXPECT_EQ((QStringList { "Do you want to delete Bright preset?" }), asked);
    EXPECT_EQ(0, applied.count());
    EXPECT_EQ(0, removed.count());
    EXPECT_EQ(4, strip->count());

    // The very border of the square applies the preset.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(19, 10));
    EXPECT_EQ(1, asked.size());
    ASSERT_EQ(1, applied.count());
    EXPECT_EQ(QStringLiteral("Bright"), applied.at(0).at(0).value<PresetItem>().storedName());

    // Yes: removed from the strip and from the presets file.
    answer = QMessageBox::Yes;
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(10, 10));
    ASSERT_EQ(1, removed.count());
    EXPECT_EQ((QStringList { "Dark", "user preset", "Add Preset" }), texts(*w.panel));
    EXPECT_EQ(OperationType::None, file.storedStyle(QStringLiteral("Bright")).type());
    EXPECT_EQ(1, applied.count());
}

TEST_F(PresetsStrip, TheWheelScrollsAStripInABottomDockSideways)
{
    PresetsFile file;
    Window w;
    w.show();
    w.documentLoaded();
    for (int i = 0; i < 12; ++i) {
        PresetItem preset(OperationType::GlobalPreset);
        preset.setKind(PresetItem::KindUser);
        preset.setName(QStringLiteral("extra %1").arg(i));
        w.panel->store()->addPreset(preset, true);
    }
    w.panel->store()->save();
    w.panel->slotResetStylePresets();
    QTest::qWait(200);
    QScrollBar* bar = w.panel->strip()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    const QPoint at = w.panel->strip()->viewport()->rect().center();
    QWheelEvent wheel(QPointF(at), QPointF(w.panel->strip()->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.panel->strip()->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

// ---- Adding, updating, applying ---------------------------------------------------------------------

// The current settings as the adjustment widget reports them.
void currentSettings(PresetItem& preset)
{
    preset = PresetItem(OperationType::GlobalPreset);
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>> { { "blacks", "5" },
             { "contrast", "12" }, { "exposure", "0.5" }, { "highlights", "-3" }, { "saturation", "7" },
             { "shadows", "4" }, { "tint", "-6" }, { "warmth", "9" }, { "wb.e", "0.01" }, { "wb.f", "-0.02" } })
        preset.setParameter(QString::fromLatin1(key), QString::fromLatin1(value));
}

// Whether a strip item lies wholly inside the visible part of the row (the strip scrolls sideways only).
bool wholeInView(const PresetsWidgetZentor& panel, int row)
{
    const QRect shown = panel.strip()->viewport()->rect();
    const QRect item = panel.strip()->visualItemRect(panel.strip()->item(row));
    return item.isValid() && item.left() >= shown.left() && item.right() <= shown.right();
}

TEST_F(PresetsStrip, ALongStripOpensAtItsStartAndANewPresetComesIntoView)
{
    PresetsFile file;
    Window w;
    w.show();
    w.documentLoaded();
    for (int i = 0; i < 12; ++i) {
        PresetItem preset(OperationType::GlobalPreset);
        preset.setKind(PresetItem::KindUser);
        preset.setName(QStringLiteral("extra %1").arg(i));
        w.panel->store()->addPreset(preset, true);
    }
    ASSERT_TRUE(w.panel->store()->save());
    // The next document loads the long list.
    w.documentLoaded();
    QTest::qWait(50);
    const int count = w.panel->strip()->count();
    ASSERT_EQ(16, count);
    ASSERT_GT(w.panel->strip()->horizontalScrollBar()->maximum(), 0);
    // Loading: the first preset whole, the end of the row out of view.
    EXPECT_EQ(0, w.panel->strip()->horizontalScrollBar()->value());
    EXPECT_TRUE(wholeInView(*w.panel, 0));
    EXPECT_FALSE(wholeInView(*w.panel, count - 1));
    // The same after the presets are reloaded from the Preferences.
    w.panel->strip()->horizontalScrollBar()->setValue(w.panel->strip()->horizontalScrollBar()->maximum());
    w.panel->slotResetStylePresets();
    QTest::qWait(50);
    EXPECT_TRUE(wholeInView(*w.panel, 0));

    // Adding one: the new preset (just before "Add Preset") is in view.
    QObject::connect(w.panel, &PresetsWidgetZentor::signalGetPreset, w.panel, &currentSettings);
    PresetsWidgetZentor::setDialogHook([](AddPresetDialog&) { return int(QDialog::Accepted); });
    w.panel->slotAddPreset();
    QTest::qWait(50);
    ASSERT_EQ(count + 1, w.panel->strip()->count());
    EXPECT_EQ(QStringLiteral("User Preset 0"), w.panel->strip()->item(count - 1)->text());
    EXPECT_TRUE(wholeInView(*w.panel, count - 1));
    EXPECT_FALSE(wholeInView(*w.panel, 0));
}

TEST_F(PresetsStrip, AddPresetProposesAFreeNameAndStoresTheChosenKeys)
{
    PresetsFile file;
    Window w;
    w.documentLoaded();
    QObject::connect(w.panel, &PresetsWidgetZentor::signalGetPreset, w.panel, &currentSettings);
    QStringList proposed;
    PresetsWidgetZentor::setDialogHook([&](AddPresetDialog& dialog) {
        proposed.append(dialog.name());
        // Only the white-balance group.
        for (const char* box : { "checkBoxStyles", "checkBoxToneMapping" })
            if (dialog.box(box)->checkState() != Qt::Unchecked)
                dialog.box(box)->click();
        if (dialog.box("checkBoxWhiteBalance")->checkState() != Qt::Checked)
            dialog.box("checkBoxWhiteBalance")->click();
        return int(QDialog::Accepted);
    });
    QSignalSpy added(w.panel, &PresetsWidgetZentor::signalAddPreset);
    // Clicking "Add Preset" opens the dialog; "user preset" exists in other letter case.
    w.panel->slotItemClicked(w.panel->strip()->item(3));
    ASSERT_EQ((QStringList { "User Preset 0" }), proposed);
    ASSERT_EQ(1, added.count());
    EXPECT_EQ((QStringList { "Bright", "Dark", "user preset", "User Preset 0", "Add Preset" }), texts(*w.panel));

    const PresetItem stored = file.storedStyle(QStringLiteral("User Preset 0"));
    EXPECT_EQ(PresetItem::KindUser, stored.kind());
    const qel::_config_params expected { { "tint", L"-6" }, { "warmth", L"9" }, { "wb.e", L"0.01" },
        { "wb.f", L"-0.02" } };
    EXPECT_EQ(expected, stored.parameters());
    // The new preset waits for its icon.
    EXPECT_TRUE(w.panel->iconQueue().contains(itemAt(*w.panel, 3)));

    // The next proposal counts on; a cancelled dialog adds nothing.
    PresetsWidgetZentor::setDialogHook([&](AddPresetDialog& dialog) {
        proposed.append(dialog.name());
        return int(QDialog::Rejected);
    });
    w.panel->slotAddPreset();
    EXPECT_EQ(QStringLiteral("User Preset 1"), proposed.last());
    EXPECT_EQ(1, added.count());
    EXPECT_EQ(5, w.panel->strip()->count());
}

// A preset the file cannot hold (a control character in its name) is reported, not shown as
// added: the store and the file keep what they held.
TEST_F(PresetsStrip, APresetThatCannotBeSavedIsNotAdded)
{
    PresetsFile file;
    QFile before(file.path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    Window w;
    w.documentLoaded();
    QObject::connect(w.panel, &PresetsWidgetZentor::signalGetPreset, w.panel, &currentSettings);
    PresetsWidgetZentor::setDialogHook([](AddPresetDialog& dialog) {
        dialog.setName(QStringLiteral("tab\x01name"));
        return int(QDialog::Accepted);
    });
    QStringList told;
    CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        told.append(box.text());
        return int(QMessageBox::Ok);
    });
    QSignalSpy added(w.panel, &PresetsWidgetZentor::signalAddPreset);
    w.panel->slotAddPreset();
    EXPECT_EQ(0, added.count());
    ASSERT_EQ(1, told.size());
    EXPECT_TRUE(told[0].contains("could not be saved")) << told[0].toStdString();
    EXPECT_EQ((QStringList { "Bright", "Dark", "user preset", "Add Preset" }), texts(*w.panel));
    EXPECT_FALSE(w.panel->store()->contains(QStringLiteral("tab\x01name"), OperationType::GlobalPreset));
    QFile after(file.path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, after.readAll());
}

TEST_F(PresetsStrip, UpdateAsksThenStoresEveryCurrentSettingIntoTheMarkedPreset)
{
    PresetsFile file;
    Window w;
    w.documentLoaded();
    QObject::connect(w.panel, &PresetsWidgetZentor::signalGetPreset, w.panel, &currentSettings);
    QSignalSpy enable(w.panel, &PresetsWidgetZentor::signalEnableUpdatePresetButton);
    // Nothing marked: no question.
    int asked = 0;
    int answer = QMessageBox::No;
    CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        ++asked;
        EXPECT_EQ(QStringLiteral("Do you want to update Dark preset with current settings?"), box.text());
        return answer;
    });
    w.panel->slotUpdatePreset();
    EXPECT_EQ(0, asked);

    // A built-in preset clicked: marked, the update button enabled.
    w.panel->strip()->setCurrentRow(1);
    w.panel->slotItemClicked(w.panel->strip()->item(1));
    ASSERT_GE(enable.count(), 1);
    EXPECT_TRUE(enable.last().at(0).toBool());
    const QList<PresetListWidgetItem*> queuedBefore = w.panel->iconQueue();

    w.panel->slotUpdatePreset();
    EXPECT_EQ(1, asked);
    EXPECT_EQ(qel::_config_params({ { "blacks", L"30" }, { "exposure", L"-1.5" } }),
        file.storedStyle(QStringLiteral("Dark")).parameters());
    EXPECT_EQ(queuedBefore, w.panel->iconQueue());

    answer = QMessageBox::Yes;
    w.panel->slotUpdatePreset();
    const PresetItem stored = file.storedStyle(QStringLiteral("Dark"));
    EXPECT_EQ(PresetItem::KindConst, stored.kind());
    EXPECT_EQ(10u, stored.parameters().size());
    EXPECT_EQ(L"5", stored.parameters().get("blacks"));
    EXPECT_EQ(L"0.5", stored.parameters().get("exposure"));
    EXPECT_EQ(stored, itemAt(*w.panel, 1)->preset());
    // Its icon is rendered again.
    EXPECT_EQ(itemAt(*w.panel, 1), w.panel->iconQueue().last());

    // A loaded document disables the button again.
    w.panel->slotFileLoaded(true);
    EXPECT_FALSE(enable.last().at(0).toBool());
}

TEST_F(PresetsStrip, SelectingApplyingAndQueryingByRow)
{
    PresetsFile file;
    Window w;
    w.documentLoaded();
    QSignalSpy applied(w.panel, &PresetsWidgetZentor::signalApplyPreset);
    const auto marked = [&] {
        QList<int> rows;
        for (int row = 0; row < w.panel->strip()->count(); ++row)
            if (w.panel->strip()->item(row)->data(PresetRole::Marked).toBool())
                rows.append(row);
        return rows;
    };

    w.panel->slotSelectPresetItem(37, 2, false);
    EXPECT_EQ(QList<int> { 2 }, marked());
    EXPECT_EQ(0, applied.count());
    int row = -7;
    w.panel->slotGetSelectedPresetItem(37, row);
    EXPECT_EQ(2, row);

    w.panel->slotSelectPresetItem(37, 0, true);
    EXPECT_EQ(QList<int> { 0 }, marked());
    ASSERT_EQ(1, applied.count());
    EXPECT_EQ(QStringLiteral("Bright"), applied.last().at(0).value<PresetItem>().storedName());

    // Other types and rows past the end do nothing.
    w.panel->slotSelectPresetItem(36, 1, true);
    w.panel->slotSelectPresetItem(37, 4, true);
    EXPECT_EQ(QList<int> { 0 }, marked());
    EXPECT_EQ(1, applied.count());
    PresetItem copy;
    w.panel->slotGetPresetItem(37, 1, copy);
    EXPECT_EQ(QStringLiteral("Dark"), copy.storedName());
    PresetItem untouched;
    w.panel->slotGetPresetItem(36, 1, untouched);
    EXPECT_EQ(OperationType::None, untouched.type());

    // Applying a preset by value clicks its entry; no preset unmarks all and is still passed on.
    w.panel->slotApplyPreset(itemAt(*w.panel, 1)->preset());
    EXPECT_EQ(QList<int> { 1 }, marked());
    EXPECT_EQ(2, applied.count());
    w.panel->slotApplyPreset(PresetItem());
    EXPECT_TRUE(marked().isEmpty());
    ASSERT_EQ(3, applied.count());
    EXPECT_EQ(OperationType::None, applied.last().at(0).value<PresetItem>().type());

    // An empty strip has no current row.
    w.panel->slotFileLoaded(true);
    w.panel->slotGetSelectedPresetItem(37, row);
    EXPECT_EQ(-1, row);
}

TEST_F(PresetsStrip, RemovingTheLastPresetLeavesAddPresetAlone)
{
    PresetsFile file;
    Window w;
    w.documentLoaded();
    for (int i = 0; i < 3; ++i)
        w.panel->slotRemovePresetRow(0);
    EXPECT_EQ((QStringList { "Add Preset" }), texts(*w.panel));
    EXPECT_TRUE(w.panel->iconQueue().isEmpty());
    // Only those were removed: the toning presets and the recent style preset stay.
    EXPECT_EQ(3, file.stored().size());
    // A preset the strip does not hold, or "Add Preset" itself, changes nothing.
    PresetItem stranger(OperationType::GlobalPreset);
    stranger.setName(QStringLiteral("stranger"));
    w.panel->slotRemovePreset(stranger);
    w.panel->slotRemovePresetRow(0);
    w.panel->slotRemovePresetRow(7);
    EXPECT_EQ(3, file.stored().size());
    EXPECT_EQ((QStringList { "Add Preset" }), texts(*w.panel));
}

// Twins, a built-in and a user preset of one name, in the strip of the dock: deleting or updating
// one of them acts on that one, in the strip and in the file.
TEST_F(PresetsStrip, RemovingAndUpdatingActOnTheTwinClicked)
{
    PresetsFile file("presets/twins.xml");
    Window w;
    w.show();
    w.documentLoaded();
    QObject::connect(w.panel, &PresetsWidgetZentor::signalGetPreset, w.panel, &currentSettings);
    QListWidget* strip = w.panel->strip();
    ASSERT_EQ((QStringList { "Portrait", "Night", "Portrait", "Add Preset" }), texts(*w.panel));
    QTest::qWait(150);
    CustomMessageBox::setExecHook([](CustomMessageBox&) { return int(QMessageBox::Yes); });

    // Update the user's Portrait (the second): the built-in one keeps its contrast.
    w.panel->slotItemClicked(strip->item(2));
    w.panel->slotUpdatePreset();
    QList<PresetItem> stored = file.stored();
    ASSERT_EQ(3, stored.size());
    EXPECT_EQ(PresetItem::KindConst, stored[0].kind());
    EXPECT_EQ(L"10", stored[0].parameters().get("contrast"));
    EXPECT_EQ(PresetItem::KindUser, stored[2].kind());
    EXPECT_EQ(L"12", stored[2].parameters().get("contrast"));
    EXPECT_EQ(stored[2], itemAt(*w.panel, 2)->preset());

    // Delete the user's Portrait through its delete square: the built-in one stays, in the file
    // and in the strip.
    const QRect user = strip->visualItemRect(strip->item(2));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, user.topLeft() + QPoint(10, 10));
    stored = file.stored();
    ASSERT_EQ(2, stored.size());
    EXPECT_EQ(QStringLiteral("Portrait"), stored[0].storedName());
    EXPECT_EQ(PresetItem::KindConst, stored[0].kind());
    EXPECT_EQ(QStringLiteral("Night"), stored[1].storedName());
    ASSERT_EQ((QStringList { "Portrait", "Night", "Add Preset" }), texts(*w.panel));
    EXPECT_EQ(stored[0], itemAt(*w.panel, 0)->preset());

    // The built-in one, now first, goes the same way.
    const QRect builtIn = strip->visualItemRect(strip->item(0));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, builtIn.topLeft() + QPoint(10, 10));
    stored = file.stored();
    ASSERT_EQ(1, stored.size());
    EXPECT_EQ(QStringLiteral("Night"), stored[0].storedName());
    EXPECT_EQ((QStringList { "Night", "Add Preset" }), texts(*w.panel));
}

// The presets page deletes the built-in twin; the strip, told afterwards, drops that entry and
// removes nothing from the file itself.
TEST_F(PresetsStrip, ThePresetsPageRemovesTheTwinItListsAndTheStripFollows)
{
    PresetsFile file("presets/twins.xml");
    Window w;
    w.documentLoaded();
    PresetsWidget page(nullptr);
    QObject::connect(&page, &PresetsWidget::signalRemovePreset, w.panel, &PresetsWidgetZentor::slotRemovePreset);
    page.show();
    int builtInRow = -1;
    for (int row = 0; row < page.table()->rowCount(); ++row) {
        const auto* item = dynamic_cast<const PresetTableItem*>(page.table()->item(row, 0));
        if (item && item->preset().kind() == PresetItem::KindConst && item->text() == "Portrait")
            builtInRow = row;
    }
    ASSERT_GE(builtInRow, 0);
    page.table()->selectRow(builtInRow);
    page.removeButton()->click();

    const QList<PresetItem> stored = file.stored();
    ASSERT_EQ(2, stored.size());
    EXPECT_EQ(QStringLiteral("Night"), stored[0].storedName());
    EXPECT_EQ(QStringLiteral("Portrait"), stored[1].storedName());
    EXPECT_EQ(PresetItem::KindUser, stored[1].kind());
    ASSERT_EQ((QStringList { "Night", "Portrait", "Add Preset" }), texts(*w.panel));
    EXPECT_EQ(PresetItem::KindUser, itemAt(*w.panel, 1)->preset().kind());

    // The strip's own store follows the file: deleting the user twin there now works on it.
    CustomMessageBox::setExecHook([](CustomMessageBox&) { return int(QMessageBox::Yes); });
    w.panel->slotRemovePresetRow(1);
    EXPECT_EQ(1, file.stored().size());
    EXPECT_EQ((QStringList { "Night", "Add Preset" }), texts(*w.panel));
}

// ---- Icons -------------------------------------------------------------------------------------------

// The mean brightness of an item's icon.
double iconMean(const QListWidgetItem* item)
{
    const QImage image = item->icon().pixmap(QSize(300, 300)).toImage();
    double sum = 0.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return image.isNull() ? -1.0 : sum / (image.width() * image.height());
}

TEST_F(PresetsStrip, IconsAreRenderedOffTheGuiThreadFromTheDocument)
{
    PresetsFile file;
    Window w;
    auto source = QSharedPointer<PhotoIconSource>::create(dataPath("hdr/synthetic-bracket/small_2.jpg"));
    QObject::connect(w.dock, &PresetsDockWidget::signalGetImageContext, w.panel,
        [&](PresetIconSourcePointer& document) { document = source; });
    w.documentLoaded();
    w.panel->slotThumbnailUpdate();
    const auto rendered = [&] {
        for (int row = 0; row < 3; ++row)
            if (w.panel->strip()->item(row)->icon().isNull())
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rendered(), 60000);
    EXPECT_TRUE(w.panel->iconQueue().isEmpty());
    // The navigator's size, and the look of each preset: "Bright" (+1.5 EV) above "Dark".
    const QSize navigator = [&] {
        int width = 0, height = 0;
        source->navigatorImage()->get_size(width, height);
        return QSize(width, height);
    }();
    EXPECT_EQ(navigator, w.panel->strip()->item(0)->icon().availableSizes().value(0));
    EXPECT_GT(iconMean(w.panel->strip()->item(0)), iconMean(w.panel->strip()->item(1)) + 20.0);
    EXPECT_TRUE(w.panel->strip()->item(3)->icon().isNull());
}

TEST_F(PresetsStrip, AParkedDocumentGetsNoIconsAndTheQueueWaits)
{
    PresetsFile file;
    Window w;
    auto source = QSharedPointer<PhotoIconSource>::create(dataPath("hdr/synthetic-bracket/small_2.jpg"));
    source->storeState_ = HistoricImage::STATE_STORED;
    QObject::connect(w.dock, &PresetsDockWidget::signalGetImageContext, w.panel,
        [&](PresetIconSourcePointer& document) { document = source; });
    w.documentLoaded();
    w.panel->slotThumbnailUpdate();
    QTest::qWait(300);
    w.panel->iconPool()->waitForDone();
    QCoreApplication::processEvents();
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(w.panel->strip()->item(row)->icon().isNull()) << row;
    // The first item was taken off the queue; the others wait for the next trigger.
    EXPECT_EQ(2, w.panel->iconQueue().size());
    source->storeState_ = HistoricImage::STATE_IN_MEMORY;
    w.panel->slotThumbnailUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(!w.panel->strip()->item(2)->icon().isNull(), 60000);
    EXPECT_TRUE(w.panel->strip()->item(0)->icon().isNull());
}

TEST_F(PresetsStrip, AResetWhileIconsWaitRendersOnlyTheNewItems)
{
    PresetsFile file;
    Window w;
    auto source = QSharedPointer<PhotoIconSource>::create(dataPath("hdr/synthetic-bracket/small_2.jpg"));
    QObject::connect(w.dock, &PresetsDockWidget::signalGetImageContext, w.panel,
        [&](PresetIconSourcePointer& document) { document = source; });
    QStringList started;
    QObject::connect(w.panel, &PresetsWidgetZentor::signalGetImageContext, w.panel,
        [&](PresetIconSourcePointer&) { started.append(w.panel->iconQueue().isEmpty() ? "" : "next"); });
    w.documentLoaded();
    ASSERT_EQ(3, w.panel->iconQueue().size());
    // The presets file changes before any icon started: only "Dark" stays, and a new one comes.
    PresetManager store;
    ASSERT_TRUE(store.loadFile(file.path, false));
    store.removePreset(file.storedStyle(QStringLiteral("Bright")));
    store.removePreset(file.storedStyle(QStringLiteral("user preset")));
    PresetItem fresh(OperationType::GlobalPreset);
    fresh.setKind(PresetItem::KindUser);
    fresh.setName(QStringLiteral("Fresh"));
    fresh.setParameter(QStringLiteral("saturation"), QStringLiteral("50"));
    store.addPreset(fresh, true);
    ASSERT_TRUE(store.save());
    w.panel->slotResetStylePresets();
    EXPECT_EQ((QStringList { "Dark", "Fresh", "Add Preset" }), texts(*w.panel));
    QTRY_VERIFY_WITH_TIMEOUT(
        !w.panel->strip()->item(0)->icon().isNull() && !w.panel->strip()->item(1)->icon().isNull(), 60000);
    w.panel->iconPool()->waitForDone();
    QCoreApplication::processEvents();
    // One render per new item, none for the items of the old strip.
    EXPECT_EQ(2, started.size());
}

// A task's finished signals, collected on the GUI thread.
struct Finished {
    QList<bool> success;
    QList<PresetItem> presets;
    QList<bool> bitmaps;
    void connect(IconExtractTask* task, QObject* context)
    {
        QObject::connect(
            task, &IconExtractTask::signalIconExtractTaskFinished, context,
            [this](bool ok, PresetItem preset, QSharedPointer<BitmapImageRgb32> bitmap) {
                success.append(ok);
                presets.append(preset);
                bitmaps.append(!bitmap.isNull());
            },
            Qt::QueuedConnection);
    }
};

TEST_F(PresetsStrip, IconTaskReportsMissingDocumentsParkedImagesAndStops)
{
    QObject context;
    QThreadPool pool;
    PresetItem preset(OperationType::GlobalPreset);
    preset.setName(QStringLiteral("P"));
    const auto runTask = [&](PresetIconSourcePointer document, bool stop) {
        Finished finished;
        auto* task = new IconExtractTask();
        task->setImageContext(document);
        task->setPreset(preset);
        if (stop)
            task->stop();
        finished.connect(task, &context);
        pool.start(task);
        pool.waitForDone();
        QCoreApplication::processEvents();
        return finished;
    };

    // No document: a failure with a preset of type 0.
    Finished none = runTask(PresetIconSourcePointer(), false);
    ASSERT_EQ(1, none.success.size());
    EXPECT_FALSE(none.success[0]);
    EXPECT_EQ(OperationType::None, none.presets[0].type());
    EXPECT_FALSE(none.bitmaps[0]);

    auto source = QSharedPointer<PhotoIconSource>::create(dataPath("hdr/synthetic-bracket/small_2.jpg"));
    // Parked document, or a parked navigator image: no signal at all.
    source->storeState_ = HistoricImage::STATE_STORING;
    EXPECT_TRUE(runTask(source, false).success.isEmpty());
    source->storeState_ = HistoricImage::STATE_IN_MEMORY;
    source->navigatorImage()->store();
    EXPECT_TRUE(runTask(source, false).success.isEmpty());
    source->navigatorImage()->restore();

    // A stopped task reports failure although it made a bitmap.
    Finished stopped = runTask(source, true);
    ASSERT_EQ(1, stopped.success.size());
    EXPECT_FALSE(stopped.success[0]);
    EXPECT_TRUE(stopped.bitmaps[0]);
    EXPECT_EQ(preset, stopped.presets[0]);
}

TEST_F(PresetsStrip, TheLastReferenceHeldByAnIconTaskIsDroppedOnTheGuiThread)
{
    QThreadPool pool;
    QThread* destroyedOn = nullptr;
    {
        auto source = QSharedPointer<PhotoIconSource>::create(dataPath("hdr/synthetic-bracket/small_2.jpg"));
        source->onDestroyed = [&](QThread* thread) { destroyedOn = thread; };
        auto* task = new IconExtractTask();
        task->setImageContext(source);
        task->setPreset(PresetItem(OperationType::GlobalPreset));
        pool.start(task);
        // The document goes away while its icon renders: the task holds the last reference.
    }
    pool.waitForDone();
    EXPECT_EQ(nullptr, destroyedOn);
    QTRY_VERIFY(destroyedOn != nullptr);
    EXPECT_EQ(QCoreApplication::instance()->thread(), destroyedOn);
}

// ---- Collapsing, docking ------------------------------------------------------------------------------

TEST_F(PresetsStrip, CollapsesToFifteenPixelsAndBackAlsoAfterARestart)
{
    PresetsFile file;
    int expandedHeight = 0;
    {
        Window w;
        w.show();
        w.documentLoaded();
        QTest::qWait(200);
        ASSERT_EQ(Qt::BottomDockWidgetArea, w.panel->dockArea());
        expandedHeight = w.panel->height();
        ASSERT_GT(expandedHeight, 15);
        QSignalSpy shown(w.panel, &PresetsWidgetZentor::signalShowHideClicked);
        QTest::mouseClick(w.panel->bottomButton(), Qt::LeftButton);
        QTest::qWait(200);
        EXPECT_EQ(15, w.panel->height());
        EXPECT_FALSE(w.panel->strip()->isVisible());
        EXPECT_TRUE(w.panel->bottomButton()->isVisible());
        EXPECT_FALSE(w.panel->leftButton()->isVisible());
        ASSERT_GE(shown.count(), 1);
        EXPECT_FALSE(shown.last().at(0).toBool());

        w.panel->slotShowHide(true);
        QTest::qWait(300);
        EXPECT_EQ(expandedHeight, w.panel->height());
        EXPECT_TRUE(w.panel->strip()->isVisible());
        w.panel->slotShowHide(false);
        QTest::qWait(200);
    }
    // The next start comes back collapsed, and expands to the height it had.
    Window again;
    again.show();
    QTest::qWait(200);
    EXPECT_FALSE(again.panel->isShownFlag());
    EXPECT_EQ(15, again.panel->height());
    again.panel->slotShowHide(true);
    QTest::qWait(300);
    EXPECT_EQ(expandedHeight, again.panel->height());
}

TEST_F(PresetsStrip, MovingTheDockToTheLeftTurnsTheRowIntoAColumn)
{
    PresetsFile file;
    Window w;
    w.show();
    w.documentLoaded();
    QTest::qWait(200);
    EXPECT_EQ(QListView::LeftToRight, w.panel->strip()->flow());
    EXPECT_EQ(Qt::ScrollBarAlwaysOff, w.panel->strip()->verticalScrollBarPolicy());
    w.dock->slotDockLeft(true);
    QTest::qWait(300);
    EXPECT_EQ(Qt::LeftDockWidgetArea, w.panel->dockArea());
    EXPECT_EQ(QListView::TopToBottom, w.panel->strip()->flow());
    EXPECT_EQ(Qt::ScrollBarAlwaysOff, w.panel->strip()->horizontalScrollBarPolicy());
    EXPECT_EQ(QSize(100, 0), w.panel->minimumSize());
    EXPECT_EQ(QSize(300, 16777215), w.panel->maximumSize());
    EXPECT_FALSE(w.panel->bottomButton()->isVisible());
    EXPECT_TRUE(w.panel->leftButton()->isVisible());
    // Entries are squares as wide as the strip, so that a whole entry shows.
    const int side = w.panel->strip()->contentsRect().width();
    EXPECT_EQ(QSize(side, side), w.panel->strip()->iconSize());
    EXPECT_GE(side, w.panel->width() - 15 - 6 - 4);
    // Collapsed at the side: 15 pixels wide.
    w.panel->slotShowHide(false);
    QTest::qWait(200);
    EXPECT_EQ(15, w.panel->width());
}

} // namespace
