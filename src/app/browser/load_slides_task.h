#pragma once
// The background task that reads the first slides of a show under a progress dialog.

#include "base/progress_task.h"

class SlideShowPool;

/// Reads the pool's first slides on the progress dialog's worker thread; its cancel stops the
/// reads in progress.
class LoadSlidesTask : public ProgressTask {
    Q_OBJECT

public:
    explicit LoadSlidesTask(SlideShowPool* pool);
    /// pool->prepare(this) when there is a pool.
    void run() override;

private:
    SlideShowPool* pool_;
};
