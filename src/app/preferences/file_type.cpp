/*
 * Maps the core's input formats to the file types the GUI offers, and answers lookups and dialog
 * filters from them. A FileTypeList runs FileType::init() over the ids from coreInputFormatIds()
 * and keeps the records that pass, so an entry needs both a core format and a row in the table
 * here. Lookups by key, extension or file content all end in fileType(), which throws when nothing
 * matches; several callers turn that into 0 or false. The extended-formats switch is read while
 * records are built, so an existing list does not follow a later change.
 */
#include "preferences/file_type.h"

#include "base/input_file.h"
#include "base/nvt_core_lib.h"
#include "io/driver_interfaces.h"
#include "io/front_end.h"
#include "preferences/io_device_device.h"
#include "preferences/settings_manager.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <istream>
#include <stdexcept>

namespace {

// One table row. The mask is a sum of FileType capability bits: 0x1E is 2+4+8+16, so TIFF can do
// everything, while 0x0A is 2+8, so RAW can be opened and merged but not saved. Extensions are
// parted by single blanks, which init() relies on when it splits them.
struct TypeRow {
    const char* coreId;
    int typeId;
    int mask;
    bool extendedOnly;
    const char* formatKey;
    const char* extensions;
};

// The rows in the order a core format id is matched against them.
constexpr TypeRow k_rows[] = {
    { "jpeg", FileType::kJpeg, 0x0E, false, "jpeg", "jpg jpeg" },
    { "tiff", FileType::kTiff, 0x1E, false, "tiff", "tif tiff" },
    { "pic", FileType::kHdr, 0x16, true, "hdr", "hdr pic" },
    { "qoz", FileType::kQoz, 0x16, false, "qoz", "qoz" },
    { "exr", FileType::kExr, 0x16, true, "exr", "exr" },
    { "raw", FileType::kRaw, 0x0A, false, "raw",
        "3fr arw crw cr2 dcr dng kdc k25 mef mrw nef nrw raw raf rw2 orf pef pnx sfr sr2 srw" },
};

// A list of the types to save in names what is written: 8 or 16 bits in a TIFF file, whatever
// depth the extended formats let the program read.
QString displayNameOf(int typeId, bool forSaving)
{
    switch (typeId) {
    case FileType::kJpeg:
        return QStringLiteral("JPEG");
    case FileType::kTiff:
        return SettingsManager::isExtendedFormats() && !forSaving ? QStringLiteral("TIFF 8/16/32 bpc")
                                                                  : QStringLiteral("TIFF 8/16 bpc");
    case FileType::kHdr:
        return QStringLiteral("HDR/PIC");
    case FileType::kQoz:
        return QStringLiteral("QOZ");
    case FileType::kExr:
        return QStringLiteral("OpenEXR");
    case FileType::kRaw:
        return QStringLiteral("RAW");
    default:
        return QString();
    }
}

// "*.a *.b " : each pattern followed by one blank.
QString patternsOf(const FileType& type)
{
    QString patterns;
    for (const QString& extension : type.extensions)
        patterns += QStringLiteral("*.") + extension + QLatin1Char(' ');
    return patterns;
}

} // namespace

bool FileType::init(int wantedId, int requiredMask, const QString& coreFormatId, FileType& record)
{
    // Set before any match, so the flag alone does not prove success; go by the return value. A
    // refusal on capability also leaves typeId and capabilityMask filled in.
    record.valid = true;
    const TypeRow* found = nullptr;
    for (const TypeRow& row : k_rows) {
        if (wantedId != 0 && wantedId != row.typeId)
            continue;
        if (row.extendedOnly && !SettingsManager::isExtendedFormats())
            continue;
        if (coreFormatId == QLatin1String(row.coreId)) {
            found = &row;
            break;
        }
    }
    if (!found)
        return false;
    record.typeId = found->typeId;
    record.capabilityMask = found->mask;
    // A mask of 1 needs its own test because no row carries that bit. Otherwise one shared bit is
    // enough: RAW (0x0A) against kSave (4) gives 0 and is refused.
    if (requiredMask != 1 && (requiredMask & found->mask) == 0)
        return false;
    // Only a required mask of exactly kSave selects the saving name; a combined mask gets the
    // reading one.
    record.displayName = displayNameOf(found->typeId, requiredMask == FileType::kSave);
    record.formatKey = QLatin1String(found->formatKey);
    // Extensions are appended, so the caller must pass a fresh record or old ones would remain in
    // it.
    record.extensions += QString::fromLatin1(found->extensions).split(QLatin1Char(' '));
    return true;
}

QStringList coreInputFormatIds()
{
    // The facade starts the core on first use; the description is built afresh per call, so
    // lists built on several threads share nothing.
    NVTCoreLib::instance();
    qel::_config_node description("input", "input call");
    qel::io::describe_input(description);
    QStringList ids;
    for (const auto& [name, subnode] : description.subnodes())
        ids += QString::fromStdString(name);
    return ids;
}

FileTypeList::FileTypeList(int requiredMask, int wantedId)
    : requiredMask_(requiredMask)
{
    for (const QString& id : coreInputFormatIds()) {
        FileType record;
        if (FileType::init(wantedId, requiredMask, id, record))
            types_.push_back(record);
    }
}

FileType FileTypeList::fileType(const QString& text) const
{
    const QString wanted = text.toLower();
    for (const FileType& type : types_) {
        // In each record the format key is tried before the extensions, and the first record in
        // list order wins. "JPG" is lowered to "jpg", misses the key "jpeg" and matches that
        // record's first extension. The text must come without a dot.
        if (type.formatKey == wanted)
            return type;
        for (const QString& extension : type.extensions)
            if (extension.toLower() == wanted)
                return type;
    }
    throw std::runtime_error("Unsupported file type");
}

