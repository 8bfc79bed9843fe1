/*
 * Keeps the presets of the program in one ordered list and moves them between that list and XML
 * files. Loading goes through readFile() and readOperations() into a separate list, which joins
 * presets_ after the whole file was read; saving goes through serialise() and writeOperations() to
 * bytes that are complete before the target is touched. The methods that add, remove or update
 * presets change memory alone, except replacePresets(), which also saves. Failures of loading,
 * saving and resetting leave their text in lastError_. The test hooks are function-level statics,
 * shared by all managers.
 */
#include "base/preset_manager.h"

#include "base/app_services.h"
#include "base/custom_message_box.h"
#include "base/data_paths.h"
#include "base/input_file.h"
#include "base/safe_save.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

constexpr char k_presetsKey[] = "Settings/Presets";
constexpr char k_presetsFile[] = "Presets.xml";
// A file of this name in the user's presets folder is preferred to the shipped presets as the
// source of a reset.
constexpr char k_factoryFile[] = "default.xml";

// A static inside a function is built on first use, so a hook can be set at any time without
// depending on the order of static initialisation. While it is empty, choosePresetsFile() shows
// the real dialogs.
PresetManager::FileChooser& fileChooser()
{
    static PresetManager::FileChooser chooser;
    return chooser;
}

QString& shippedOverride()
{
    static QString path;
    return path;
}

PresetManager::ResetQuestion& resetQuestion()
{
    static PresetManager::ResetQuestion question;
    return question;
}

// Asks the user and returns true for a click on the reset button; any other way of leaving the box
// counts as keeping the presets.
bool askResetQuestion()
{
    // Over the document tabs when the application is up, else over whatever window is active.
    QWidget* parent = QApplication::activeWindow();
    if (AppServices* app = AppServices::instance(); app && app->documentTabsWidget())
        parent = app->documentTabsWidget();
    CustomMessageBox box(parent);
    box.setTextFormat(Qt::RichText);
    box.setText(QCoreApplication::translate("PresetManager",
        "<b>Warning: This will reset your Style presets to factory defaults, which will erase any "
        "custom presets you may have created or modified.</b>"));
    box.setInformativeText(
        QCoreApplication::translate("PresetManager", "Are you sure that you want to reset your Style presets?"));
    QPushButton* reset
        = box.addButton(QCoreApplication::translate("PresetManager", "Reset to default"), QMessageBox::AcceptRole);
    reset->setObjectName(QStringLiteral("PresetResetButton"));
    reset->setFixedWidth(150);
    QPushButton* keep
        = box.addButton(QCoreApplication::translate("PresetManager", "Keep current presets"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("PresetKeepCurrentButton"));
    keep->setFixedWidth(150);
    box.setDefaultButton(reset);
    box.execCentered(true);
    return box.clickedButton() == reset;
}

// Tells whether the preset at this position is to be written. KindAll is tested by itself because
// a preset of kind 0, such as one with an unknown kind text, has no bits: 0 & 7 is 0, and a full
// save would drop it. Positions count in the whole list, not among the presets of the mask; no
// list means no restriction, while an empty list selects nothing.
bool selected(const PresetItem& preset, int position, int kindMask, const std::optional<QList<int>>& positions)
{
    const bool kindSelected = kindMask == PresetItem::KindAll || (preset.kind() & kindMask) != 0;
    return kindSelected && (!positions || positions->contains(position));
}

} // namespace

PresetManager::PresetManager() = default;

PresetManager::~PresetManager() = default;

// The path ends with a slash, since callers append a bare file name to it.
QString PresetManager::userPresetsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/')
        + QCoreApplication::applicationName() + QStringLiteral("/Presets/");
}

