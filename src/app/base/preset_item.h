#pragma once
// A preset: a named set of operation parameters for one operation type.

#include "runtime/config_params.h"

#include <QMap>
#include <QMetaType>
#include <QString>

/// The operation types by which presets are typed. The ids 8, 12, 16, 20 and 21 are unused.
namespace OperationType {
enum eOperationType {
    None = 0,
    Crop = 1,
    RotateCW = 2,
    RotateCCW = 3,
    Resize = 4,
    FastResize = 5,
    BrightnessContrast = 6,
    Tint = 7,
    NoiseElimination = 9,
    Shadow = 10,
    Highlight = 11,
    Sharpness = 13,
    Sharpness2 = 14,
    LocalContrast = 15,
    AutoEnhancement = 17,
    DynamicRangeFit = 18,
    UnsharpMask = 19,
    FreeRotate = 22,
    Recipe = 23,
    ShadowHighlight = 24,
    VeilingGlare = 25,
    MergeToHDR = 26,
    WhiteBalance = 27,
    WhiteBalanceManual = 28,
    ColorTuning = 29,
    DynamicRangeMappingFast = 30,
    DynamicRangeMappingOptimal = 31,
    DynamicRangeMappingQuality = 32,
    DynamicRangeMappingHighlightsPriority = 33,
    Saturation = 34,
    Whiteness = 35,
    DynamicRangeMapping = 36,
    GlobalPreset = 37,
};
} // namespace OperationType

/// A plain value: stores and signals hand out copies. Registered as the meta type "PresetItem".
class PresetItem {
public:
    /// Kind bits.
    enum Kind { KindNone = 0, KindUser = 1, KindRecent = 2, KindConst = 4, KindAll = 7 };

    /// A preset of type "None".
    PresetItem();
    /// A preset of the given type id with the type's table name (empty for an id the table lacks),
    /// the core library's version, an empty name, kind 0 and no parameters.
    explicit PresetItem(int typeId);
    PresetItem(const PresetItem& other) = default;
    PresetItem& operator=(const PresetItem& other) = default;
    virtual ~PresetItem();

    int type() const { return typeId_; }
    /// Stores the id and replaces the type name by the table's name for it.
    void setType(int typeId);
    /// The type name, through the translation catalogue.
    QString typeName() const;
    /// The type name as the table writes it, untranslated (what the presets file holds).
    QString storedTypeName() const { return typeName_; }

    QString version() const { return version_; }
    void setVersion(const QString& version) { version_ = version; }

    /// The name, through the translation catalogue; without a translation the stored text itself,
    /// every character kept.
    QString name() const;
    /// The name as stored, untranslated (what the presets file holds).
    QString storedName() const { return name_; }
    void setName(const QString& name) { name_ = name; }

    int kind() const { return kind_; }
    /// Stores the kind bits; a kind text kept from a file is dropped.
    void setKind(int kind);
    /// The kind text written to the presets file: the text of the kind, or, for a kind read from
    /// a file under a text this program does not know, that text unchanged.
    QString kindText() const;
    /// Sets the kind from a file's text: a known text gives its kind; any other non-empty text
    /// gives kind 0 and is kept, so that writing the preset back preserves it.
    void setKindText(const QString& text);

    /// Inserts or overwrites one parameter (the key as Latin-1, '?' for other characters).
    void setParameter(const QString& key, const QString& value);
    /// Stores every entry of the given set; entries the set lacks stay.
    void setParameters(const qel::_config_params& parameters);
    qel::_config_params parameters() const { return parameters_; }

    /// The checksum written beside the preset: CRC-32 of the version followed by every parameter
    /// value in key order, as Latin-1 bytes, in lower-case hex without leading zeros.
    QString checksum() const;

    /// Version, name, kind (with a kept kind text), type id, type name and parameters all equal;
    /// texts compared as stored.
    bool operator==(const PresetItem& other) const;
    bool operator!=(const PresetItem& other) const { return !(*this == other); }

    /// "user", "recent", "const" for 1, 2, 4; the empty text for any other value.
    static QString kindToString(int kind);
    /// 1, 2, 4 for exactly "user", "recent", "const"; 0 for any other text.
    static int kindFromString(const QString& text);
    /// The table name of a type id; empty for an id the table lacks.
    static QString operationTypeName(int typeId);
    /// The table, ascending by id.
    static QMap<int, QString> operationTypeNames();
    /// The first id, by ascending id, whose name equals the text ignoring letter case; 0 when none.
    static int operationTypeByName(const QString& name);
    /// The translation of a text in the context "PresetItem".
    static QString translate(const QString& text);

private:
    int typeId_ = 0;
    QString typeName_;
    QString version_;
    QString name_;
    int kind_ = 0;
    QString unknownKindText_;
    qel::_config_params parameters_;
};

Q_DECLARE_METATYPE(PresetItem)

/// The CRC-32 of zlib (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF).
quint32 presetCrc32(const QByteArray& bytes);
