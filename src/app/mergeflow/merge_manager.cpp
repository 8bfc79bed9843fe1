#include "mergeflow/merge_manager.h"

#include "base/app_services.h"
#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "base/progress_dialogs.h"
#include "browser/ferlix_helper.h"
#include "display/historic_image.h"
#include "mergeflow/batch_processing_error.h"
#include "mergeflow/merge_hdr_dialog.h"
#include "mergeflow/merge_sources.h"
#include "mergeflow/merge_tasks.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QMetaMethod>
#include <QSettings>

#include <memory>

MergeManager::MergeManager(QMainWindow* mainWindow)
    : m_main_window(mainWindow)
{
    chooseFiles = [this] {
        FerlixHelper helper(m_main_window);
        // The merge dialog's last folder.
        helper.setStartFolder(QSettings().value(QStringLiteral("Settings/lastOpenMergeDir")).toString());
        QStringList files;
        if (!helper.getOpenFileNames(files, true))
            return QStringList();
        return files;
    };
}

MergeManager::~MergeManager() = default;

QWidget* MergeManager::progressParent() const
{
    if (AppServices* app = AppServices::instance(); app && app->documentTabsWidget())
        return app->documentTabsWidget();
    return m_main_window;
}

void MergeManager::slotIsShownMergeDialog(bool& shown)
{
    shown = m_dialog_shown;
}

void MergeManager::slotShowMergeDailog(bool autorun)
{
    if (autorun) {
        const QStringList files = chooseFiles ? chooseFiles() : QStringList();
        if (!files.isEmpty())
            quickMerge(files);
        return;
    }
    showDialog({}, Placement::Centred, true);
}

void MergeManager::slotShowBatchMergeDailog()
{
    showDialog({}, Placement::Centred, true);
}

void MergeManager::slotMergeFiles(const QStringList& files)
{
    showDialog(files, Placement::Default, true);
}

bool MergeManager::handleArguments(bool /*flag*/)
{
    if (argumentManager_ == nullptr || argumentManager_->fileCount() < 2)
        return false;
    // Pictures merged together are of one kind and size: the largest such set goes to the dialog,
    // which shows pictures of one kind only. A picture whose header cannot be read is named at once;
    // one of another kind or size is named once the merge is made. With no two pictures alike
    // nothing is merged, and the next handler opens what it can.
    QList<MergeSource> readable;
    for (const QString& path : QStringList(argumentManager_->files())) {
        MergeSource source = readMergeSource(path);
        if (source.unreadable.isEmpty())
            readable.append(source);
        else
            argumentManager_->passOver(path, source.unreadable);
    }
    const MergeSelection selection = selectMergeSources(readable);
    if (selection.merged.size() < 2)
        return false;
    QStringList files;
    for (const MergeSource& source : selection.merged)
        files += source.path;

    // What the merge has to tell goes to the hand-off's report, told once every handler has run.
    m_hand_off = true;
    m_hand_off_outcome = HandOffOutcome::NotMerged;
    showDialog(files, Placement::Default, false);
    m_hand_off = false;
    if (m_hand_off_outcome == HandOffOutcome::TooFewLeft) {
        // The picture left, and those of another kind or size, go to the next handler to be opened.
        return true;
    }
    // The pictures shown were merged, or dealt with as the user chose (a merge that failed is told
    // by its notice).
    for (const QString& path : std::as_const(files))
        argumentManager_->dropFile(path);
    for (const MergeSource& source : selection.leftOut)
        argumentManager_->passOver(source.path, mergeMismatchReason(source, selection.merged), true);
    return true;
}

