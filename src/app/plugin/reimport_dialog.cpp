/*
 * Asks for the name, format and optional QOZ copy of an image about to be written, and accepts
 * only a name that passes its checks. Edits in the widgets run through the change slots into
 * fileName_, extension_ and qozCopy_, from which the file names are composed once exec has
 * returned. The format and the check box go into QSettings at once; the name does not. The folder
 * must be set before exec, because slotOkClicked looks there for existing files. A refusal there
 * returns without accept, so the dialog stays open with what was typed.
 */
#include "plugin/reimport_dialog.h"

#include "base/custom_message_box.h"
#include "base/input_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// The check state is stored as Qt's number, 0 for unchecked and 2 for checked; with nothing stored
// the box starts checked.
constexpr int k_default_qoz_copy = Qt::Checked;

// The format entries' extensions; 2 has no entry and is reached only through a stored value.
const char* extensionOfIndex(int index)
{
    // The null answer marks an index without a format: the constructor then falls back to 0, and
    // setExtensionFromIndex keeps the extension it has.
    switch (index) {
    case 0:
        return "tif";
    case 1:
        return "jpg";
    case 2:
        return "bmp";
    default:
        return nullptr;
    }
}

// Runs a box without parent, centred as the application's boxes are; the button pressed.
int askUser(const QString& text, const QString& informative, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton defaultButton)
{
    CustomMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, buttons, nullptr);
    box.setInformativeText(informative);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return box.execCentered(true);
}

} // namespace

ReimportDialog::ReimportDialog(QWidget* parent, bool hideQozCopy)
    : QDialog(parent)
    , hideQozCopy_(hideQozCopy)
{
    setObjectName(QStringLiteral("ReimportDialog"));
    resize(402, 115);
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    fileNameEdit_ = new QLineEdit(this);
    fileNameEdit_->setObjectName(QStringLiteral("fileNameEdit"));
    formatComboBox_ = new QComboBox(this);
    formatComboBox_->setObjectName(QStringLiteral("formatComboBox"));
    // Two blank entries must exist before retranslateUi runs, since setItemText ignores an index
    // that has no entry.
    formatComboBox_->addItems({ QString(), QString() });
    row->addWidget(fileNameEdit_, 1);
    row->addWidget(formatComboBox_);
    column->addLayout(row);
    qozCopyCheckBox_ = new QCheckBox(this);
    qozCopyCheckBox_->setObjectName(QStringLiteral("qozCopyCheckBox"));
    column->addWidget(qozCopyCheckBox_);
    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    column->addWidget(buttonBox_);
    retranslateUi();

    // The choices listen before they are loaded, so loading stores them again.
    connect(qozCopyCheckBox_, &QCheckBox::stateChanged, this, &ReimportDialog::on_qozCopyCheckBox_stateChanged);
    connect(fileNameEdit_, &QLineEdit::textChanged, this, &ReimportDialog::on_fileNameEdit_textChanged);
    connect(
        formatComboBox_, &QComboBox::currentIndexChanged, this, &ReimportDialog::on_formatComboBox_currentIndexChanged);

    ensureFrame(this);

    QSettings settings;
    // A stored 0 equals the state of a new box, so no signal comes and qozCopy_ keeps its initial
    // false; a stored 2 reaches it through the slot.
    qozCopyCheckBox_->setCheckState(
        static_cast<Qt::CheckState>(settings.value(QLatin1String(k_qoz_copy_key), k_default_qoz_copy).toInt()));
    // Hiding changes neither the check state nor the stored choice, which is why wantsQozCopy
    // tests hideQozCopy_ as well.
    if (hideQozCopy)
        qozCopyCheckBox_->hide();

    int format = settings.value(QLatin1String(k_format_key), 0).toInt();
    // A stored value that names no format would leave the name without extension and no writer
    // for it: TIFF stands in.
    if (extensionOfIndex(format) == nullptr)
        format = 0;
    // The signal alone is not enough here. For 0 the index is current already, nothing is emitted
    // and extension_ would stay empty. For 2 the combo box, which has entries 0 and 1, falls to -1
    // and the slot stores -1. The next two lines therefore set the extension directly ("tif" or
    // "bmp") and write the real number back.
    formatComboBox_->setCurrentIndex(format);
    setExtensionFromIndex(format);
    QSettings().setValue(QLatin1String(k_format_key), format);

    fileNameEdit_->selectAll();

    // Save goes through the checks instead of straight to accept; Cancel needs none.
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &ReimportDialog::slotOkClicked);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A new text leaves the button's role as it was, so the renamed button still emits accepted.
    buttonBox_->button(QDialogButtonBox::Ok)->setText(tr("Save"));
    buttonBox_->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
}

