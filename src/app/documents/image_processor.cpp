/*
 * Applies a group of named transformations to a copy of an image state, and writes a state's
 * working image to a file. Both paths need the working image in memory, but only
 * process_operation() restores a stored state itself; save() throws instead. Progress and
 * cancellation run through the reporter, which supplies a task controller for each core call that
 * may take long.
 */
#include "documents/image_processor.h"

#include "base/nvt_core_lib.h"
#include "base/progress_reporter.h"
#include "base/traxelon_trace.h"
#include "display/bitmap_image_rgb32.h"
#include "display/historic_image.h"
#include "documents/operations.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <QElapsedTimer>

#include <cstring>
#include <stdexcept>
#include <string>

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::process_operation(
    HistoricImage* source, HistoricImage** result, OperationUI* group, bool countSteps, ProgressReporter* reporter)
{
    // The process-wide reporter is used here without a reset, unlike in save().
    if (reporter == nullptr)
        reporter = ProgressReporter::instance();
    QElapsedTimer timer;
    timer.start();
    traxelonTrace("Begin: ImageProcessor::process_operation()\n{");
    // Closes the brace opened in the trace above, so every way out has to call it once. The timer
    // counts milliseconds: 1530 is printed as 1.53 sec.
    const auto endTrace = [&timer] {
        traxelonTrace("End: ImageProcessor::process_operation() at time %0.2f sec",
            static_cast<double>(timer.elapsed()) / 1000.0);
    };
    try {
        // A null group gives an empty list, and the result is then a plain copy of the source.
        const OperationsList operations = group != nullptr ? group->getOperations() : OperationsList();
        if (countSteps)
            reporter->set_task_count(static_cast<int>(operations.size()));
        if (source == nullptr) {
            endTrace();
            return;
        }
        // Has to come before get_image(), which gives null for a state that is not in memory.
        if (source->is_stored())
            source->restore();
        const qel::image::_internal_image* image = HistoricImage::get_image(source);
        if (image == nullptr)
            throw qel::_nvterror_logic("Assertion 'the state is in memory'", "", "", 0);
        std::unique_ptr<qel::image::_internal_image> clone = image->clone();

        traxelonTrace("OPEARTIONS {");
        const qel::transformation::_transform_driver* driver = NVTCoreLib::instance()->transformDriver();
        for (const OperationLib& operation : operations) {
            traxelonTrace("\t%s", operation.getName().c_str());
            const qel::_config_params parameters = operation.getParameters();
            for (const auto& [key, value] : parameters)
                traxelonTrace("\t\t %s %s", key.c_str(), QString::fromStdWString(value).toUtf8().constData());
            // Each operation works in place on what the previous one left in the clone. If one
            // throws, the clone is freed during unwinding and *result is not touched.
            driver->run(operation.getName(), *clone, parameters, reporter->next_task());
        }
        std::unique_ptr<HistoricImage> made = HistoricImage::adopt(std::move(clone), qel::dummy_task_controller, 0);
        traxelonTrace("}");
        // After a cancel the finished state stays with the unique_ptr and is freed here.
        if (!reporter->is_cancelled())
            *result = made.release();
        endTrace();
    } catch (const std::bad_alloc&) {
        endTrace();
        // Both forms of running out of memory leave as the same std::runtime_error, so a caller
        // needs to know just one; other errors are rethrown unchanged.
        throw std::runtime_error(k_out_of_memory_text);
    } catch (const qel::_nvterror& error) {
        endTrace();
        // The display layer reports running out of memory as a core error with the same text.
        if (std::strcmp(error.what(), k_out_of_memory_text) == 0)
            throw std::runtime_error(k_out_of_memory_text);
        throw;
    } catch (const std::exception&) {
        endTrace();
        throw;
    }
}

void ImageProcessor::save(HistoricImage* image, qel::_config_params parameters, ProgressReporter* reporter)
{
    if (reporter == nullptr) {
        reporter = ProgressReporter::instance();
        reporter->reset();
    } else {
        // One task is announced because the write below takes a single controller from
        // next_task().
        reporter->restart(1); // a task's own cancel request stays
    }
    const qel::image::_internal_image* working = HistoricImage::get_image(image);
    if (working == nullptr)
        throw qel::_nvterror_logic("Assertion 'the state is in memory'", "", "", 0);
    qel::io::write_output_file(*working, parameters, reporter->next_task());
}