void MergeManager::showDialog(const QStringList& files, Placement placement, bool trackShown)
{
    auto dialog = std::make_unique<MergeHDRDlg>(m_main_window);
    if (dialog->frame() == nullptr)
        dialog->ensureFrame(dialog.get());
    connect(dialog.get(), &MergeHDRDlg::signalMergeImages, this, &MergeManager::slotMergeImage);
    if (!files.isEmpty())
        dialog->setFiles(files, true);
    if (trackShown)
        m_dialog_shown = true;
    AppServices* app = AppServices::instance();
    if (placement == Placement::Centred && app && app->documentTabsWidget() && app->mainWindowWidget())
        app->execCentered(dialog.get());
    else
        dialog->exec();
    if (trackShown)
        m_dialog_shown = false;
}

void MergeManager::quickMerge(const QStringList& files)
{
    MergeHDROperation request;
    request.setFiles(files);
    request.m_output_name
        = QStringLiteral("%1-%2").arg(QFileInfo(files.first()).baseName()).arg(files.size(), 4, 10, QLatin1Char('0'));
    request.setWbType(WB_AS_SHOT);
    request.updateOperation();
    slotMergeImage(request);
}

void MergeManager::slotMergeImage(const MergeHDROperation& request)
{
    ProgressReporterDlg progress(progressParent(), tr("Merge to HDR..."));
    m_dialog_shown = true;

    // Ghost reduction hides what an inexact alignment leaves apart; the notice says so when it was off.
    const bool ghostReduction = request.m_reduce_ghost == 1 || request.m_reduce_ghost == 2;
    if (request.isBatch()) {
        batchMergeTask task;
        task.setOperation(request);
        progress.set_task(&task);
        progress.setLabelText(tr("Merge to HDR..."));
        progress.show(true, true);
        if (task.is_cancelled()) {
            // The user stopped the batch: no report and no claim that it completed.
        } else if (!task.errors().isEmpty()) {
            // Groups merged with frames left unaligned are listed beside the failed ones.
            QList<BatchErrorRow> rows = task.errors();
            for (const BatchErrorRow& row : task.unaligned())
                rows.append({ row.file_name, unalignedText(row.message) });
            for (const BatchErrorRow& row : task.inexact())
                rows.append({ row.file_name, inexactText(row.message, ghostReduction) });
            BatchProcessingError report(m_main_window, rows);
            report.setWindowTitle(tr("Merge to HDR report"));
            report.exec();
        } else if (task.hasError()) {
            CustomMessageBox::critical(progressParent(), tr("Error"), task.getErrorMessage(), QMessageBox::Ok);
        } else if (!task.unaligned().isEmpty() || !task.inexact().isEmpty()) {
            const auto lines = [](const QList<BatchErrorRow>& rows) {
                QStringList out;
                for (const BatchErrorRow& row : rows)
                    out << QFileInfo(row.file_name).fileName() + QLatin1Char('\n') + row.message;
                return out.join(QStringLiteral("\n\n"));
            };
            QStringList notices;
            if (!task.unaligned().isEmpty())
                notices << unalignedText(lines(task.unaligned()));
            if (!task.inexact().isEmpty())
                notices << inexactText(lines(task.inexact()), ghostReduction);
            CustomMessageBox::warning(progressParent(), tr("Information"),
                tr("Merge to HDR complete!") + QStringLiteral("\n\n") + notices.join(QStringLiteral("\n\n")),
                QMessageBox::Ok);
        } else {
            CustomMessageBox::information(
                progressParent(), tr("Information"), tr("Merge to HDR complete!"), QMessageBox::Ok);
        }
        m_dialog_shown = false;
        return;
    }

    mergeHDRTask task;
    task.setOperation(request);
    {
        // The merge's bitmaps are made for their own range; the documents on screen keep theirs.
        const DisplayRangeGuard range;
        progress.set_task(&task);
        progress.setLabelText(tr("Merge to HDR..."));
        progress.show(true, true);
    }
    // Files that cannot be read were passed over; with two or more left the others were merged.
    const QList<PassedOverFile> passedOver = task.passedOverFiles();
    const bool tooFewLeft = !passedOver.isEmpty() && request.files().size() - passedOver.size() < 2;
    const bool handOff = m_hand_off && argumentManager_ != nullptr;
    if (handOff) {
        // The hand-off goes on with what is left: a single picture is opened by the next handler.
        for (const PassedOverFile& file : passedOver)
            argumentManager_->passOver(file.path, file.reason);
    }
    if (handOff && m_hand_off_outcome != HandOffOutcome::Merged)
        m_hand_off_outcome = tooFewLeft && !task.is_cancelled()                  ? HandOffOutcome::TooFewLeft
            : task.is_cancelled() || task.hasError() || task.results().isEmpty() ? HandOffOutcome::NotMerged
                                                                                 : HandOffOutcome::Merged;
    if (task.is_cancelled() || task.hasError() || task.results().isEmpty()) {
        emit signalMergeFailed();
        if (task.hasError() && !task.is_cancelled()) {
            if (handOff) {
                if (!tooFewLeft)
                    argumentManager_->addNotice(task.getErrorMessage());
            } else {
                QStringList text;
                if (!passedOver.isEmpty())
                    text << passedOverLines(passedOver);
                text << task.getErrorMessage();
                CustomMessageBox::critical(
                    progressParent(), tr("Error"), text.join(QStringLiteral("\n\n")), QMessageBox::Ok);
            }
        }
        m_dialog_shown = false;
        return;
    }

    QVector<HistoricImage*> images = task.results();
    task.clearResults();
    const QStringList unaligned = task.unalignedFrames();
    const QStringList inexact = task.inexactFrames();
    // The document shows the first image; an image before a mapping is not kept.
    for (int i = 1; i < images.size(); ++i)
        delete images[i];

    QString name = request.defaultOutputName();
    const QFileInfo info(name);
    const QString base = info.baseName();
    const int n = m_name_counters.value(base, 0);
    if (n > 0)
        name = QStringLiteral("%1/%2-%3.%4").arg(info.path(), base).arg(n).arg(info.suffix());
    m_name_counters[base] = n + 1;
    // The receiver owns the image; with none (no document list yet) it must not leak.
    if (isSignalConnected(QMetaMethod::fromSignal(&MergeManager::signalMergeComplete)))
        emit signalMergeComplete(images.first(), request.wbType(), name);
    else
        delete images.first();
    // The result is shown; a frame merged without the alignment asked for, or aligned only as
    // closely as a shift and turn allow, leaves ghosts in it, so the user learns which and why.
    QStringList notices;
    if (!passedOver.isEmpty() && !handOff)
        notices << passedOverLines(passedOver) + QStringLiteral("\n\n") + tr("The other pictures were merged.");
    if (!unaligned.isEmpty())
        notices << unalignedText(unaligned.join(QLatin1Char('\n')));
    if (!inexact.isEmpty())
        notices << inexactText(inexact.join(QLatin1Char('\n')), ghostReduction);
    if (handOff) {
        for (const QString& notice : std::as_const(notices))
            argumentManager_->addNotice(notice);
    } else if (!notices.isEmpty()) {
        CustomMessageBox::warning(
            progressParent(), tr("Merge to HDR"), notices.join(QStringLiteral("\n\n")), QMessageBox::Ok);
    }
    m_dialog_shown = false;
}

QString MergeManager::unalignedText(const QString& frames)
{
    return tr("These frames could not be aligned and were merged as they are, so moving edges may show twice:")
        + QLatin1Char('\n') + frames;
}

QString MergeManager::inexactText(const QString& frames, bool ghostReduction)
{
    QString text = tr("Some details of these frames do not line up with the darkest frame, so edges there may "
                      "show twice:")
        + QLatin1Char('\n') + frames;
    if (!ghostReduction)
        text += QLatin1Char('\n')
            + tr("This merge was made with \"Natural\" chosen under \"Reduce ghosting artifacts\", which reduces "
                 "no ghosts. Merging again with \"Sharp edges\" or \"Smooth edges\" chosen there hides what still "
                 "differs.");
    return text;
}
