/*
 * Asks the user for one or several files to open and keeps the selection. Each request builds a
 * fresh dialog through makeDialog(), whose signals keep lastFolder_ up to date while it runs. The
 * single-file path also detects the type from the content, records it as the last file type and,
 * for a raw file, asks for a white balance before it succeeds.
 */
#include "browser/ferlix_helper.h"

#include "base/last_file_type.h"
#include "browser/select_wb_type.h"
#include "preferences/file_type.h"

FerlixHelper::FerlixHelper(QWidget* parent)
    : QObject(parent)
    , askWhiteBalance([](int& type) {
        // Writes type only when the choice is accepted, so a cancelled dialog leaves the caller's
        // value alone.
        SelectWbType choice;
        if (choice.exec() != QDialog::Accepted)
            return false;
        type = choice.wbType();
        return true;
    })
    , parent_(parent)
    , caption_(tr("Open File"))
{
}

FerlixHelper::~FerlixHelper()
{
    delete dialog_.data();
}

QFileDialog* FerlixHelper::makeDialog(int capabilityMask, QFileDialog::FileMode mode)
{
    const FileTypeList types(capabilityMask, 0);
    // getOpenFileNames() leaves its dialog alive; it is deleted here on the next request, or in
    // the destructor.
    delete dialog_.data();
    dialog_ = new QFileDialog(parent_, caption_, startFolder_, types.dialogFilter(true));
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    dialog_->setFileMode(mode);
    lastFolder_ = startFolder_;
    connect(dialog_, &QFileDialog::filterSelected, this, &FerlixHelper::slotFilterChanged);
    connect(dialog_, &QFileDialog::directoryEntered, this, &FerlixHelper::slotDirChanged);
    return dialog_;
}

bool FerlixHelper::getOpenFileName(QString& file)
{
    // There is no image-aware outside dialog on this system: the plain dialog is the only one.
    QFileDialog* dialog = makeDialog(FileType::kOpen, QFileDialog::ExistingFile);
    if (dialog->exec() != QDialog::Accepted)
        return false;
    const QStringList selection = dialog->selectedFiles();
    if (!selection.isEmpty()) {
        file = selection.first();
        selectedFiles_ = selection;
    }
    delete dialog_.data();
    if (file.isEmpty())
        return false;

    const int type = FileTypeList(FileType::kOpen, 0).typeIdByContent(file);
    setLastFileType(type);
    if (type == FileType::kRaw) {
        int chosen = 0;
        // By now file, selectedFiles_ and the last file type are already set; declining returns
        // false and keeps only the old wbType_.
        if (!askWhiteBalance(chosen))
            return false;
        wbType_ = chosen;
    }
    return true;
}

bool FerlixHelper::getOpenFileNames(QStringList& files, bool mergeSources)
{
    QFileDialog* dialog
        = makeDialog(mergeSources ? FileType::kMergeSource : FileType::kOpen, QFileDialog::ExistingFiles);
    if (dialog->exec() != QDialog::Accepted)
        return false;
    const QStringList selection = dialog->selectedFiles();
    if (selection.isEmpty())
        return false;
    selectedFiles_ = selection;
    files = selection;
    return true;
}

void FerlixHelper::slotDirChanged(const QString& dir)
{
    lastFolder_ = dir;
}

void FerlixHelper::slotFilterChanged()
{
    // Puts the dialog back in the folder last entered, or in the start folder if none was, when
    // the filter changes.
    if (dialog_)
        dialog_->setDirectory(lastFolder_);
}
