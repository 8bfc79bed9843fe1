#pragma once
// The table of image file types the GUI offers: names, extensions, what each may be used for,
// the texts of file-dialog filters and detection of a file's type from its content.

#include <QString>
#include <QStringList>

#include <vector>

/// One supported file type.
class FileType {
public:
    virtual ~FileType() = default;

    /// Type identifiers (10 stands for "all supported types" and no record carries it).
    enum : int { kNone = 0, kJpeg = 2, kTiff = 3, kHdr = 6, kQoz = 7, kExr = 8, kRaw = 9, kAllSupported = 10 };
    /// Capability bits; as a required mask 1 means "no restriction".
    enum : int { kAny = 1, kOpen = 2, kSave = 4, kMergeSource = 8, kHighDepth = 16 };

    int typeId = 0;
    int capabilityMask = 1;
    QString displayName;
    QString formatKey; ///< lower case
    QStringList extensions; ///< lower case, without the dot, in table order
    bool valid = false;

    /// Fills `record` for one core input-format id ("jpeg", "tiff", "pic", "qoz", "exr",
    /// "raw"); true when the id yields a record of `wantedId` (0: any) sharing a bit with
    /// `requiredMask` (1: any). "pic" and "exr" exist only with the extended formats on.
    static bool init(int wantedId, int requiredMask, const QString& coreFormatId, FileType& record);
};

/// An ordered list of the supported types with a required capability, in the order of the
/// core's input-format ids. Built per use; reflects the extended-formats switch at building.
class FileTypeList {
public:
    /// Types carrying any bit of `requiredMask` (1: every type), of `wantedId` (0: any type).
    /// Starts the core library through the facade when it is not running yet.
    FileTypeList(int requiredMask, int wantedId);

    const std::vector<FileType>& types() const { return types_; }
    int requiredMask() const { return requiredMask_; }

    /// The record whose format key or one of whose extensions equals `text`, ignoring case.
    /// Throws std::runtime_error "Unsupported file type" when none does.
    FileType fileType(const QString& text) const;
    /// The type id fileType() finds; 0 when none.
    int typeIdOf(const QString& text) const;
    /// The format key fileType() finds; its exception passes on.
    QString formatKey(const QString& text) const;
    /// As formatKey(), into `key`.
    void formatKeyOf(const QString& text, QString& key) const;
    /// The records carrying every bit of `mask`, in list order.
    std::vector<FileType> typesWithCapability(int mask) const;
    /// The filter text of a Qt file dialog for the types with `mask`; with `withAllEntries`
    /// and mask 2 it starts with all supported images and ends with all files.
    QString buildDialogFilter(int mask, bool withAllEntries) const;
    /// buildDialogFilter() with the list's own mask.
    QString dialogFilter(bool withAllEntries) const;
    /// The filter entry of one type; empty for 10 and for a type the list's mask excludes.
    QString filterForType(int typeId) const;
    /// The type of the file by the reader that opens it: its content decides, except that a TIFF
    /// named ".qoz" is read by the Qoz reader alone (as the file is opened); 0 when that reader
    /// is of no type of this list or refuses the file, or the file cannot be read.
    int typeIdByContent(const QString& path) const;

    /// The openable record of a type id; false (record untouched) when there is none.
    static bool openableTypeById(int typeId, FileType& record);
    /// typeIdOf() over a list of openable types.
    static int openableTypeId(const QString& text);
    /// "*.<extension>" for each extension of an openable type; empty for 0 and 10.
    static QStringList nameFiltersForType(int typeId);

private:
    std::vector<FileType> types_;
    int requiredMask_;
};

/// The core's input-format ids in the order its input description lists them.
QStringList coreInputFormatIds();
