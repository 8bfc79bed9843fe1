/*
 * Moves edit steps between an undo and a redo stack by ownership, so a step keeps its address and
 * clean_ can name the saved state by pointer. A step from takeRedo can go back through append with
 * the clean mark intact. Trimming and clearRedo call forgetClean when they delete the step clean_
 * names, since a later step could be allocated at the same address and pass for the saved one.
 */
#include "documents/operation_history.h"

OperationHistory::~OperationHistory()
{
    undo_.clear();
    redo_.clear();
}

void OperationHistory::append(std::unique_ptr<OperationsList> step)
{
    if (!step)
        return;
    // With 257 entries the oldest is dropped and the new one makes 257 again.
    if (undo_.size() > k_limit) {
        if (undo_.front().get() == clean_)
            forgetClean();
        undo_.erase(undo_.begin());
        trimmed_ = true;
    }
    undo_.push_back(std::move(step));
}

bool OperationHistory::canUndo() const
{
    if (undo_.empty())
        return false;
    // After trimming, the entry before the oldest retained one is gone: stop there.
    return !trimmed_ || undo_.size() > 1;
}

void OperationHistory::undoStep()
{
    if (!canUndo())
        return;
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
}

void OperationHistory::clearRedo()
{
    for (const auto& step : redo_)
        if (step.get() == clean_)
            forgetClean();
    redo_.clear();
}

std::unique_ptr<OperationsList> OperationHistory::takeRedo()
{
    if (redo_.empty())
        return nullptr;
    std::unique_ptr<OperationsList> step = std::move(redo_.back());
    redo_.pop_back();
    return step;
}

const OperationsList* OperationHistory::lastUndo() const
{
    return undo_.empty() ? nullptr : undo_.back().get();
}

const OperationsList* OperationHistory::lastRedo() const
{
    return redo_.empty() ? nullptr : redo_.back().get();
}

const OperationsList* OperationHistory::undoAt(std::size_t index) const
{
    return index < undo_.size() ? undo_[index].get() : nullptr;
}

void OperationHistory::markClean()
{
    clean_ = lastUndo();
    cleanKnown_ = true;
}

void OperationHistory::forgetClean()
{
    clean_ = nullptr;
    cleanKnown_ = false;
}
