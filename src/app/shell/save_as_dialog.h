#pragma once
// The Save As question: a file dialog whose offered name carries the ending of the chosen file
// type, whose ending follows when another type is chosen, and which puts the chosen type's ending
// on a name typed without one, so that accepting the offered name saves.

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;

/// A save dialog (Qt's own widgets, the same on every desktop) over a list of file types given as
/// a dialog filter ("JPEG images (*.jpg *.jpeg);;TIFF ... (*.tif *.tiff);;"). GUI thread only.
class SaveAsDialog : public QFileDialog {
    Q_OBJECT

public:
    /// `proposal`: the path offered, its name with or without an ending; `filters`: the types
    /// offered; `selectedFilter`: the entry of `filters` chosen at first (the first when it is
    /// none of them).
    SaveAsDialog(QWidget* parent, const QString& caption, const QString& proposal, const QString& filters,
        const QString& selectedFilter);

    /// Runs the dialog modally: the chosen path, empty when cancelled. `selectedFilter` (in: the
    /// entry chosen at first; out: the entry chosen) may be null.
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposal,
        const QString& filters, QString* selectedFilter);

    /// The ending of a filter entry "Name (*.a *.b)": its first pattern's ("a"); empty when it
    /// has none.
    static QString filterEnding(const QString& filter);
    /// Whether `name` ends like a file type: a dot followed by one to five letters and digits,
    /// at least one a letter ("tif", "jpeg", "cr2"). "2023.05.01 Sunset" and "Bracket 1.5" have
    /// none: their last dot is part of the name.
    static bool hasFileTypeEnding(const QString& name);
    /// `name` with the ending `ending` (without its dot): added to a name that has none, put in
    /// place of one of `replaceable` (lower case, without dots); any other ending stays.
    static QString withEnding(const QString& name, const QString& ending, const QStringList& replaceable = {});

    /// The name field and the type list of the dialog.
    QLineEdit* nameEdit() const { return nameEdit_; }
    QComboBox* typeBox() const { return typeBox_; }

public slots:
    /// Puts the chosen type's ending on a name that has none, then accepts as any file dialog
    /// does (a name of an existing file is confirmed first).
    void accept() override;

private:
    void slotTypeChosen(const QString& filter);

    QLineEdit* nameEdit_ = nullptr;
    QComboBox* typeBox_ = nullptr;
    QStringList offeredEndings_;
    QString chosenFilter_;
    // The name as it read before the type list changed: the toolkit's own renaming on a type
    // change takes any last dot for an ending, so the name is made again from this one.
    QString nameBeforeTypeChange_;
};
