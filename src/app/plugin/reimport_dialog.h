#pragma once
// The small dialog in which the user confirms the name, the format and the optional Qoz copy of
// the image that goes back to the host's folder.

#include "base/skinned_widget.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

/// "Reimport Settings": a name without extension, TIFF or JPEG, and "Save QOZ Copy of the Image".
/// The format and the check box are stored the moment they change ("Settings/ReimportFormat",
/// "Settings/qozCopy"), even when the dialog is then cancelled. Save accepts the dialog only for
/// a name that is not empty and, when a target file exists already, after the user agreed to
/// overwrite it.
class ReimportDialog : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    static constexpr char k_qoz_copy_key[] = "Settings/qozCopy";
    static constexpr char k_format_key[] = "Settings/ReimportFormat";

    /// Builds the dialog from the stored choices; `hideQozCopy` hides the Qoz-copy check box.
    ReimportDialog(QWidget* parent, bool hideQozCopy);
    ~ReimportDialog() override;

    /// The folder and the name joined with one "/" (none added when the folder ends with one).
    static QString joinPath(const QString& folder, const QString& name);
    /// The first line break in `text` (a line feed or a carriage return), named for the user as
    /// "a line feed (U+000A)"; empty when there is none. The host reads the saved file's path back
    /// from the reply file line by line, so a path holding one cannot be handed back.
    static QString lineBreakIn(const QString& text);

    /// Puts the name (without extension) into the name field.
    void setFileName(const QString& name);
    /// The folder the image goes to (the overwrite question looks there).
    void setBaseDir(const QString& folder);
    /// Name + "." + extension ("tif", "jpg" or "bmp").
    QString fileNameWithExtension() const;
    /// Name + ".qoz".
    QString qozFileName() const;
    /// The Qoz-copy check box's state (set even while the box is hidden).
    bool isQozCopy() const { return qozCopy_; }
    /// Whether a Qoz copy goes with the image: the box is offered and checked.
    bool wantsQozCopy() const { return qozCopy_ && !hideQozCopy_; }

    QLineEdit* fileNameEdit() const { return fileNameEdit_; }
    QComboBox* formatComboBox() const { return formatComboBox_; }
    QCheckBox* qozCopyCheckBox() const { return qozCopyCheckBox_; }
    QDialogButtonBox* buttonBox() const { return buttonBox_; }

public slots:
    void on_qozCopyCheckBox_stateChanged(int state);
    void on_fileNameEdit_textChanged(const QString& text);
    void on_formatComboBox_currentIndexChanged(int index);
    /// Checks the name and the targets; accepts the dialog when they pass.
    void slotOkClicked();

private:
    void retranslateUi();
    void setExtensionFromIndex(int index);

    QLineEdit* fileNameEdit_ = nullptr;
    QComboBox* formatComboBox_ = nullptr;
    QCheckBox* qozCopyCheckBox_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
    QString fileName_;
    QString baseDir_;
    QString extension_;
    bool qozCopy_ = false;
    bool hideQozCopy_ = false;
};
