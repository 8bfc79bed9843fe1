/*
 * Gives a preset its type names, kind texts, parameters and checksum in the forms a presets file
 * holds. Type names come from one constant table, searched by id or by name, and are stored
 * untranslated beside the id; typeName() and name() translate on the way out. The kind is a number
 * with a spare text for kinds the table of texts lacks. Parameters pass a filter for pointer keys
 * on the way in, and checksum() runs the version and the parameter values through the CRC below.
 */
#include "base/preset_item.h"

#include "runtime/pointer_keys.h"
#include "runtime/process_values.h"

#include <QCoreApplication>

#include <array>
#include <string>
#include <utility>

namespace {

struct TypeEntry {
    int id;
    const char* name;
};

// The type names are those written to presets files; "Sharpness" is shared by two ids.
constexpr std::array<TypeEntry, 33> k_types { {
    { 0, "None" },
    { 1, "Crop" },
    { 2, "Rotate CW" },
    { 3, "Rotate CCW" },
    { 4, "Resize" },
    { 5, "Fast Resize" },
    { 6, "Brightness/Contrast" },
    { 7, "Tint" },
    { 9, "Noise Elimination" },
    { 10, "Shadow" },
    { 11, "Highlight" },
    { 13, "Sharpness" },
    { 14, "Sharpness" },
    { 15, "Local Contrast" },
    { 17, "Auto-enchancement" },
    { 18, "Dynamic Range Fit" },
    { 19, "Unsharp Mask" },
    { 22, "Free Rotate" },
    { 23, "Recipe" },
    { 24, "Shadow/Highlight" },
    { 25, "Veiling Glare" },
    { 26, "Merge to HDR" },
    { 27, "White Balance" },
    { 28, "White Balance Manual" },
    { 29, "Color Tuning" },
    { 30, "Dynamic Range Mapping Fast" },
    { 31, "Dynamic Range Mapping Optimal" },
    { 32, "Dynamic Range Mapping Quality" },
    { 33, "Dynamic Range Mapping Highlights Priority" },
    { 34, "Saturation" },
    { 35, "Whiteness" },
    { 36, "Dynamic Range Mapping" },
    { 37, "Global Preset" },
} };

// Fills the table at compile time: an entry is its index after eight shifts, with the polynomial
// XORed in when a 1 bit falls out. For 128, seven plain shifts leave 1 and the eighth gives
// 0xEDB88320.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table {};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> k_crcTable = makeCrcTable();

QString fromWide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

} // namespace

quint32 presetCrc32(const QByteArray& bytes)
{
    // With no bytes the loop is skipped and the two XORs cancel, so empty input gives 0.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = k_crcTable[(crc ^ static_cast<unsigned char>(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

PresetItem::PresetItem()
    : PresetItem(OperationType::None)
{
}

PresetItem::PresetItem(int typeId)
    : typeId_(typeId)
    , typeName_(operationTypeName(typeId))
    , version_(QString::fromStdString(qel::get_version()))
{
    // Repeating the registration for the same name is harmless, so it can stand in the constructor
    // that the default constructor also runs.
    qRegisterMetaType<PresetItem>("PresetItem");
}

PresetItem::~PresetItem() = default;

void PresetItem::setType(int typeId)
{
    typeId_ = typeId;
    typeName_ = operationTypeName(typeId);
}

QString PresetItem::typeName() const
{
    return translate(typeName_);
}

QString PresetItem::name() const
{
    return translate(name_);
}

// The kept text has to go: kindText() falls back to it for a kind without a text, so
// setKind(KindNone) would otherwise still write the old file's word.
void PresetItem::setKind(int kind)
{
    kind_ = kind;
    unknownKindText_.clear();
}

QString PresetItem::kindText() const
{
    const QString known = kindToString(kind_);
    return known.isEmpty() ? unknownKindText_ : known;
}

// "recent" gives kind 2 and no kept text; "shared" gives kind 0 and keeps "shared", which
// kindText() then returns.
void PresetItem::setKindText(const QString& text)
{
    kind_ = kindFromString(text);
    unknownKindText_ = kind_ == KindNone ? text : QString();
}

void PresetItem::setParameter(const QString& key, const QString& value)
{
    // Presets are written to files and read back: a pointer key (an object address) is never stored,
    // so one read from a file never reaches a transformation.
    std::string name = key.toLatin1().toStdString();
    if (!qel::is_pointer_key(name))
        parameters_[std::move(name)] = value.toStdWString();
}

void PresetItem::setParameters(const qel::_config_params& parameters)
{
    // Every entry but the pointer keys, as above.
    for (const auto& [key, value] : parameters)
        if (!qel::is_pointer_key(key))
            parameters_[key] = value;
}

// The values are joined without their keys or a separator: version "1.0" with the values "5" and
// "10" is hashed as "1.0510". The preset's name, kind and type do not enter, so changing them
// leaves the checksum as it was.
QString PresetItem::checksum() const
{
    QString text = version_;
    for (const auto& entry : parameters_)
        text += fromWide(entry.second);
    // One byte per UTF-16 unit; toLatin1() writes '?' for every unit outside Latin-1.
    return QString::number(presetCrc32(text.toLatin1()), 16);
}

bool PresetItem::operator==(const PresetItem& other) const
{
    return version_ == other.version_ && name_ == other.name_ && kind_ == other.kind_
        && unknownKindText_ == other.unknownKindText_ && typeId_ == other.typeId_ && typeName_ == other.typeName_
        && parameters_ == other.parameters_;
}

QString PresetItem::kindToString(int kind)
{
    switch (kind) {
    case KindUser:
        return QStringLiteral("user");
    case KindRecent:
        return QStringLiteral("recent");
    case KindConst:
        return QStringLiteral("const");
    // Combined bits land here too: 3 (user and recent) has no text of its own.
    default:
        return QString();
    }
}

// Letter case counts here, unlike in operationTypeByName(): "User" gives KindNone.
int PresetItem::kindFromString(const QString& text)
{
    if (text == QLatin1String("user"))
        return KindUser;
    if (text == QLatin1String("recent"))
        return KindRecent;
    if (text == QLatin1String("const"))
        return KindConst;
    return KindNone;
}

QString PresetItem::operationTypeName(int typeId)
{
    for (const TypeEntry& entry : k_types)
        if (entry.id == typeId)
            return QString::fromLatin1(entry.name);
    return QString();
}

QMap<int, QString> PresetItem::operationTypeNames()
{
    QMap<int, QString> names;
    for (const TypeEntry& entry : k_types)
        names.insert(entry.id, QString::fromLatin1(entry.name));
    return names;
}

// The scan stops at the first match, so "sharpness" gives 13, which stands before 14. The result 0
// means either the name "None" or no match, and a caller cannot tell them apart.
int PresetItem::operationTypeByName(const QString& name)
{
    for (const TypeEntry& entry : k_types)
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.id;
    return OperationType::None;
}

QString PresetItem::translate(const QString& text)
{
    // The key is the UTF-8 text, so a name in any script comes back whole when the catalogue
    // has no translation for it.
    const QByteArray key = text.toUtf8();
    return QCoreApplication::translate("PresetItem", key.constData());
}
