/*
 * Hands a merge request to batchMergeProcessor and gathers what came of it. mergeHDRTask makes one
 * process() call and holds the images for its caller, while batchMergeTask calls processBatch()
 * group by group and collects rows. Standard exceptions from the processor become texts, so the
 * outcome is read from the task after run(). DisplayRangeGuard brackets such a run to keep the
 * shared converter's range.
 */
#include "mergeflow/merge_tasks.h"

#include "base/nvt_core_lib.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "mergeflow/batch_merge_processor.h"

#include "runtime/nvterror.h"

#include <QGuiApplication>
#include <QScreen>

#include <exception>

// The range must be read before the reset, or the destructor would put back the unset one.
DisplayRangeGuard::DisplayRangeGuard()
{
    ImageConverter* converter = NVTCoreLib::instance()->imageConverter();
    saved_ = converter->getRange();
    converter->resetRange();
}

DisplayRangeGuard::~DisplayRangeGuard()
{
    NVTCoreLib::instance()->imageConverter()->setRange(saved_.first, saved_.second);
}

QSize desktopSize()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->virtualGeometry().size();
    return QSize(1920, 1080);
}

mergeHDRTask::mergeHDRTask()
    : m_desktop(desktopSize())
{
}

// A caller that keeps the images must call clearResults() first, or they are deleted here under
// it.
mergeHDRTask::~mergeHDRTask()
{
    qDeleteAll(m_results);
}

void mergeHDRTask::run()
{
    setErrorMessage(QString());
    m_unaligned.clear();
    m_inexact.clear();
    m_passedOver.clear();
    // Declared outside the try block so that its list of passed-over files can still be read after
    // process() has thrown.
    batchMergeProcessor processor(*this, m_desktop);
    try {
        processor.process(m_results, m_operation);
        // Copied only once process() has returned, so a failed merge leaves both notice lists
        // empty.
        m_unaligned = processor.unalignedFrames();
        m_inexact = processor.inexactFrames();
    } catch (const std::exception& e) {
        // Core messages are UTF-8 (translated texts, file names).
        setErrorMessage(QString::fromUtf8(e.what()));
    }
    // Named also when the merge failed: fewer than two frames may have been left.
    m_passedOver = processor.passedOverFiles();
}

batchMergeTask::batchMergeTask() = default;

batchMergeTask::~batchMergeTask() = default;

// Failed groups add rows and leave the error text alone, so both have to be asked.
bool batchMergeTask::hasError() const
{
    return !m_errors.isEmpty() || ProgressTask::hasError();
}

void batchMergeTask::run()
{
    m_errors.clear();
    m_unaligned.clear();
    m_inexact.clear();
    setErrorMessage(QString());
    try {
        batchMergeProcessor processor(*this, desktopSize());
        const OperationsList operations = m_operation.getOperations();
        // One operation's parameters serve all groups. Any other count throws to the outer catch
        // and becomes the error text before a group is merged.
        if (operations.size() != 1)
            throw qel::_nvterror_logic("Assertion 'op_list.size() == 1'", "", "batchmergetask", 26);
        const qel::_config_params params = operations.first().getParameters();
        const QString folder = QString::fromStdWString(params.get("output_folder"));
        const QList<QList<QFileInfo>>& groups = m_operation.m_groups;
        const int mapping = params.get_int_or("dynamic_range_mapping", 0);
        // A batch merges a manual white balance as shot, so its mapping runs too.
        const int steps = batchMergeProcessor::runsMapping(mapping) ? 4 : 3;
        // Five groups with a mapping plan 5 × 4 = 20 steps, without one 5 × 3 = 15.
        set_task_count(steps * static_cast<int>(groups.size()));
        const QString format = QString::fromStdWString(m_operation.m_save_configuration.get("format"));
        const QStringList names = m_operation.groupNames();

        for (int i = 0; i < groups.size(); ++i) {
            const QString name = i < names.size() ? names[i] : QString();
            const QString path = MergeHDROperation::uniqueOutputPath(folder, name + QLatin1Char('.') + format);
            // Where this group's steps begin. With 4 steps and 8 done, a group that fails at 9 is
            // moved on to 12, where the next one is due to start.
            const int noted = done();
            try {
                processor.processBatch(groups[i], path, m_operation);
                if (!processor.unalignedFrames().isEmpty())
                    m_unaligned.append(BatchErrorRow { path, processor.unalignedFrames().join(QLatin1Char('\n')) });
                if (!processor.inexactFrames().isEmpty())
                    m_inexact.append(BatchErrorRow { path, processor.inexactFrames().join(QLatin1Char('\n')) });
            } catch (const std::exception& e) {
                // Caught inside the loop, so the remaining groups still run; path was chosen
                // before the merge and can name the failed result.
                m_errors.append(BatchErrorRow { path, QString::fromUtf8(e.what()) });
            }
            // Every group, a failed one too, ends on its planned step (a cancelled run reports
            // no more progress).
            if (!is_cancelled() && done() < noted + steps)
                advance_to(noted + steps);
        }
    } catch (const std::exception& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
