#pragma once
// The background tasks that carry a merge request to the merge processor: one single merge
// whose images go back to the caller, or a batch that writes one file per group.

#include "base/passed_over_file.h"
#include "base/progress_task.h"
#include "mergeflow/merge_hdr_operation.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <utility>

class HistoricImage;

/// One failed group of a batch: where its result was to be written and why it failed.
struct BatchErrorRow {
    QString file_name;
    QString message;
};

/// Saves the display converter's value range and sets it unset, so that the bitmaps of a merge
/// are made for their own range; restores the saved range when destroyed. Used on the GUI
/// thread around a merge task's run.
class DisplayRangeGuard {
public:
    DisplayRangeGuard();
    ~DisplayRangeGuard();
    DisplayRangeGuard(const DisplayRangeGuard&) = delete;
    DisplayRangeGuard& operator=(const DisplayRangeGuard&) = delete;

private:
    std::pair<float, float> saved_;
};

/// The size of the whole desktop (the primary screen's virtual geometry); 1920 × 1080 without
/// a screen. Call on the GUI thread.
QSize desktopSize();

/// A single merge. The result images belong to the task until clearResults().
class mergeHDRTask : public ProgressTask {
    Q_OBJECT

public:
    /// Also notes the desktop size (construct on the GUI thread).
    mergeHDRTask();
    /// Deletes the images still held.
    ~mergeHDRTask() override;

    void setOperation(const MergeHDROperation& operation) { m_operation = operation; }
    /// The desktop size that scales a manual white balance's screen-size image.
    void setDesktopSize(const QSize& size) { m_desktop = size; }
    /// Merges; a failure becomes the error text (none after a cancel).
    void run() override;
    /// The images made, in order (the image before a mapping first); still owned by the task.
    QVector<HistoricImage*> results() const { return m_results; }
    /// Forgets the images without deleting them: the caller took them.
    void clearResults() { m_results.clear(); }
    /// The frames the merge left unaligned although alignment was asked for, one line each
    /// (the file's name and why); empty when every frame was aligned.
    QStringList unalignedFrames() const { return m_unaligned; }
    /// The frames the merge aligned as closely as a shift and turn allow while their details still
    /// stay visibly apart, one line each (the file's name and how far apart); empty when none.
    QStringList inexactFrames() const { return m_inexact; }
    /// The files the merge passed over because they cannot be read, each with why; also after
    /// a failure (empty after a cancel before the files were read).
    QList<PassedOverFile> passedOverFiles() const { return m_passedOver; }

private:
    MergeHDROperation m_operation;
    QVector<HistoricImage*> m_results;
    QSize m_desktop;
    QStringList m_unaligned;
    QStringList m_inexact;
    QList<PassedOverFile> m_passedOver;
};

/// A batch: one merged file per group in the request's output folder, named after the group
/// and never over an existing file. A failed group gives an error row and the batch goes on.
class batchMergeTask : public ProgressTask {
    Q_OBJECT

public:
    batchMergeTask();
    ~batchMergeTask() override;

    void setOperation(const MergeHDROperation& operation) { m_operation = operation; }
    /// Merges every group; a failure before the first group becomes the error text.
    void run() override;
    /// True when a group failed or the batch could not start.
    bool hasError() const override;
    /// One row per failed group, in group order.
    QList<BatchErrorRow> errors() const { return m_errors; }
    /// One row per merged group with frames left unaligned although alignment was asked for:
    /// the group's output file and the frames' lines (file name and why), one per line.
    QList<BatchErrorRow> unaligned() const { return m_unaligned; }
    /// One row per merged group with frames aligned as closely as a shift and turn allow while
    /// their details still stay visibly apart: the group's output file and the frames' lines.
    QList<BatchErrorRow> inexact() const { return m_inexact; }

private:
    QList<BatchErrorRow> m_errors;
    QList<BatchErrorRow> m_unaligned;
    QList<BatchErrorRow> m_inexact;
    MergeHDROperation m_operation;
};