// Looks in order at the override, the folder of the executable and the program's data folders, and
// gives an empty text when none has the file. The override is returned without a check that it
// exists.
QString PresetManager::shippedPresetsPath()
{
    if (!shippedOverride().isEmpty())
        return shippedOverride();
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(k_presetsFile);
    if (QFileInfo(beside).isFile())
        return beside;
    // The program's data folders, found as its colour profiles are (an installed program also
    // beside itself, whatever the environment), never the user's own: that is where the copy goes.
    const QString own = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const QString& folder : programDataFolders()) {
        if (folder == own)
            continue;
        const QString candidate = folder + QLatin1Char('/') + QLatin1String(k_presetsFile);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

// Finds the picture of a built-in preset, or gives an empty text. The stored name becomes the file
// name, so "Soft" is looked up as "Preset Previews/Soft.png" in whatever language the program
// runs. A name with a slash or a leading dot is refused, as "../x" would lead out of the previews
// folder.
QString PresetManager::previewPath(const PresetItem& preset)
{
    const QString name = preset.storedName();
    if (preset.kind() != PresetItem::KindConst || name.isEmpty() || name.contains(QLatin1Char('/'))
        || name.startsWith(QLatin1Char('.')))
        return QString();
    const QString relative = QStringLiteral("Preset Previews/") + name + QStringLiteral(".png");
    QStringList folders;
    // Beside the shipped presets in use first (also the test override), then the data folders.
    const QString shipped = shippedPresetsPath();
    if (!shipped.isEmpty())
        folders << QFileInfo(shipped).absolutePath();
    folders << programDataFolders();
    for (const QString& folder : std::as_const(folders)) {
        const QString candidate = folder + QLatin1Char('/') + relative;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

// An empty path ends the override and brings the normal search back.
void PresetManager::setShippedPresetsPath(const QString& path)
{
    shippedOverride() = path;
}

void PresetManager::setResetQuestion(ResetQuestion question)
{
    resetQuestion() = std::move(question);
}

// Returns the presets file in use and prepares its place, so a call can create folders and a file.
// A configured path whose file is missing gives way to the default one, but the setting stays, and
// the configured file is used again once it exists.
QString PresetManager::presetsPath()
{
    QString path = QSettings().value(QLatin1String(k_presetsKey)).toString();
    const bool useDefault = path.isEmpty() || !QFileInfo::exists(path);
    if (useDefault)
        path = userPresetsFolder() + QLatin1String(k_presetsFile);
    // The folder first, so that a new profile gets its seed on the first call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (useDefault && !QFileInfo::exists(path)) {
        // Written as a new file of ours (its mode follows the umask), not a copy that would take
        // the shipped file's mode; a failed seed is ignored and the store starts empty.
        QFile shipped(shippedPresetsPath());
        // The name is empty when no shipped presets were found; there is then nothing to open.
        if (!shipped.fileName().isEmpty() && shipped.open(QIODevice::ReadOnly)) {
            const QByteArray content = shipped.readAll();
            if (shipped.error() == QFileDevice::NoError && !content.isEmpty())
                saveFileSafely(path, content);
        }
    }
    return path;
}

// Stores the path unchecked; presetsPath() follows it once a file exists there.
void PresetManager::setPresetsPath(const QString& path)
{
    QSettings().setValue(QLatin1String(k_presetsKey), path);
}

QString PresetManager::defaultPresetsPath() const
{
    return userPresetsFolder() + QLatin1String(k_factoryFile);
}

bool PresetManager::load(bool append)
{
    return loadFile(presetsPath(), append);
}

// Reads into a list of its own, so a failure leaves presets_ as it was, also when it was to be
// replaced. With append, the presets read go to the end and duplicates are kept; mergePresets() is
// the way to leave out twins.
bool PresetManager::loadFile(const QString& path, bool append)
{
    QList<PresetItem> read;
    if (!readFile(path, read, lastError_))
        return false;
    lastError_.clear();
    if (!append)
        presets_.clear();
    presets_.append(read);
    return true;
}

// Sets the problem text on failure. The list may then already hold the operations that came before
// the error, so a caller has to discard it.
bool PresetManager::readFile(const QString& path, QList<PresetItem>& into, QString& problem)
{
    QFile file;
    if (!openInputFile(file, path, &problem))
        return false;
    QXmlStreamReader reader(&file);
    // With namespaces off, an undeclared prefix in a tag is not an error.
    reader.setNamespaceProcessing(false);
    if (!readOperations(reader, into)) {
        // A custom error is the one raised by readOperations() for the XML version; its text is
        // complete, while a parser error needs the line number to be of use.
        if (reader.error() == QXmlStreamReader::CustomError) {
            problem = reader.errorString();
        } else {
            problem = QCoreApplication::translate("PresetManager", "not a readable XML file (%1, line %2)")
                          .arg(reader.errorString())
                          .arg(reader.lineNumber());
        }
        return false;
    }
    // Catches a device error that the XML reader did not report itself, so that a partly read file
    // does not pass for a whole one.
    if (file.error() != QFileDevice::NoError) {
        problem = file.errorString();
        return false;
    }
    return true;
}

// Tells why an existing presets file cannot be read, or gives an empty text. A missing or
// zero-length file counts as no problem because it holds nothing that could be lost; save() can
// therefore write to it.
QString PresetManager::readProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || (info.isFile() && info.size() == 0))
        return QString();
    QList<PresetItem> ignored;
    QString problem;
    return readFile(path, ignored, problem) ? QString() : problem;
}

