/*
 * Splits a filter string into entries and file endings, and keeps the name in the dialog's field
 * in step with the chosen type. The constructor collects the offered endings, selects a type and
 * proposes a name; a type change goes through slotTypeChosen, and accept adds a missing ending
 * before the base class reads the field. These paths share filterEnding and hasFileTypeEnding, so
 * they agree on what counts as an ending. The toolkit's widgets are looked up by object name, and
 * the renaming is skipped when the name field is not found.
 */
#include "shell/save_as_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {

// The patterns of a filter entry: the words between its last parentheses.
QStringList patternsOf(const QString& filter)
{
    // Searching from the end lets a description hold parentheses of its own: "Raw (old) (*.cr2
    // *.nef)" gives "*.cr2" and "*.nef".
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    return filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Only the leading "*." is cut, so "*.tar.gz" gives "tar.gz", while a bare "*" gives no ending.
QString endingOf(const QString& pattern)
{
    return pattern.startsWith(QLatin1String("*.")) ? pattern.mid(2) : QString();
}

} // namespace

SaveAsDialog::SaveAsDialog(QWidget* parent, const QString& caption, const QString& proposal, const QString& filters,
    const QString& selectedFilter)
    : QFileDialog(parent, caption)
{
    // The toolkit's own widgets: the name field and the type list below are theirs.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    const QStringList entries = filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    setNameFilters(entries);
    for (const QString& entry : entries)
        for (const QString& pattern : patternsOf(entry))
            if (const QString ending = endingOf(pattern); !ending.isEmpty())
                offeredEndings_ += ending.toLower();
    // A selection that is not among the entries falls back to the first one, or to an empty string
    // when there are no entries.
    const QString chosen = entries.contains(selectedFilter) ? selectedFilter : entries.value(0);
    selectNameFilter(chosen);
    nameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    typeBox_ = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));

    const QFileInfo offered(proposal);
    if (!offered.path().isEmpty())
        setDirectory(offered.absolutePath());
    // With JPEG and TIFF offered and "*.tif" first in the chosen type, a proposed "a.jpg" becomes
    // "a.tif".
    selectFile(withEnding(offered.fileName(), filterEnding(chosen), offeredEndings_));

    // The list announces the new index before the toolkit renames the file for the new type.
    if (typeBox_ != nullptr && nameEdit_ != nullptr)
        connect(typeBox_, &QComboBox::currentIndexChanged, this, [this] { nameBeforeTypeChange_ = nameEdit_->text(); });
    connect(this, &QFileDialog::filterSelected, this, &SaveAsDialog::slotTypeChosen);
}

QString SaveAsDialog::getSaveFileName(
    QWidget* parent, const QString& caption, const QString& proposal, const QString& filters, QString* selectedFilter)
{
    SaveAsDialog dialog(parent, caption, proposal, filters, selectedFilter ? *selectedFilter : QString());
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    if (selectedFilter != nullptr)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().value(0);
}

QString SaveAsDialog::filterEnding(const QString& filter)
{
    const QStringList patterns = patternsOf(filter);
    return patterns.isEmpty() ? QString() : endingOf(patterns.first());
}

bool SaveAsDialog::hasFileTypeEnding(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ending = name.mid(dot + 1);
    // "2023.05.01 Sunset" fails here, as "01 Sunset" has nine characters; the "5" of "Bracket 1.5"
    // passes and fails at the end for want of a letter.
    if (ending.isEmpty() || ending.size() > 5)
        return false;
    bool letter = false;
    for (const QChar c : ending) {
        // isLetterOrNumber also accepts other scripts, hence the separate ASCII limit.
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
        letter = letter || c.isLetter();
    }
    return letter;
}

QString SaveAsDialog::withEnding(const QString& name, const QString& ending, const QStringList& replaceable)
{
    if (name.isEmpty() || ending.isEmpty())
        return name;
    if (!hasFileTypeEnding(name))
        return name + QLatin1Char('.') + ending;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The comparison ignores case: "a.JPG" with the ending "tif" becomes "a.tif" when "jpg" is
    // replaceable, while "a.png" stays when "png" is not.
    if (replaceable.contains(name.mid(dot + 1).toLower()))
        return name.left(dot + 1) + ending;
    return name;
}

void SaveAsDialog::slotTypeChosen(const QString& filter)
{
    if (nameEdit_ == nullptr)
        return;
    const QString name = nameBeforeTypeChange_.isNull() ? nameEdit_->text() : nameBeforeTypeChange_;
    // Clearing makes the string null, so a saved name serves one type change only; without a new
    // one the field itself is read.
    nameBeforeTypeChange_.clear();
    if (!name.isEmpty())
        nameEdit_->setText(withEnding(name, filterEnding(filter), offeredEndings_));
}

void SaveAsDialog::accept()
{
    if (nameEdit_ != nullptr) {
        const QString text = nameEdit_->text();
        const QString ending = filterEnding(selectedNameFilter());
        // A folder's name must stay as typed, or the base class would look for a file instead.
        // Relative text is resolved against the folder the dialog shows.
        const bool folder = text.endsWith(QLatin1Char('/')) || QFileInfo(directory().absoluteFilePath(text)).isDir();
        if (!text.isEmpty() && !ending.isEmpty() && !folder && !hasFileTypeEnding(QFileInfo(text).fileName())) {
            // A file still selected in the list would be taken in place of the name: the name
            // with its ending is what is saved (and selected again when such a file exists).
            if (auto* files = findChild<QAbstractItemView*>(QStringLiteral("listView")))
                files->clearSelection();
            nameEdit_->setText(text + QLatin1Char('.') + ending);
        }
    }
    QFileDialog::accept();
}
