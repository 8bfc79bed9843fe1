#pragma once
// Applying the displayed brightness (and a toning) to an image state before it is saved.

#include "base/progress_task.h"
#include "display/historic_image.h"
#include "documents/operations.h"

#include <memory>

class ImageProcessor;

/// Runs an operation group (toning when given, then brightness) over an image state into a new
/// state on a worker thread.
class OperationTask : public ProgressTask {
    Q_OBJECT

public:
    OperationTask();
    ~OperationTask() override;

    /// The source and the operations: "toning" with "toning.e" = toning[0] and "toning.f" =
    /// toning[1] unless both are -FLT_MAX (a NaN counts as given), then always "brightness" with
    /// "brightness.EV" = ev.
    void setOperations(HistoricImagePointer source, const float toning[2], float ev);
    /// The operation group as set.
    const OperationUI& getOperations() const { return operations_; }

    /// Applies the operations; failures become the error text (none for a cancel), and leave no
    /// result. Without a source: nothing, and no error.
    void run() override;

    /// The processed state; null before a successful run.
    HistoricImagePointer getResultImage() const { return result_; }

private:
    HistoricImagePointer result_;
    HistoricImagePointer source_;
    std::unique_ptr<ImageProcessor> processor_;
    OperationUI operations_ { 0 };
};