bool PresetManager::readOperations(QXmlStreamReader& reader, QList<PresetItem>& into)
{
    // Every element child of the root is an operation, whatever the tags; "param" elements at any
    // depth below it are its parameters. The whole document must be well-formed.
    int depth = 0;
    // Holds a value between the start and the end of an operation that is accepted; while it is
    // empty, param elements are passed over.
    std::optional<PresetItem> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartDocument()) {
            // A later XML version may mean rules this reader does not know: such a file is not
            // read, so that it is never written back with parts of it missing.
            const QStringView version = reader.documentVersion();
            if (!version.isEmpty() && version != QLatin1String("1.0")) {
                reader.raiseError(QCoreApplication::translate(
                    "PresetManager", "written in XML version %1, which this program does not read")
                                      .arg(version.toString()));
                break;
            }
        } else if (reader.isStartElement()) {
            // Counted before any skip below, because the end tag of a skipped element still lowers
            // the depth. The root is at 1, an operation at 2 and its parameters at 3 or deeper.
            ++depth;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (depth == 2) {
                current.reset();
                const QString kind = attributes.value(QLatin1String("kind")).toString();
                const int typeId = PresetItem::operationTypeByName(attributes.value(QLatin1String("name")).toString());
                // Without a kind or a known type name the operation is skipped, and its parameters
                // with it, as current stays empty.
                if (kind.isEmpty() || typeId == OperationType::None)
                    continue;
                PresetItem preset(typeId);
                preset.setName(attributes.value(QLatin1String("description")).toString());
                preset.setKindText(kind);
                // Replaces the core library's version that the constructor filled in, so a preset
                // keeps the version its file gives.
                preset.setVersion(attributes.value(QLatin1String("version")).toString());
                current = preset;
            } else if (depth > 2 && current && reader.name() == QLatin1String("param")) {
                current->setParameter(attributes.value(QLatin1String("name")).toString(),
                    attributes.value(QLatin1String("value")).toString());
            }
        } else if (reader.isEndElement()) {
            // The preset is appended at its end tag, when its parameters have been collected.
            if (depth == 2 && current) {
                into.append(*current);
                current.reset();
            }
            --depth;
        }
    }
    return !reader.hasError();
}

// Gives an empty array when the presets cannot be written as XML; serialise() tells the same by an
// empty optional.
QByteArray PresetManager::toXml(int kindMask, const std::optional<QList<int>>& positions) const
{
    return serialise(kindMask, positions).value_or(QByteArray());
}

// Builds the whole document in memory, so that a failure shows before any file is opened for
// writing.
std::optional<QByteArray> PresetManager::serialise(int kindMask, const std::optional<QList<int>>& positions) const
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writeOperations(writer, kindMask, positions);
    writer.writeEndDocument();
    // The writer drops a character XML cannot hold (a control character in a name) and says so
    // only through its error flag: the file would not hold what the store holds.
    if (writer.hasError())
        return std::nullopt;
    return bytes;
}