ReimportDialog::~ReimportDialog() = default;

void ReimportDialog::retranslateUi()
{
    setWindowTitle(tr("Reimport Settings"));
    formatComboBox_->setItemText(0, tr("TIFF"));
    formatComboBox_->setItemText(1, tr("JPEG"));
    qozCopyCheckBox_->setText(tr("Save QOZ Copy of the Image"));
}

QString ReimportDialog::lineBreakIn(const QString& text)
{
    // The scan stops at the first hit: for "a\r\nb" the answer names the carriage return.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            return tr("a line feed (U+000A)");
        if (c == QLatin1Char('\r'))
            return tr("a carriage return (U+000D)");
    }
    return QString();
}

QString ReimportDialog::joinPath(const QString& folder, const QString& name)
{
    // Both "/out" and "/out/" with "a.tif" give "/out/a.tif". An empty folder would give "/a.tif",
    // so callers rule that out first.
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

void ReimportDialog::setFileName(const QString& name)
{
    // setText emits textChanged only when the text differs, so fileName_ is also set directly.
    fileNameEdit_->setText(name);
    fileName_ = name;
}

void ReimportDialog::setBaseDir(const QString& folder)
{
    baseDir_ = folder;
}

QString ReimportDialog::fileNameWithExtension() const
{
    // The typed name is kept whole: "shot.1" with JPEG gives "shot.1.jpg".
    return fileName_ + QLatin1Char('.') + extension_;
}

QString ReimportDialog::qozFileName() const
{
    return fileName_ + QStringLiteral(".qoz");
}

void ReimportDialog::on_qozCopyCheckBox_stateChanged(int state)
{
    // A partially checked state (1) counts as no copy, though the number itself is stored.
    qozCopy_ = state == Qt::Checked;
    QSettings().setValue(QLatin1String(k_qoz_copy_key), state);
}

void ReimportDialog::on_fileNameEdit_textChanged(const QString& text)
{
    fileName_ = text;
}

void ReimportDialog::on_formatComboBox_currentIndexChanged(int index)
{
    setExtensionFromIndex(index);
    QSettings().setValue(QLatin1String(k_format_key), index);
}

void ReimportDialog::setExtensionFromIndex(int index)
{
    // An index without a format, such as the -1 of an empty selection, leaves the previous
    // extension in place.
    if (const char* extension = extensionOfIndex(index))
        extension_ = QLatin1String(extension);
}

void ReimportDialog::slotOkClicked()
{
    if (fileName_.isEmpty()) {
        askUser(QStringLiteral(" Name can't be empty"), QStringLiteral("Please type correct name"), QMessageBox::Yes,
            QMessageBox::NoButton);
        return;
    }
    // The saved file's name goes back to the host on a line of its own: with a line break in it the
    // host would read the name of a file that does not exist. The user types another name.
    if (const QString mark = lineBreakIn(fileName_); !mark.isEmpty()) {
        askUser(tr("The name can't hold %1").arg(mark),
            tr("The host application reads the saved image's name back line by line. Please type the name "
               "without it."),
            QMessageBox::Yes, QMessageBox::NoButton);
        return;
    }
    // The Qoz copy would replace a file as well: it joins the question.
    bool exists = fileNameTaken(joinPath(baseDir_, fileNameWithExtension()));
    // With TIFF and the name "a", a free "a.tif" still leads to the question when "a.qoz" exists.
    if (wantsQozCopy())
        exists = exists || fileNameTaken(joinPath(baseDir_, qozFileName()));
    // The question appears only when a target exists; an answer other than Yes returns to the open
    // dialog, where another name can be typed.
    if (exists
        && askUser(QStringLiteral(" The image with such name already exists"),
               QStringLiteral("Do you want to overwrite it?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            != QMessageBox::Yes)
        return;
    accept();
}
