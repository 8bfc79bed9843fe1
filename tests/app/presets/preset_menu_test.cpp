// The toning preset menu: which presets it lists and in what order, checking an entry by preset,
// choosing an entry, and rebuilding.

#include "presets/preset_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Toning presets of every kind, in file order, with other types in between; "Warm" twice with
// different parameters.
const char k_presets[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<presets>
  <operation description="Warm" kind="user" name="Tint" version="6.0.5407"><param name="tint" value="10"/></operation>
  <operation description="Sepia" kind="const" name="Tint" version="6.0.5407"><param name="tint" value="30"/></operation>
  <operation description="Last used" kind="recent" name="Tint" version="6.0.5407"><param name="tint" value="1"/></operation>
  <operation description="Punchy" kind="user" name="Saturation" version="6.0.5407"><param name="saturation" value="20"/></operation>
  <operation description="Warm" kind="user" name="Tint" version="6.0.5407"><param name="tint" value="15"/></operation>
  <operation description="Cold" kind="const" name="Tint" version="6.0.5407"><param name="tint" value="-30"/></operation>
</presets>
)";

// Points the preset store at a temporary file with the list above. The folder is deleted with this
// object, so it must be created before the menu reloads and outlive it.
struct PresetsFile {
    QTemporaryDir dir;
    PresetsFile()
    {
        const QString path = dir.filePath(QStringLiteral("Presets.xml"));
        QFile file(path);
        // An EXPECT, since the ASSERT macros return from the function and do not compile in a
        // constructor.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(k_presets);
        file.close();
        PresetManager::setPresetsPath(path);
    }
};

// Keeps the menu's order and its duplicates, so the lists compared below check both.
QStringList entryTexts(const PresetMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions())
        texts.append(action->text());
    return texts;
}

TEST(PresetMenu, BuiltInToningPresetsFirstThenTheUsers)
{
    PresetsFile file;
    PresetMenu menu;
    menu.reload();
    EXPECT_EQ(7, menu.operationType());
    // Of the six presets four remain. Sepia and Cold are const and come first in file order, then
    // both user Warm ones; the recent preset and the Saturation one are left out.
    EXPECT_EQ((QStringList {
                  QStringLiteral("Sepia"), QStringLiteral("Cold"), QStringLiteral("Warm"), QStringLiteral("Warm") }),
        entryTexts(menu));
    const QList<QAction*> actions = menu.actions();
    for (int i = 0; i < actions.size(); ++i) {
        // The data is the position plus 4, so the entries carry 4 to 7 here, well apart from the
        // -1 of a caller's own entry.
        EXPECT_EQ(4 + i, actions.at(i)->data().toInt());
        EXPECT_TRUE(actions.at(i)->isCheckable());
        // After a reload the first entry is the checked one, the same entry checkPreset() falls
        // back to.
        EXPECT_EQ(i == 0, actions.at(i)->isChecked());
    }
    EXPECT_TRUE(menu.actionGroup()->isExclusive());
}

TEST(PresetMenu, CheckPresetFindsTheEqualPresetOrFallsBackToTheFirst)
{
    PresetsFile file;
    PresetMenu menu;
    menu.reload();
    const QList<PresetItem> presets = menu.entryPresets();
    ASSERT_EQ(4, presets.size());
    // Entries 2 and 3 are both named Warm, with tint 10 and 15. Name and type alone would stop at
    // entry 2, so the parameters have to be compared too.
    EXPECT_TRUE(menu.checkPreset(presets.at(3)));
    EXPECT_TRUE(menu.actions().at(3)->isChecked()) << "the Warm whose parameters match";
    EXPECT_FALSE(menu.actions().at(2)->isChecked());

    PresetItem other = presets.at(2);
    // 99 matches neither Warm, so an equal name is not enough for a hit. The result is false and
    // the check moves from entry 3 to entry 0.
    other.setParameter(QStringLiteral("tint"), QStringLiteral("99"));
    EXPECT_FALSE(menu.checkPreset(other));
    EXPECT_TRUE(menu.actions().at(0)->isChecked());
    EXPECT_FALSE(menu.actions().at(3)->isChecked());
}

TEST(PresetMenu, ChoosingAnEntryAsksForItsPreset)
{
    PresetsFile file;
    PresetMenu menu;
    menu.reload();
    QSignalSpy apply(&menu, &PresetMenu::signalPresetApply);
    menu.actions().at(2)->trigger();
    ASSERT_EQ(1, apply.count());
    const PresetItem chosen = apply.at(0).at(0).value<PresetItem>();
    EXPECT_EQ(QStringLiteral("Warm"), chosen.name());
    // Entry 2 is the Warm with tint 10. Checking the parameter rules out that the other Warm was
    // sent.
    EXPECT_EQ(L"10", chosen.parameters().at("tint"));

    // The caller's own entry (data -1) is the caller's business.
    QAction* manage = menu.addAction(QStringLiteral("Manage tint presets..."));
    manage->setData(-1);
    // The entry joins the same group as the presets, so it is its data of -1 that keeps the count
    // at 1.
    menu.actionGroup()->addAction(manage);
    manage->trigger();
    EXPECT_EQ(1, apply.count());

    // Reloading rebuilds the menu from the presets alone, so a caller has to add its own entries
    // again after each reload.
    menu.reload();
    EXPECT_FALSE(entryTexts(menu).contains(QStringLiteral("Manage tint presets...")));
    EXPECT_EQ(4, menu.actions().size());
}

TEST(PresetMenu, MissingPresetsFileGivesAnEmptyMenu)
{
    QTemporaryDir dir;
    PresetManager::setPresetsPath(dir.filePath(QStringLiteral("none/Presets.xml")));
    PresetMenu menu;
    menu.reload();
    EXPECT_TRUE(menu.actions().isEmpty());
    // With no entries there is no first one to fall back to, so this must return false without
    // touching an action.
    EXPECT_FALSE(menu.checkPreset(PresetItem(7)));
}

} // namespace
