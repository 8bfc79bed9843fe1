#pragma once
// Canon CIFF heaps and the shooting data of CRW files.
//
// A CIFF file is a 26-byte (or longer) header followed by one root heap. A heap of n
// bytes ends with the 32-bit offset T of its entry table; at T a 16-bit count is followed
// by 10-byte entries: a 16-bit tag word and either 8 data bytes held in the entry itself
// or a 32-bit size and a 32-bit offset of data in the heap. Offsets in a heap are
// relative to the heap's first byte; all integers are in the byte order named by the
// file's first two bytes ("II" little-endian, "MM" big-endian).
//
// Tag word: bits 15-14 storage (00 data in the heap, 01 data in the entry, 1x skipped),
// bits 13-11 data type, bits 10-0 identifier. An entry is identified by its 14-bit key
// (type and identifier). Sub-heaps (types 0x2800 and 0x3000) nest; each must be strictly
// smaller than the heap holding it and nesting stops at k_max_heap_depth, so a damaged
// file can never recurse without end.
//
// Errors: _nvterror_runtime with texts of the domain "qel_io" ("Corrupted CIFF file
// (...)", "File is too short to be a CIFF image"), or the reader's "I/O error, can't read
// data". A file is parsed whole or not at all.

#include "io/byteorder.h"
#include "runtime/meta/meta_tag.h"

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel::io::ciff {

/// Deepest nesting of sub-heaps below the root heap that a file may have.
inline constexpr int k_max_heap_depth = 16;

/// Data types of the tag word (bits 13-11), as found in _tagbase::type().
inline constexpr std::uint16_t k_type_byte = 0x0000;
inline constexpr std::uint16_t k_type_ascii = 0x0800;
inline constexpr std::uint16_t k_type_word = 0x1000;
inline constexpr std::uint16_t k_type_dword = 0x1800;
inline constexpr std::uint16_t k_type_undefined = 0x2000;
inline constexpr std::uint16_t k_type_heap1 = 0x2800;
inline constexpr std::uint16_t k_type_heap2 = 0x3000;
inline constexpr std::uint16_t k_type_undefined2 = 0x3800;

struct _parse_state;

/// One heap entry: its key, data type, the absolute stream position of its data and the
/// data length in bytes. Entries of types with no class of their own keep only these.
class _tagbase {
public:
    _tagbase(std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    virtual ~_tagbase();

    _tagbase(const _tagbase&) = delete;
    _tagbase& operator=(const _tagbase&) = delete;

    /// The 14-bit key (type bits and identifier).
    std::uint16_t key() const { return key_; }
    /// key & 0x3800.
    std::uint16_t type() const { return static_cast<std::uint16_t>(key_ & 0x3800); }
    /// Absolute stream position of the data.
    std::uint32_t offset() const { return offset_; }
    /// Data length in bytes.
    std::uint32_t length() const { return length_; }

private:
    std::uint16_t key_;
    std::uint32_t offset_;
    std::uint32_t length_;
};

/// Data of type 0x0000: the bytes as they are.
class _tag_byte : public _tagbase {
public:
    /// Reads `length` bytes at the reader's position.
    _tag_byte(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

/// Data of type 0x0800: text up to the first zero byte (or the whole data).
class _tag_ascii : public _tagbase {
public:
    _tag_ascii(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    /// The bytes of the text, no character set applied.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

/// Data of type 0x1000: length / 2 16-bit words in the file's byte order.
class _tag_word : public _tagbase {
public:
    _tag_word(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    const std::vector<std::uint16_t>& words() const { return words_; }

private:
    std::vector<std::uint16_t> words_;
};

/// Data of type 0x1800: length / 4 32-bit words in the file's byte order.
class _tag_dword : public _tagbase {
public:
    _tag_dword(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    const std::vector<std::uint32_t>& dwords() const { return dwords_; }

private:
    std::vector<std::uint32_t> dwords_;
};

/// A heap: its entries by key, iterated in ascending key order. A later table entry with
/// a key already present replaces the earlier one; entries with storage bits 1x are
/// skipped unexamined.
class _heap : public _tagbase {
public:
    using entry_map = std::map<std::uint16_t, std::unique_ptr<_tagbase>>;

    /// Parses the heap of `length` bytes starting at the reader's current position (which
    /// is also the heap's offset), with every entry and sub-heap below it.
    _heap(basic_types::_reader& reader, std::uint16_t key, std::uint32_t length);
    /// The same inside a parse that bounds depth and total work (used for sub-heaps).
    _heap(basic_types::_reader& reader, std::uint16_t key, std::uint32_t length, _parse_state& state);
    ~_heap() override;

    /// The entry of `key`, or null.
    const _tagbase* find(std::uint16_t key) const;
    /// The entry of `key` when it exists and is of class T, else null.
    template <class T> const T* find_as(std::uint16_t key) const { return dynamic_cast<const T*>(find(key)); }

    const entry_map& entries() const { return entries_; }
    entry_map::const_iterator begin() const { return entries_.begin(); }
    entry_map::const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }

private:
    void parse(basic_types::_reader& reader, _parse_state& state);

    entry_map entries_;
};

/// 0x080A: the maker's and the model's names, two zero-terminated texts.
class _tag_ModelName : public _tagbase {
public:
    _tag_ModelName(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    /// Text up to the first zero byte.
    const std::string& maker() const { return maker_; }
    /// Text after that zero byte up to the next one; empty when the maker fills the data.
    const std::string& model() const { return model_; }

private:
    std::string maker_;
    std::string model_;
};

/// A named entry holding one value of type T.
template <class T> class _tag_value : public _tagbase {
public:
    using _tagbase::_tagbase;
    T value = T();
};

/// 0x100A: u16.
class _tag_TargetImageType : public _tag_value<std::uint16_t> {
public:
    _tag_TargetImageType(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1010: u16.
class _tag_SR_ReleaseMethod : public _tag_value<std::uint16_t> {
public:
    _tag_SR_ReleaseMethod(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1011: u16.
class _tag_SR_ReleaseTiming : public _tag_value<std::uint16_t> {
public:
    _tag_SR_ReleaseTiming(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x101C: u16.
class _tag_BodySensitivity : public _tag_value<std::uint16_t> {
public:
    _tag_BodySensitivity(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1804: u32.
class _tag_RecordID : public _tag_value<std::uint32_t> {
public:
    _tag_RecordID(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1806: u32.
class _tag_SelfTimerTime : public _tag_value<std::uint32_t> {
public:
    _tag_SelfTimerTime(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1807: float.
class _tag_SR_TargetDistanceSetting : public _tag_value<float> {
public:
    _tag_SR_TargetDistanceSetting(
        basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x180B: u32.
class _tag_BodyID : public _tag_value<std::uint32_t> {
public:
    _tag_BodyID(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1814: float.
class _tag_MI_EV : public _tag_value<float> {
public:
    _tag_MI_EV(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};
/// 0x1817: u32.
class _tag_SerialNumber : public _tag_value<std::uint32_t> {
public:
    _tag_SerialNumber(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
};

/// 0x1803: the file format (a u32 kept as its two 16-bit halves) and the target
/// compression ratio.
class _tag_ImageFormat : public _tagbase {
public:
    _tag_ImageFormat(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    std::uint16_t file_format_high = 0;
    std::uint16_t file_format_low = 0;
    float target_compression_ratio = 0.f;
};

/// 0x180E: time count in seconds, then a signed and an unsigned word.
class _tag_CapturedTime : public _tagbase {
public:
    _tag_CapturedTime(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    std::uint32_t time_count = 0;
    std::int32_t time_zone_code = 0;
    std::uint32_t time_zone_info = 0;
};

/// 0x1810: the image's size and sample layout.
class _tag_ImageSpec : public _tagbase {
public:
    _tag_ImageSpec(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float pixel_aspect_ratio = 0.f;
    std::int32_t rotation = 0;
    std::uint32_t component_bit_depth = 0;
    std::uint32_t color_bit_depth = 0;
    std::uint16_t color_bw = 0; ///< the lowest two bytes of the colour/monochrome word
};

/// 0x1813: two u32.
class _tag_SR_EF : public _tagbase {
public:
    _tag_SR_EF(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
};

/// 0x1818: three floats.
class _tag_SR_Exposure : public _tagbase {
public:
    _tag_SR_Exposure(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length);
    float value1 = 0.f;
    float value2 = 0.f;
    float value3 = 0.f;
};

/// Creates the entry for `key` whose `length` data bytes start at the reader's current
/// position, inside a parse that bounds depth and total work: a named class for the keys
/// that have one, otherwise a class by data type (sub-heaps parsed recursively). The
/// caller owns the result.
std::unique_ptr<_tagbase> create_entry(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t length, _parse_state& state);

/// A parsed CIFF file over a stream (not owned; it must outlive the object).
class _cifffile {
public:
    /// Parses the header and the whole heap tree from the stream's current position.
    /// `length` 0 means the rest of the stream.
    _cifffile(std::istream& in, std::uint64_t length);
    virtual ~_cifffile();

    _cifffile(const _cifffile&) = delete;
    _cifffile& operator=(const _cifffile&) = delete;

    /// The byte-order reader over the stream.
    basic_types::_reader& reader() { return reader_; }
    /// The four characters of the file type ("CCDR" for a CRW file, "TIFP" for a TIFF
    /// preview file).
    const std::string& file_type() const { return file_type_; }
    std::uint16_t version1() const { return version1_; }
    std::uint16_t version2() const { return version2_; }
    const _heap& root() const { return *root_; }

private:
    basic_types::_reader_le reader_;
    std::string file_type_;
    std::uint16_t version1_ = 0;
    std::uint16_t version2_ = 0;
    std::unique_ptr<_heap> root_;
};

} // namespace qel::io::ciff

namespace qel::io::crw {

/// The name of the meta block the shooting data of a CRW file go to.
inline constexpr char k_crw_block[] = "CRW";

/// Reads the CIFF file at the stream's current position and maps its shooting data into
/// a collection: "Description", "RecordID", "CapturedTime.TimeCount", "Maker", "Model",
/// "OwnerName", "TargetAperture", "TargetExposureTime", "FNumber", "ExposureTime" and
/// "ISO", each only when the file has it. Throws the parse errors, _nvterror_runtime "Not
/// supported CRW file" for a CRW file without image properties and "Unknown/unsupported
/// CIFF file" for another file type. Nothing is returned on failure.
image::_meta_collection read_meta(std::istream& in);

/// Canon's exposure encoding of a signed word in stops: 32 units a stop, with 12 and 20
/// in the fraction standing for 1/3 and 2/3.
float canon_ev(std::int16_t value);

} // namespace qel::io::crw