int FileTypeList::typeIdOf(const QString& text) const
{
    try {
        return fileType(text).typeId;
    } catch (const std::exception&) {
        return 0;
    }
}

QString FileTypeList::formatKey(const QString& text) const
{
    return fileType(text).formatKey;
}

void FileTypeList::formatKeyOf(const QString& text, QString& key) const
{
    key = formatKey(text);
}

std::vector<FileType> FileTypeList::typesWithCapability(int mask) const
{
    std::vector<FileType> result;
    // Stricter than init(), which accepts any shared bit. For mask 6 (open and save) RAW passes
    // init() because 0x0A & 6 is 2, but is left out here because 2 is not 6. Mask 1 has no special
    // meaning here and yields nothing.
    for (const FileType& type : types_)
        if ((type.capabilityMask & mask) == mask)
            result.push_back(type);
    return result;
}

QString FileTypeList::buildDialogFilter(int mask, bool withAllEntries) const
{
    const QString typeWord = (mask == FileType::kOpen || mask == FileType::kSave || mask == FileType::kMergeSource)
        ? QCoreApplication::translate("QObject", "images")
        : QString();
    QString filter;
    QString allPatterns;
    for (const FileType& type : typesWithCapability(mask)) {
        if (!type.valid)
            continue;
        const QString patterns = patternsOf(type);
        allPatterns += patterns;
        // Each entry ends in ";;", for example "QOZ images (*.qoz);;". The separator after the
        // last type stays unless the "All files" entry follows.
        filter += QStringLiteral("%1 %2 (%3);;").arg(type.displayName, typeWord, patterns.trimmed());
    }
    // The summary entry goes in front only after the loop, because it needs the patterns of every
    // listed type. patternsOf() ends each pattern with a blank, so the joined groups stay apart
    // and only the last blank is trimmed.
    if (mask == FileType::kOpen && withAllEntries) {
        filter.prepend(QStringLiteral("%1 (%2);;")
                           .arg(QCoreApplication::translate("QObject", "All supported images"), allPatterns.trimmed()));
        filter += QStringLiteral("%1 (*)").arg(QCoreApplication::translate("QObject", "All files"));
    }
    return filter;
}

QString FileTypeList::dialogFilter(bool withAllEntries) const
{
    return buildDialogFilter(requiredMask_, withAllEntries);
}

QString FileTypeList::filterForType(int typeId) const
{
    if (typeId == FileType::kAllSupported)
        return QString();
    // A new list is built instead of using types_, so the entry follows the current
    // extended-formats switch and is not limited by the wantedId this list was built with.
    const FileTypeList fresh(requiredMask_, 0);
    for (const FileType& type : fresh.types()) {
        if (type.typeId != typeId)
            continue;
        return QStringLiteral("%1 %2 (%3)")
            .arg(type.displayName, QCoreApplication::translate("QObject", "images"), patternsOf(type).trimmed());
    }
    return QString();
}

int FileTypeList::typeIdByContent(const QString& path) const
{
    try {
        // A named pipe or a device is no image, and is never waited on.
        QFile file;
        if (!openInputFile(file, path))
            return 0;
        // The buffer keeps a plain pointer to the file and the stream one to the buffer. This
        // order of declaration destroys them in reverse, so neither outlives what it reads from.
        IoDeviceInputBuffer buffer(&file);
        std::istream in(&buffer);
        // Chosen as the file is opened: by its content, except that a TIFF named ".qoz" is the Qoz
        // reader's alone (a camera RAW file named so is no RAW here, and asks no white balance).
        qel::_config_params params;
        params.set_wstring("file", path.toStdWString());
        const std::string format = qel::io::open_input(params, in)->format_name();
        // A format that is not among this list's types makes fileType() throw, which the handler
        // below turns into 0.
        return fileType(QString::fromStdString(format)).typeId;
    } catch (const std::exception&) {
        return 0;
    }
}

bool FileTypeList::openableTypeById(int typeId, FileType& record)
{
    // init() takes 0 as "any type", so without this test the first openable type would be
    // returned.
    if (typeId == 0)
        return false;
    for (const QString& id : coreInputFormatIds()) {
        // Filled apart from the caller's record, which therefore stays untouched when no id fits.
        FileType candidate;
        if (FileType::init(typeId, FileType::kOpen, id, candidate) && candidate.typeId == typeId) {
            record = candidate;
            return true;
        }
    }
    return false;
}

int FileTypeList::openableTypeId(const QString& text)
{
    return FileTypeList(FileType::kOpen, 0).typeIdOf(text);
}

QStringList FileTypeList::nameFiltersForType(int typeId)
{
    QStringList filters;
    const FileTypeList list(FileType::kOpen, 0);
    for (const FileType& type : list.types())
        if (type.typeId == typeId)
            for (const QString& extension : type.extensions)
                filters += QStringLiteral("*.") + extension;
    return filters;
}

// The facade answers through the file-type table, which lives on this floor.
bool NVTCoreLib::isSupportedInputFile(const QString& path)
{
    try {
        // Judged by name alone; the file is not opened. Only the part after the last dot counts:
        // "scan.old.TIF" gives "TIF", which resolves to "tiff". An unknown suffix throws and ends
        // as false.
        const QString suffix = QFileInfo(path).suffix();
        if (suffix.isEmpty())
            return false;
        QString key;
        FileTypeList(1, 0).formatKeyOf(suffix, key);
        return !key.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}
