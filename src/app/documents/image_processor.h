#pragma once
// The non-interactive image work of the application: a group of operations applied to an
// image state through the core's named transformations, and an image state written to a file.

#include "runtime/config_params.h"
#include "runtime/task_controller.h"

class HistoricImage;
class OperationUI;
class ProgressReporter;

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
    /// `parameters` through the core's output front-end (qel::io::write_output_file: "format", default
    /// from the file name, and the drivers' options). The old file is replaced only by a complete new
    /// one; a failure leaves it as it was and names the file and the system's reason ("Can't write
    /// file <file>: <reason>", "Can't replace existing file <file>: <reason>"). A cancel request of
    /// the reporter (null: the process-wide one, which is reset first) passes on as the cancel error.
    void save(HistoricImage* image, qel::_config_params parameters, ProgressReporter* reporter = nullptr);
};
