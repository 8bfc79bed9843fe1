#pragma once
// Writing an image state to a file on a worker thread.

#include "base/progress_task.h"
#include "display/historic_image.h"

#include "runtime/config_params.h"

/// Saves one image state with a set of save parameters ("file", "format" and the drivers'
/// options). The file is replaced only once the new one is complete (ImageProcessor::save).
class imageSaveTask : public ProgressTask {
    Q_OBJECT

public:
    imageSaveTask();
    ~imageSaveTask() override;

    /// The state to save and a copy of the parameters.
    void setImage(HistoricImagePointer image, const qel::_config_params& parameters);

    /// Restores a stored state, then saves it. Failures become the error text (none for a
    /// cancel); the image pointer is released in every case.
    void run() override;

private:
    HistoricImagePointer image_;
    qel::_config_params parameters_;
};
