/*
 * Builds a short operation list and has the image processor apply it to one image state.
 * setOperations must come before run: it stores the source and puts toning ahead of brightness in
 * the list. run hands itself to the processor as the task and turns a thrown std::exception into
 * the error text.
 */
#include "documents/operation_task.h"

#include "documents/image_processor.h"

#include <cfloat>
#include <exception>

namespace {

constexpr char k_toning[] = "toning";
constexpr char k_toning_e[] = "toning.e";
constexpr char k_toning_f[] = "toning.f";
constexpr char k_brightness[] = "brightness";
constexpr char k_brightness_ev[] = "brightness.EV";

} // namespace

OperationTask::OperationTask()
    : processor_(std::make_unique<ImageProcessor>())
{
}

OperationTask::~OperationTask() = default;

void OperationTask::setOperations(HistoricImagePointer source, const float toning[2], float ev)
{
    source_ = std::move(source);
    operations_.clearOperations();
    OperationsList list;
    // "!=" is true for NaN, so a NaN tone counts as given.
    if (toning[0] != -FLT_MAX || toning[1] != -FLT_MAX) {
        // One given tone is enough: toning { -FLT_MAX, 0.5 } passes on both values.
        qel::_config_params parameters;
        parameters.set_float(k_toning_e, toning[0]);
        parameters.set_float(k_toning_f, toning[1]);
        list.append(OperationLib(k_toning, parameters));
    }
    qel::_config_params parameters;
    parameters.set_float(k_brightness_ev, ev);
    list.append(OperationLib(k_brightness, parameters));
    operations_.setOperations(list);
}

void OperationTask::run()
{
    // Cleared before the source check, so a run without a source keeps no old error or result.
    setErrorMessage(QString());
    result_.reset();
    restart(1);
    if (!source_)
        return;
    try {
        HistoricImage* made = nullptr;
        processor_->process_operation(source_.data(), &made, &operations_, true, this);
        result_ = HistoricImagePointer(made);
    } catch (const std::exception& error) {
        result_.reset();
        setErrorMessage(QString::fromUtf8(error.what()));
    }
}
