#pragma once
// The undo and redo memory of one document.

#include "documents/operations.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/// Keeps a document's edit steps in an undo list (oldest first; the last entry is the state the
/// document shows) and a redo list (the last entry is the one undone most recently). Every entry
/// is a copy of the list the step carried, so later changes of the controls never alter it.
/// GUI thread only.
class OperationHistory {
public:
    /// The undo list is trimmed once it holds more than this many entries before an append, so it
    /// holds at most limit + 1 entries.
    static constexpr std::uint64_t k_limit = 256;

    OperationHistory() = default;
    OperationHistory(const OperationHistory&) = delete;
    OperationHistory& operator=(const OperationHistory&) = delete;
    ~OperationHistory();

    /// Takes ownership of the step and adds it as the newest undo entry; drops the oldest entry
    /// first when the undo list already holds more than k_limit entries. A null step is ignored.
    void append(std::unique_ptr<OperationsList> step);
    /// Whether undoStep() would move an entry. Once the oldest entries have been trimmed away the
    /// oldest retained entry is the earliest state still known, so it cannot be undone: the
    /// unedited source was never the state before it.
    bool canUndo() const;
    /// Moves the newest undo entry to the end of the redo list (no copy). Does nothing when
    /// canUndo() is false.
    void undoStep();
    /// Deletes every redo entry.
    void clearRedo();
    /// Takes the newest redo entry out of the redo list; null when the list is empty.
    std::unique_ptr<OperationsList> takeRedo();

    std::size_t undoSize() const { return undo_.size(); }
    std::size_t redoSize() const { return redo_.size(); }
    /// The newest undo entry (the state shown); null when the undo list is empty.
    const OperationsList* lastUndo() const;
    /// The newest redo entry; null when the redo list is empty.
    const OperationsList* lastRedo() const;
    /// The undo entry at a position, oldest first; null when out of range.
    const OperationsList* undoAt(std::size_t index) const;
    /// Whether entries were ever dropped from the front of the undo list.
    bool wasTrimmed() const { return trimmed_; }

    /// The state shown now is the one on disk (opened or just saved).
    void markClean();
    /// No state of the history is on disk (a pasted or merged picture, or one to be handed back).
    void forgetClean();
    /// Whether the state shown is the one on disk. A fresh history is clean: an opened file shows what
    /// is on disk until an edit step. Dropping the clean entry (from the redo list or by trimming)
    /// leaves no clean state.
    bool isClean() const { return cleanKnown_ && lastUndo() == clean_; }

private:
    std::vector<std::unique_ptr<OperationsList>> undo_;
    std::vector<std::unique_ptr<OperationsList>> redo_;
    bool trimmed_ = false;
    // The newest undo entry when the state was on disk (null: the state before any step). Entries move
    // between the lists without copies, so the address names the state while the entry lives.
    const OperationsList* clean_ = nullptr;
    bool cleanKnown_ = true;
};
