#include "base/progress_reporter.h"

#include "runtime/nvterror.h"

#include <string>

void ProgressReporter::_controller::set_progress(float fraction)
{
    reporter_->report(fraction);
}

void ProgressReporter::_controller::set_text(const std::wstring&) { }

void ProgressReporter::_controller::set_subtask_name(const std::string& name)
{
    emit reporter_->signalReportSubTaskName(QString::fromUtf8(name.data(), qsizetype(name.size())));
}

ProgressReporter::ProgressReporter()
    : controller_(std::make_unique<_controller>(this))
{
}

ProgressReporter::~ProgressReporter() = default;

ProgressReporter* ProgressReporter::instance()
{
    // Created once, thread-safely, and kept until the process ends.
    static ProgressReporter* const global = new ProgressReporter();
    return global;
}

void ProgressReporter::complete_global()
{
    emit instance()->signalTaskComplete();
}

qel::_task_controller& ProgressReporter::next_task()
{
    ++done_;
    return *controller_;
}

void ProgressReporter::add_task()
{
    ++taskCount_;
}

bool ProgressReporter::set_task_count(int n)
{
    if (n < 1)
        return false;
    taskCount_ = n;
    return true;
}

void ProgressReporter::reset()
{
    cancelled_ = false;
    lastPercent_ = -1;
    taskCount_ = 1;
    done_ = -1;
}

void ProgressReporter::restart(int n)
{
    lastPercent_ = -1;
    taskCount_ = n < 1 ? 1 : n;
    done_ = -1;
}

void ProgressReporter::cancel()
{
    cancelled_ = true;
}

void ProgressReporter::advance_to(int index)
{
    const int tasksToAdvance = index - done_;
    if (tasksToAdvance < 0)
        throw qel::_nvterror_logic(
            "Assertion 'tasks_to_advance >= 0'", "", "src/sources/Core/Lib/progress_reporter", 138);
    for (int i = 0; i < tasksToAdvance; ++i) {
        ++done_;
        controller_->set_progress(1.0f);
    }
}

void ProgressReporter::report(float fraction)
{
    if (cancelled_.load())
        qel::throw_cancelled();
    // Single precision, truncated toward zero: task i of n spans i/n to (i+1)/n.
    const float share = (static_cast<float>(done_) + fraction) / static_cast<float>(taskCount_);
    const int percent = static_cast<int>(share * 100.0f);
    // A core call reports once per row or block, thousands of times, and each report reaches the
    // bar as a queued event on the GUI thread: a percent the bar already shows is not sent again.
    // Completion is always announced.
    if (lastPercent_.exchange(percent) == percent && percent < 100)
        return;
    emit signalReportProgress(percent);
    if (percent >= 100) {
        if (this != instance())
            emit signalTaskComplete();
        complete_global();
    }
}