void PresetManager::writeOperations(
    QXmlStreamWriter& writer, int kindMask, const std::optional<QList<int>>& positions) const
{
    writer.writeStartElement(QStringLiteral("operations"));
    for (int position = 0; position < presets_.size(); ++position) {
        const PresetItem& preset = presets_[position];
        if (!selected(preset, position, kindMask, positions))
            continue;
        writer.writeStartElement(QStringLiteral("operation"));
        // The stored texts, never their translations: a translated type name would not be
        // found in the table when the file is read again, and the preset would be lost.
        writer.writeAttribute(QStringLiteral("description"), preset.storedName());
        writer.writeAttribute(QStringLiteral("kind"), preset.kindText());
        writer.writeAttribute(QStringLiteral("name"), preset.storedTypeName());
        writer.writeAttribute(QStringLiteral("version"), preset.version());
        // Computed afresh from the current version and values; readOperations() does not take this
        // attribute in.
        writer.writeAttribute(QStringLiteral("data"), preset.checksum());
        for (const auto& [key, value] : preset.parameters()) {
            writer.writeStartElement(QStringLiteral("param"));
            // Latin-1 is the encoding setParameter() uses for keys, so a key read from a file goes
            // back as it was stored.
            writer.writeAttribute(QStringLiteral("name"), QString::fromLatin1(key.data(), qsizetype(key.size())));
            writer.writeAttribute(QStringLiteral("value"), QString::fromStdWString(value));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// Tests the file on disk first, because writing over one that cannot be read would destroy
// whatever it still holds. All presets are then written, whatever their kind.
bool PresetManager::save()
{
    const QString path = presetsPath();
    const QString problem = readProblem(path);
    if (!problem.isEmpty()) {
        lastError_ = QCoreApplication::translate(
            "PresetManager", "The presets file %1 cannot be read (%2). It is left as it is and nothing was saved.")
                         .arg(QDir::toNativeSeparators(path), problem);
        return false;
    }
    return saveFile(path, PresetItem::KindAll);
}

// Writes the chosen presets to any path, without the test of the existing file that save() makes.
// Both ways to fail set lastError_, and success clears it.
bool PresetManager::saveFile(const QString& path, int kindMask, const std::optional<QList<int>>& positions)
{
    const std::optional<QByteArray> bytes = serialise(kindMask, positions);
    if (!bytes) {
        lastError_ = QCoreApplication::translate("PresetManager",
            "A preset name or value holds a character that a presets file cannot hold; %1 was not written.")
                         .arg(QDir::toNativeSeparators(path));
        return false;
    }
    QString problem;
    if (!saveFileSafely(path, *bytes, &problem)) {
        lastError_ = problem;
        return false;
    }
    lastError_.clear();
    return true;
}

// The kind must be equal, not just share a bit: a preset of kind 3 is not found for KindUser. The
// result holds copies, so editing them does not change the store.
QList<PresetItem> PresetManager::presetsOfType(int typeId, int kind) const
{
    QList<PresetItem> found;
    for (const PresetItem& preset : presets_)
        if (preset.type() == typeId && preset.kind() == kind)
            found.append(preset);
    return found;
}

// With check, a preset of the same type and shown name is refused, whatever its kind. Letter case
// counts here, unlike in contains(): "soft" is accepted beside "Soft".
bool PresetManager::addPreset(const PresetItem& preset, bool check)
{
    if (check) {
        const QString name = preset.name();
        for (const PresetItem& held : presets_)
            if (held.type() == preset.type() && held.name() == name)
                return false;
    }
    presets_.append(preset);
    return true;
}

bool PresetManager::contains(const QString& name, int typeId) const
{
    for (const PresetItem& held : presets_)
        if (held.type() == typeId && held.name().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Numbers start at 0: if "Soft" is held, "Soft 0" is tried, then "Soft 1". The list is finite, so
// a free name is found in the end.
QString PresetManager::uniqueName(const QString& name, int typeId) const
{
    if (!contains(name, typeId))
        return name;
    for (qint64 n = 0;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(name).arg(n);
        if (!contains(candidate, typeId))
            return candidate;
    }
}

// Gives a copy of the first match. When there is none, the result has the type None, which is what
// a caller has to test.
PresetItem PresetManager::findPreset(const QString& name, int typeId) const
{
    for (const PresetItem& held : presets_)
        if (held.type() == typeId && held.name().compare(name, Qt::CaseInsensitive) == 0)
            return held;
    return PresetItem(OperationType::None);
}

// Removes the first preset of that type and shown name, whatever its kind. Where twins of one name
// exist, indexOf() with removePresetAt() picks the exact record.
bool PresetManager::removePreset(const PresetItem& preset)
{
    const QString name = preset.name();
    for (qsizetype i = 0; i < presets_.size(); ++i) {
        if (presets_[i].type() == preset.type() && presets_[i].name() == name) {
            presets_.removeAt(i);
            return true;
        }
    }
    return false;
}

bool PresetManager::removePresetAt(int position)
{
    if (position < 0 || position >= presets_.size())
        return false;
    // Later presets move down by one, so positions a caller has kept beyond this one are out of
    // date.
    presets_.removeAt(position);
    return true;
}

bool PresetManager::updatePresetAt(int position, const PresetItem& preset)
{
    if (position < 0 || position >= presets_.size())
        return false;
    presets_[position] = preset;
    return true;
}

// The hint settles which record is meant when several are equal: if the one at the hint matches,
// its position is returned, else the first equal one, or -1.
int PresetManager::indexOf(const PresetItem& preset, int hint) const
{
    if (hint >= 0 && hint < presets_.size() && presets_[hint] == preset)
        return hint;
    return int(presets_.indexOf(preset));
}

// Type and shown name are the key, so a preset that was renamed does not find its old record here;
// updatePresetAt() replaces it by position.
bool PresetManager::updatePreset(const PresetItem& preset)
{
    const QString name = preset.name();
    const QString typeName = preset.typeName();
    for (PresetItem& held : presets_) {
        if (held.type() == preset.type() && held.typeName() == typeName && held.name() == name) {
            held = preset;
            return true;
        }
    }
    return false;
}

void PresetManager::replacePresets(const QList<PresetItem>& presets)
{
    // Each given preset takes the place of its own record, moved to the end; only when the list
    // holds no record equal to it does it take the place of the first of its type and name. So a
    // twin of the same name (a built-in and a user preset) is never removed in the other's place,
    // nor refused on the way back.
    QList<PresetItem> moved;
    // With A, B, C held and A, C given, both are taken out in turn and the list ends as B, A, C.
    for (const PresetItem& preset : presets) {
        int position = indexOf(preset);
        if (position < 0) {
            const QString name = preset.name();
            for (qsizetype i = 0; i < presets_.size() && position < 0; ++i)
                if (presets_[i].type() == preset.type() && presets_[i].name() == name)
                    position = int(i);
        }
        if (position >= 0) {
            presets_.removeAt(position);
            moved.append(preset);
            continue;
        }
        // The preset has no record left in the list. It is added unless an earlier one of this
        // call has its type and name; so of two changed versions of one held preset, the first is
        // kept.
        bool taken = false;
        for (const PresetItem& held : std::as_const(moved))
            taken = taken || (held.type() == preset.type() && held.name() == preset.name());
        if (!taken)
            moved.append(preset);
    }
    presets_.append(moved);
    // The result of the save is not passed on; a failure shows in lastError_, and the list in
    // memory stays changed.
    if (!moved.isEmpty())
        save();
}

// Adds the imported presets that have no twin of the same kind, type name and shown name; a held
// preset wins over its twin. The kind is part of the test, so a user preset can come in beside a
// built-in one of the same name. Imported presets are compared with the held ones, not with one
// another.
void PresetManager::mergePresets(const QList<PresetItem>& imported)
{
    QList<PresetItem> toAdd;
    for (const PresetItem& candidate : imported) {
        bool twin = false;
        for (const PresetItem& held : presets_) {
            if (held.kind() == candidate.kind() && held.typeName() == candidate.typeName()
                && held.name() == candidate.name()) {
                twin = true;
                break;
            }
        }
        if (!twin)
            toAdd.append(candidate);
    }
    presets_.append(toAdd);
}

void PresetManager::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

// Returns false on cancel and then leaves the path as it was, if the dialogs are used. They start
// in the folder of the presets in use, which presetsPath() tries to create first.
bool PresetManager::choosePresetsFile(bool import, QString& path)
{
    if (fileChooser())
        return fileChooser()(import, path);
    const QString folder = QFileInfo(presetsPath()).absolutePath();
    const QString filter = QObject::tr("Preset files (*.xml);;All Files (*)");
    const QString chosen = import
        ? QFileDialog::getOpenFileName(nullptr, QObject::tr("Open presets file"), folder, filter)
        : QFileDialog::getSaveFileName(nullptr, QObject::tr("Save presets file"), folder, filter);
    if (chosen.isEmpty())
        return false;
    path = chosen;
    return true;
}

QString PresetManager::factoryPresetsPath() const
{
    const QString own = defaultPresetsPath();
    if (QFileInfo(own).isFile())
        return own;
    const QString shipped = shippedPresetsPath();
    return QFileInfo(shipped).isFile() ? shipped : QString();
}

// Replaces the user's presets file by the factory presets, after asking. The source is checked
// first, then an unreadable user file is moved aside, and the new file is written last, so an
// early failure leaves the user's file in place. The list in memory is not changed here; load()
// brings in the new content.
bool PresetManager::resetToDefault()
{
    // Cleared before the question, so that a path found here afterwards belongs to this call, even
    // if the user declines.
    keptAside_.clear();
    const bool goOn = resetQuestion() ? resetQuestion()() : askResetQuestion();
    if (!goOn)
        return false;
    // The factory presets are read whole, and must read as presets, before the user's file is
    // touched.
    const QString factoryPath = factoryPresetsPath();
    if (factoryPath.isEmpty()) {
        lastError_ = QCoreApplication::translate("PresetManager", "No factory presets were found.");
        return false;
    }
    QFile factory(factoryPath);
    if (!factory.open(QIODevice::ReadOnly)) {
        lastError_ = factory.errorString();
        return false;
    }
    // The raw bytes are what gets written later, so the user's file becomes an exact copy; the
    // parsing further down merely proves that they read as presets.
    const QByteArray content = factory.readAll();
    if (content.isEmpty() || factory.error() != QFileDevice::NoError) {
        lastError_ = QCoreApplication::translate("PresetManager", "The factory presets file %1 is empty or unreadable.")
                         .arg(QDir::toNativeSeparators(factoryPath));
        return false;
    }
    QList<PresetItem> parsed;
    QString problem;
    if (!readFile(factoryPath, parsed, problem)) {
        lastError_ = QCoreApplication::translate("PresetManager", "The factory presets file %1 cannot be read (%2).")
                         .arg(QDir::toNativeSeparators(factoryPath), problem);
        return false;
    }
    const QString path = presetsPath();
    // A presets file that cannot be read may still hold presets that some other program or a
    // repair could bring back: it is kept beside, never overwritten.
    if (!readProblem(path).isEmpty()) {
        QString aside;
        // Tries "Presets.xml.unreadable-1", then -2, up to -999, until a free name can be taken.
        // QFile::rename() does not overwrite, so files kept earlier survive.
        for (int n = 1; n < 1000 && aside.isEmpty(); ++n) {
            const QString candidate = path + QStringLiteral(".unreadable-%1").arg(n);
            if (!QFileInfo::exists(candidate) && QFile::rename(path, candidate))
                aside = candidate;
        }
        if (aside.isEmpty()) {
            lastError_ = QCoreApplication::translate(
                "PresetManager", "The presets file %1 cannot be read and could not be kept aside; it was not replaced.")
                             .arg(QDir::toNativeSeparators(path));
            return false;
        }
        keptAside_ = aside;
    }
    if (!saveFileSafely(path, content, &problem)) {
        lastError_ = problem;
        return false;
    }
    lastError_.clear();
    emit updatePresetFilmstrip();
    return true;
}

// Lets a caller announce its changes to the list, since the editing methods above emit nothing
// themselves.
void PresetManager::notifyPresetsChanged()
{
    emit updatePresetFilmstrip();
}
