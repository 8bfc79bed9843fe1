// The undo history: trimming, undo and redo moving entries, the stop after trimming, and the state on disk.

#include "documents/operation_history.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A step recognisable by its operation's name.
std::unique_ptr<OperationsList> step(int n)
{
    auto list = std::make_unique<OperationsList>();
    list->append(OperationLib("step" + std::to_string(n)));
    return list;
}

std::string nameOf(const OperationsList* list)
{
    return list == nullptr || list->isEmpty() ? std::string("<none>") : list->first().getName();
}

TEST(OperationHistory, KeepsTheLast257Of300StepsOldestFirst)
{
    OperationHistory history;
    for (int n = 0; n < 300; ++n)
        history.append(step(n));
    ASSERT_EQ(257u, history.undoSize());
    EXPECT_TRUE(history.wasTrimmed());
    for (std::size_t i = 0; i < 257; ++i)
        ASSERT_EQ("step" + std::to_string(43 + i), nameOf(history.undoAt(i))) << i;
}

TEST(OperationHistory, AfterTrimmingUndoStopsAtTheOldestRetainedState)
{
    OperationHistory history;
    for (int n = 0; n < 300; ++n)
        history.append(step(n));
    for (int i = 0; i < 400; ++i)
        history.undoStep();
    // The oldest retained step stays shown: the unedited source was never the state before it.
    EXPECT_EQ(1u, history.undoSize());
    EXPECT_EQ(256u, history.redoSize());
    EXPECT_EQ("step43", nameOf(history.lastUndo()));
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ("step44", nameOf(history.lastRedo()));
}

TEST(OperationHistory, UndoAndRedoRoundTripWithoutLosingAStep)
{
    OperationHistory history;
    history.undoStep(); // nothing to undo: nothing changes
    EXPECT_EQ(0u, history.undoSize());
    EXPECT_EQ(0u, history.redoSize());

    for (int n = 0; n < 257; ++n)
        history.append(step(n));
    EXPECT_FALSE(history.wasTrimmed());
    for (int n = 0; n < 257; ++n)
        history.undoStep();
    EXPECT_EQ(0u, history.undoSize());
    EXPECT_EQ(257u, history.redoSize());
    EXPECT_FALSE(history.canUndo());

    // Redo: the newest redo entry goes back each time.
    while (auto redo = history.takeRedo())
        history.append(std::move(redo));
    ASSERT_EQ(257u, history.undoSize());
    EXPECT_EQ(0u, history.redoSize());
    for (std::size_t i = 0; i < 257; ++i)
        ASSERT_EQ("step" + std::to_string(i), nameOf(history.undoAt(i)));
}

TEST(OperationHistory, EntriesAreCopiesAndANewEditClearsRedo)
{
    OperationsList controls;
    controls.append(OperationLib("brightness"));
    OperationHistory history;
    history.append(std::make_unique<OperationsList>(controls));
    controls[0] = OperationLib("changed later");
    EXPECT_EQ("brightness", nameOf(history.lastUndo()));

    history.append(step(1));
    history.undoStep();
    EXPECT_EQ(1u, history.redoSize());
    history.clearRedo();
    EXPECT_EQ(0u, history.redoSize());
    EXPECT_EQ(nullptr, history.takeRedo());
}

TEST(OperationHistory, TheStateOnDiskIsFoundAgainUntilItsEntryIsDropped)
{
    OperationHistory history;
    EXPECT_TRUE(history.isClean()); // an opened file, unedited
    history.append(step(1));
    history.append(step(2));
    EXPECT_FALSE(history.isClean());
    history.undoStep();
    history.undoStep();
    EXPECT_TRUE(history.isClean());
    history.append(history.takeRedo());
    EXPECT_FALSE(history.isClean());

    // Saved at step 1: only that state is clean.
    history.markClean();
    history.append(history.takeRedo());
    EXPECT_FALSE(history.isClean());
    history.undoStep();
    EXPECT_TRUE(history.isClean());
    history.undoStep();
    EXPECT_FALSE(history.isClean());
    // A new edit here drops step 1 with the redo list: no state is clean any more.
    history.clearRedo();
    history.append(step(3));
    history.undoStep();
    EXPECT_FALSE(history.isClean());
    history.append(history.takeRedo());
    EXPECT_FALSE(history.isClean());

    // Nothing on disk at all.
    history.markClean();
    history.forgetClean();
    EXPECT_FALSE(history.isClean());

    // A clean entry trimmed from the front of a long history is gone as well.
    OperationHistory longHistory;
    longHistory.append(step(0));
    longHistory.markClean();
    for (int n = 1; n < 300; ++n)
        longHistory.append(step(n));
    while (longHistory.canUndo())
        longHistory.undoStep();
    EXPECT_FALSE(longHistory.isClean());
}

} // namespace
