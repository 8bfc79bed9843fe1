#pragma once
// The preset store and its XML presets file.

#include "base/preset_item.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QXmlStreamReader;
class QXmlStreamWriter;

/// An ordered list of presets, read from and written to the presets file in the user's data
/// folder. It keeps its own copies and hands out copies. GUI thread only.
class PresetManager : public QObject {
    Q_OBJECT

public:
    /// Asks the user whether to replace the presets with the factory ones; true to go on.
    using ResetQuestion = std::function<bool()>;
    /// Picks a presets file to import (true) or export (false); false when cancelled.
    using FileChooser = std::function<bool(bool import, QString& path)>;

    PresetManager();
    ~PresetManager() override;

    /// The presets file in use: the file named under "Settings/Presets" when it exists, else the
    /// default file in the per-user presets folder, seeded from the shipped presets when missing.
    /// The folder is created first.
    QString presetsPath();
    /// Stores the path under "Settings/Presets".
    static void setPresetsPath(const QString& path);
    /// The factory presets: "default.xml" in the per-user presets folder.
    QString defaultPresetsPath() const;
    /// The per-user presets folder, with a trailing "/".
    static QString userPresetsFolder();
    /// The shipped presets copied into a new profile: the test override when set, else
    /// "Presets.xml" beside the program, else in the program's data folders (programDataFolders:
    /// the XDG ones, then the one beside the program) but the user's own; empty when none.
    static QString shippedPresetsPath();
    /// The preview icon shipped with a built-in preset ("Preset Previews/<name>.png" beside the
    /// shipped presets or in the program's data folders); empty for other presets and when there
    /// is none.
    static QString previewPath(const PresetItem& preset);
    /// Overrides the shipped presets file (tests); an empty path restores the search.
    static void setShippedPresetsPath(const QString& path);
    /// Replaces the question asked before a factory reset (an empty function restores the
    /// message box).
    static void setResetQuestion(ResetQuestion question);
    /// Replaces the file dialog of choosePresetsFile (an empty function restores the dialog).
    static void setFileChooser(FileChooser chooser);

    /// loadFile() on presetsPath().
    bool load(bool append);
    /// Reads the file's operations into the list, replacing it unless appending. False, with the
    /// list unchanged and the reason in lastError(), when the file cannot be opened, is not
    /// well-formed XML or declares an XML version other than 1.0.
    bool loadFile(const QString& path, bool append);
    /// Why the file at the path cannot be read as a presets file; empty when it can, and also
    /// when it is missing or empty (it then holds nothing that a save could lose).
    static QString readProblem(const QString& path);
    /// Writes every preset to presetsPath(). Refused (false, the reason in lastError()) while
    /// the file there exists but cannot be read: saving would replace presets never read.
    bool save();
    /// Writes the presets the kind mask and the positions select to the path, safely (a failed
    /// write keeps the old file; a link is written through to its target). A text the XML
    /// writer cannot write (a control character) fails the save.
    bool saveFile(const QString& path, int kindMask, const std::optional<QList<int>>& positions = std::nullopt);
    /// Writes the "operations" element with the selected presets.
    void writeOperations(
        QXmlStreamWriter& writer, int kindMask, const std::optional<QList<int>>& positions = std::nullopt) const;
    /// The presets file's bytes for the selected presets (declaration, 4-space indent); empty
    /// when the XML writer fails on a text.
    QByteArray toXml(int kindMask, const std::optional<QList<int>>& positions = std::nullopt) const;
    /// Why the last load or save failed; empty after a success.
    QString lastError() const { return lastError_; }

    void clear() { presets_.clear(); }
    QList<PresetItem> presets() const { return presets_; }
    /// The presets of the type whose kind equals the given value exactly, in list order.
    QList<PresetItem> presetsOfType(int typeId, int kind) const;
    /// Appends a copy; with the check, refuses a preset whose type id and name (exactly) are taken.
    bool addPreset(const PresetItem& preset, bool check);
    /// Whether a preset of the type has the name, ignoring letter case.
    bool contains(const QString& name, int typeId) const;
    /// The name itself when free for the type (ignoring case), else the first free "name n",
    /// n = 0, 1, 2 ...
    QString uniqueName(const QString& name, int typeId) const;
    /// The first preset of the type with the name (ignoring case); a preset of type 0 when none.
    PresetItem findPreset(const QString& name, int typeId) const;
    /// Removes the first preset with the same type id and name (exactly); false when none.
    bool removePreset(const PresetItem& preset);
    /// Removes the preset at the position; false when there is none.
    bool removePresetAt(int position);
    /// Overwrites the first preset with the same type id, type name and name; false when none.
    bool updatePreset(const PresetItem& preset);
    /// Overwrites the preset at the position; false when there is none.
    bool updatePresetAt(int position, const PresetItem& preset);
    /// The position of a preset equal in every field to the given one: the hint when the preset
    /// there is equal, else the first equal one; -1 when none. Lets a view that remembers where
    /// its preset was act on that very record, also beside a twin of the same type and name.
    int indexOf(const PresetItem& preset, int hint = -1) const;
    /// Moves the given presets to the end of the list in the given order; saves when any was added.
    void replacePresets(const QList<PresetItem>& presets);
    /// Appends, in order, the imported presets that have no twin (equal kind, type name and name)
    /// among the presets held before the merge.
    void mergePresets(const QList<PresetItem>& imported);

    /// File dialog for import or export; false when cancelled (path untouched).
    bool choosePresetsFile(bool import, QString& path);
    /// The factory presets used by resetToDefault(): defaultPresetsPath() when that file exists,
    /// else the shipped presets; empty when there are none.
    QString factoryPresetsPath() const;
    /// Asks, then replaces the presets file with the factory file. The factory file is read whole
    /// and parsed first: a missing, unreadable, empty or damaged one leaves the presets file
    /// untouched. A presets file that cannot be read is kept beside under a new name
    /// (keptAsidePath()) rather than replaced. Emits updatePresetFilmstrip() on success.
    bool resetToDefault();
    /// Where the last reset kept an unreadable presets file; empty when it kept none.
    QString keptAsidePath() const { return keptAside_; }
    /// Emits updatePresetFilmstrip().
    void notifyPresetsChanged();

    static QMap<int, QString> operationTypeNames() { return PresetItem::operationTypeNames(); }
    static int operationTypeByName(const QString& name) { return PresetItem::operationTypeByName(name); }

signals:
    void updatePresetFilmstrip();

private:
    static bool readOperations(QXmlStreamReader& reader, QList<PresetItem>& into);
    /// Reads the file into the list; false with the reason when it cannot be read.
    static bool readFile(const QString& path, QList<PresetItem>& into, QString& problem);
    std::optional<QByteArray> serialise(int kindMask, const std::optional<QList<int>>& positions) const;

    QList<PresetItem> presets_;
    QString lastError_;
    QString keptAside_;
};
