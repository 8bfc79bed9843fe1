#pragma once
// The non-interactive image work of the application: a group of operations applied to an
// image state through the core's named transformations, and an image state written to a file.

#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <QString>

class HistoricImage;
class OperationUI;
class ProgressReporter;

namespace qel::image {
class _generic_image;
}

/// Applies operation groups and saves image states. Stateless; runs on a task's worker thread.
class ImageProcessor {
public:
    ImageProcessor() = default;
    virtual ~ImageProcessor();

    /// Applies the group's operations, in order, to a clone of the source's working image (a
    /// stored source is restored first; the source's image is never changed). With countSteps the
    /// reporter (null: the process-wide one) is told of one task per operation. On success, and
    /// unless the reporter was cancelled meanwhile, *result receives the new state (the caller
    /// owns it); when cancelled, *result stays as it was. Without a source nothing happens.
    /// Throws the core's error of an unknown or failing transformation (no result then), and
    /// std::runtime_error with the out-of-memory text when memory runs out.
    void process_operation(HistoricImage* source, HistoricImage** result, OperationUI* group, bool countSteps,
        ProgressReporter* reporter = nullptr);

    /// Writes the state's working image (the state must be in memory) to the file "file" of
    /// `parameters` through the core's output drivers ("format", default from the file name, and
    /// the drivers' options as the front-end reads them). See writeImageFile. A cancel request of
    /// the reporter (null: the process-wide one, which is reset first) passes on as the cancel error.
    void save(HistoricImage* image, qel::_config_params parameters, ProgressReporter* reporter = nullptr);

    /// Writes `image` to the file "file" names without ever leaving a damaged file there: the
    /// image goes to a new file of a name that did not exist, "<file name>.XXXXXX.tmp" in the same
    /// folder (files already there, of any name, are left alone); every write, the flush to disk and the close are
    /// checked, and only then is the temporary file renamed over the target. An existing target keeps its permissions.
    /// On any failure the temporary file is removed and the old target stays as it was. Throws qel::_nvterror_runtime
    /// "Can't write file <file>: <reason>" when the temporary file cannot be created, written, flushed or closed,
    /// "Can't replace existing file <file>: <reason>" when the target is not a regular file or the rename fails; the
    /// drivers' own errors and the cancel error pass on. "file" missing: the core's "Parameter file was not set".
    static void writeImageFile(const qel::image::_generic_image& image, const qel::_config_params& parameters,
        qel::_task_controller& controller);
};
