/*
 * Parses a CIFF container, a tree of heaps holding keyed entries, and turns the shooting data of a
 * CRW file into named metadata. _cifffile checks the header, fixes the byte order and builds the
 * root heap; a heap reads its table and calls create_entry for the records it keeps, which may
 * build a nested heap in turn. Entries read their data in their constructors from the reader's
 * current position, so the caller must seek there first. One _parse_state is passed down the
 * recursion to bound nesting, entry count and staged data. Once the tree stands, _crw_file walks
 * it by key and collects the tags.
 */
#include "io/raw/ciff.h"

#include "io/io_detail.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qel::io::ciff {

// Bounds of one parse. Nesting is capped, and so is the total work: sub-heaps may
// overlap inside their parent, so without a budget a small file could make the parser
// visit the same bytes an exponential number of times.
struct _parse_state {
    int depth = 0; ///< nesting of the heap being parsed (root 0)
    // The starting maximum never meets a sub-heap: parse stores the root's length here before it
    // creates the first entry.
    std::uint64_t heap_length = std::numeric_limits<std::uint64_t>::max(); ///< length of that heap
    std::uint64_t entries = 0; ///< entries created so far
    std::uint64_t data_budget = std::numeric_limits<std::uint64_t>::max(); ///< data bytes still allowed
};

namespace {

// No real file comes near this; it only stops a damaged one from making the parse
// run for ever.
constexpr std::uint64_t k_max_entries = 1u << 16;

// Takes the caller's line so that the error points at the check that failed, and translates the
// message here so that callers pass the plain text.
[[noreturn]] void corrupted(int line, const char* message)
{
    throw_runtime_error(QEL_FILE, line, detail::translate(message));
}

[[noreturn]] void read_error(int line)
{
    throw_runtime_error(QEL_FILE, line, detail::translate("I/O error, can't read data"));
}

void seek(basic_types::_reader& reader, std::uint64_t position)
{
    // streamoff is signed, so a larger position would turn negative in the cast below.
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
        read_error(__LINE__);
    reader.stream().seekg(static_cast<std::streamoff>(position));
    if (!reader.stream())
        read_error(__LINE__);
}

std::uint64_t tell(basic_types::_reader& reader)
{
    // tellg answers -1 on a failed stream; the test must come before the cast, which would make
    // that a huge position.
    const std::streamoff position = reader.stream().tellg();
    if (position < 0)
        read_error(__LINE__);
    return static_cast<std::uint64_t>(position);
}

// The whole length is allocated before the first byte is read, so a length taken from the file has
// to pass spend first; the one other caller asks for a fixed four bytes.
std::string read_block(basic_types::_reader& reader, std::uint32_t length)
{
    std::string bytes(length, '\0');
    if (length > 0)
        reader.read_bytes(bytes.data(), length);
    return bytes;
}

// For the bytes "AB", zero, "CD" a start of 0 gives "AB" and a start of 3 gives "CD". Without a
// zero the rest is taken, and a start at or past the end gives an empty string.
std::string up_to_zero(const std::string& bytes, std::size_t from)
{
    if (from >= bytes.size())
        return {};
    const std::size_t end = bytes.find('\0', from);
    return bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Leaf data are staged in memory; their total may not exceed the root heap, which is
// all a well-formed file can hold.
void spend(_parse_state& state, std::uint64_t bytes)
{
    // Compared before subtracting, since the unsigned budget would wrap. With 100 bytes allowed, a
    // leaf of 60 leaves 40 and a following one of 50 is refused.
    if (bytes > state.data_budget)
        corrupted(__LINE__, "Corrupted CIFF file (wrong CIFF tag offset/length)");
    state.data_budget -= bytes;
}

// Raises depth and heap length for the duration of one heap's parse.
class _nesting {
public:
    // Saves both values but sets only the length; the sub-heap's constructor raises the depth
    // itself, after this object has stored the old one.
    _nesting(_parse_state& state, std::uint64_t length)
        : state_(state)
        , depth_(state.depth)
        , length_(state.heap_length)
    {
        state.heap_length = length;
    }
    // Runs when the sub-heap's constructor ends, so the next sibling is measured against the
    // parent's length again and not against this heap's.
    ~_nesting()
    {
        state_.depth = depth_;
        state_.heap_length = length_;
    }
    // A copy would write the saved values back a second time, at the wrong moment.
    _nesting(const _nesting&) = delete;
    _nesting& operator=(const _nesting&) = delete;

private:
    _parse_state& state_;
    int depth_;
    std::uint64_t length_;
};

// Gives the low 32 bits of the stream position, recorded as an entry's offset. parse does its own
// arithmetic on the 64-bit value from tell.
std::uint32_t position_of(basic_types::_reader& reader)
{
    return static_cast<std::uint32_t>(tell(reader));
}

} // namespace

// ---- entries ------------------------------------------------------------------

_tagbase::_tagbase(std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : key_(key)
    , offset_(offset)
    , length_(length)
{
}

_tagbase::~_tagbase() = default;

// The reader must already stand on the first data byte; parse seeks there before it calls
// create_entry.
_tag_byte::_tag_byte(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
    , bytes_(read_block(reader, length))
{
}

// The full field is read, but the text ends at its first zero byte, which drops any padding.
_tag_ascii::_tag_ascii(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
    , text_(up_to_zero(read_block(reader, length), 0))
{
}

// Whole words only: a length of 7 gives three words and leaves the last byte unread. That does no
// harm to later entries, as parse seeks afresh for each record.
_tag_word::_tag_word(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
    , words_(length / 2)
{
    reader.read_u16_array(words_.data(), words_.size());
}

// Rounds down in the same way: a length of 10 gives two values.
_tag_dword::_tag_dword(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
    , dwords_(length / 4)
{
    reader.read_u32_array(dwords_.data(), dwords_.size());
}

_tag_ModelName::_tag_ModelName(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
{
    const std::string bytes = read_block(reader, length);
    maker_ = up_to_zero(bytes, 0);
    // When no zero byte was found, the maker has taken the entire block and the model stays empty.
    // Otherwise the model starts just after the zero that ended the maker.
    if (maker_.size() < bytes.size())
        model_ = up_to_zero(bytes, maker_.size() + 1);
}

// The named entries check their minimum length before reading anything.
#define QEL_CIFF_NEED(min, message)                                                                                    \
    do {                                                                                                               \
        if (length < (min))                                                                                            \
            corrupted(__LINE__, message);                                                                              \
    } while (false)

_tag_TargetImageType::_tag_TargetImageType(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    // Eight bytes are required although two are read, because 8 is the size parse gives to data
    // held inside a table record. A longer entry passes and its remaining bytes are ignored. The
    // other single-value entries follow the same rule.
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong TargetImageType tag)");
    value = reader.read_u16();
}

_tag_SR_ReleaseMethod::_tag_SR_ReleaseMethod(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong SR_ReleaseMethod tag)");
    value = reader.read_u16();
}

_tag_SR_ReleaseTiming::_tag_SR_ReleaseTiming(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong SR_ReleaseTiming tag)");
    value = reader.read_u16();
}

_tag_BodySensitivity::_tag_BodySensitivity(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong BodySensitivity tag)");
    value = reader.read_u16();
}

_tag_RecordID::_tag_RecordID(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong RecordID tag)");
    value = reader.read_u32();
}

_tag_SelfTimerTime::_tag_SelfTimerTime(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong SelfTimerTime tag)");
    value = reader.read_u32();
}

_tag_SR_TargetDistanceSetting::_tag_SR_TargetDistanceSetting(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong SR_TargetDistanceSetting tag)");
    value = reader.read_float();
}

_tag_BodyID::_tag_BodyID(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong Body_ID tag)");
    value = reader.read_u32();
}

_tag_MI_EV::_tag_MI_EV(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong MI_EV tag)");
    value = reader.read_float();
}

_tag_SerialNumber::_tag_SerialNumber(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tag_value(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong SerialNumber tag)");
    value = reader.read_u32();
}

_tag_ImageFormat::_tag_ImageFormat(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong ImageFormat tag)");
    // Read as one 32-bit value and split afterwards, so that the halves come out alike in both
    // byte orders: 0x00020001 gives high 2 and low 1. Two 16-bit reads would swap them in
    // little-endian files.
    const std::uint32_t format = reader.read_u32();
    file_format_high = static_cast<std::uint16_t>(format >> 16);
    file_format_low = static_cast<std::uint16_t>(format & 0xFFFF);
    target_compression_ratio = reader.read_float();
}

_tag_CapturedTime::_tag_CapturedTime(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
{
    // Three 32-bit values need twelve bytes, so an entry held inside its table record, where the
    // size is fixed at 8, is rejected here.
    QEL_CIFF_NEED(12, "Corrupted CIFF file (wrong CapturedTime tag)");
    time_count = reader.read_u32();
    time_zone_code = reader.read_i32();
    time_zone_info = reader.read_u32();
}

_tag_ImageSpec::_tag_ImageSpec(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
{
    // Seven 32-bit values make 28 bytes; they are read in file order, so the lines below cannot be
    // rearranged.
    QEL_CIFF_NEED(28, "Corrupted CIFF file (wrong ImageSpec tag)");
    width = reader.read_u32();
    height = reader.read_u32();
    pixel_aspect_ratio = reader.read_float();
    rotation = reader.read_i32();
    component_bit_depth = reader.read_u32();
    color_bit_depth = reader.read_u32();
    // The field takes up four bytes in the file, of which only the low 16 bits are kept.
    color_bw = static_cast<std::uint16_t>(reader.read_u32() & 0xFFFF);
}

_tag_SR_EF::_tag_SR_EF(basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
{
    QEL_CIFF_NEED(8, "Corrupted CIFF file (wrong SR_EF tag)");
    value1 = reader.read_u32();
    value2 = reader.read_u32();
}

_tag_SR_Exposure::_tag_SR_Exposure(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t offset, std::uint32_t length)
    : _tagbase(key, offset, length)
{
    QEL_CIFF_NEED(12, "Corrupted CIFF file (wrong SR_Exposure tag)");
    value1 = reader.read_float();
    value2 = reader.read_float();
    value3 = reader.read_float();
}

#undef QEL_CIFF_NEED

// ---- entry factory --------------------------------------------------------------

namespace {

// Tries the exact key first and the type bits second. The order matters: 0x080A would otherwise
// get the general class for type bits 0x0800, and the cast to _tag_ModelName in walk_image_info
// would find nothing.
std::unique_ptr<_tagbase> create_entry_at(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t length, _parse_state& state)
{
    // Taken before an entry is built, because its constructor moves the reader.
    const std::uint32_t offset = position_of(reader);
    switch (key) {
    case 0x080A:
        // Only entries that stage their whole length in memory are charged to the budget. The
        // other named ones read a few fixed fields however long they claim to be.
        spend(state, length);
        return std::make_unique<_tag_ModelName>(reader, key, offset, length);
    case 0x100A:
        return std::make_unique<_tag_TargetImageType>(reader, key, offset, length);
    case 0x1010:
        return std::make_unique<_tag_SR_ReleaseMethod>(reader, key, offset, length);
    case 0x1011:
        return std::make_unique<_tag_SR_ReleaseTiming>(reader, key, offset, length);
    case 0x101C:
        return std::make_unique<_tag_BodySensitivity>(reader, key, offset, length);
    case 0x1803:
        return std::make_unique<_tag_ImageFormat>(reader, key, offset, length);
    case 0x1804:
        return std::make_unique<_tag_RecordID>(reader, key, offset, length);
    case 0x1806:
        return std::make_unique<_tag_SelfTimerTime>(reader, key, offset, length);
    case 0x1807:
        return std::make_unique<_tag_SR_TargetDistanceSetting>(reader, key, offset, length);
    case 0x180B:
        return std::make_unique<_tag_BodyID>(reader, key, offset, length);
    case 0x180E:
        return std::make_unique<_tag_CapturedTime>(reader, key, offset, length);
    case 0x1810:
        return std::make_unique<_tag_ImageSpec>(reader, key, offset, length);
    case 0x1813:
        return std::make_unique<_tag_SR_EF>(reader, key, offset, length);
    case 0x1814:
        return std::make_unique<_tag_MI_EV>(reader, key, offset, length);
    case 0x1817:
        return std::make_unique<_tag_SerialNumber>(reader, key, offset, length);
    case 0x1818:
        return std::make_unique<_tag_SR_Exposure>(reader, key, offset, length);
    default:
        break;
    }
    // Bits 11 to 13 of the key carry the data type: 0x300A gives 0x3000 and 0x2807 gives 0x2800,
    // the two keys _crw_file expects to be heaps.
    switch (key & 0x3800) {
    case k_type_heap1:
    case k_type_heap2:
        // A heap is not charged itself, as its leaves are charged one by one while it is parsed.
        return std::make_unique<_heap>(reader, key, length, state);
    case k_type_byte:
        spend(state, length);
        return std::make_unique<_tag_byte>(reader, key, offset, length);
    case k_type_ascii:
        spend(state, length);
        return std::make_unique<_tag_ascii>(reader, key, offset, length);
    case k_type_word:
        spend(state, length);
        return std::make_unique<_tag_word>(reader, key, offset, length);
    case k_type_dword:
        spend(state, length);
        return std::make_unique<_tag_dword>(reader, key, offset, length);
    default:
        // For an unrecognised type only key, offset and length are kept; the data are not read and
        // cost no budget.
        return std::make_unique<_tagbase>(key, offset, length);
    }
}

} // namespace

std::unique_ptr<_tagbase> create_entry(
    basic_types::_reader& reader, std::uint16_t key, std::uint32_t length, _parse_state& state)
{
    return create_entry_at(reader, key, length, state);
}

// ---- heaps -----------------------------------------------------------------------

_heap::_heap(basic_types::_reader& reader, std::uint16_t key, std::uint32_t length)
    : _tagbase(key, position_of(reader), length)
{
    // Construction without a state starts a new count: depth 0, no entries, and a budget equal to
    // this heap's own length.
    _parse_state state;
    state.data_budget = length;
    parse(reader, state);
}

_heap::_heap(basic_types::_reader& reader, std::uint16_t key, std::uint32_t length, _parse_state& state)
    : _tagbase(key, position_of(reader), length)
{
    // A sub-heap that is not strictly smaller than the heap holding it (for example one
    // spanning its whole parent) would be parsed again and again.
    if (length >= state.heap_length || state.depth >= k_max_heap_depth)
        corrupted(__LINE__, "Corrupted CIFF file (wrong CIFF tag offset/length)");
    // Must follow the check above, because it replaces the parent's length with this heap's.
    _nesting nesting(state, length);
    ++state.depth;
    parse(reader, state);
}

_heap::~_heap() = default;

void _heap::parse(basic_types::_reader& reader, _parse_state& state)
{
    // c is the stream position of the heap's first byte, and the offsets below count from it. The
    // table is a 16-bit count followed by records of ten bytes. In a heap of 36 bytes with 20
    // bytes of data, t is 20, the count sits at 20, its one record at 22 to 31, and t itself at
    // 32.
    const std::uint64_t c = tell(reader);
    const std::uint64_t n = length();
    // For a sub-heap _nesting has set this already; the root needs it here so that its children
    // are compared with its length.
    state.heap_length = n;

    // The table offset sits in the last four bytes; the count may share the last two
    // (an empty heap of four bytes with T = n - 2).
    if (n < 4)
        corrupted(__LINE__, "Corrupted CIFF file (wrong table offset)");
    seek(reader, c + n - 4);
    const std::uint64_t t = reader.read_u32();
    // Leaves room for the two bytes of the count. The check for n < 4 above keeps both
    // subtractions from wrapping.
    if (t > n - 2)
        corrupted(__LINE__, "Corrupted CIFF file (wrong table offset)");
    seek(reader, c + t);
    const std::uint64_t count = reader.read_u16();
    // The sum is done in 64 bits, so a 32-bit t and a count of up to 65535 cannot overflow it.
    if (n < t + 10 * count + 2)
        corrupted(__LINE__, "Corrupted CIFF file (CIFF table is too long)");

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t d = t + 2 + 10 * i;
        // Every record is sought anew, since building the previous entry has left the reader
        // somewhere in its data.
        seek(reader, c + d);
        const std::uint16_t word = reader.read_u16();
        // A record with the top bit set is passed over and does not count towards the entry limit.
        if (word >= 0x8000)
            continue;
        // Start values for data held in the record itself: the eight bytes after the key word. For
        // the record at 22 that is offset 24, ending at 32.
        std::uint64_t size = 8;
        std::uint64_t offset = d + 2;
        // With both top bits clear the record holds a size and an offset instead, and the data lie
        // elsewhere in the heap.
        if (word <= 0x3FFF) {
            size = reader.read_u32();
            offset = reader.read_u32();
        }
        if (offset + size > n)
            corrupted(__LINE__, "Corrupted CIFF file (wrong CIFF tag offset/length)");
        // Counts over all heaps of the parse, not per table: entry 65536 is still accepted and the
        // next one throws.
        if (++state.entries > k_max_entries)
            corrupted(__LINE__, "Corrupted CIFF file (CIFF table is too long)");
        seek(reader, c + offset);
        // Removes the storage bits, so an entry has the same key wherever its data lie: 0x5804
        // becomes 0x1804.
        const auto key = static_cast<std::uint16_t>(word & 0x3FFF);
        // If a key occurs twice in one heap the later record replaces the earlier, though both
        // have been parsed and counted.
        entries_[key] = create_entry(reader, key, static_cast<std::uint32_t>(size), state);
    }
}

// Returns null for a missing key. The heap keeps ownership, so the pointer is good only as long as
// the heap is.
const _tagbase* _heap::find(std::uint16_t key) const
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
}

// ---- file ------------------------------------------------------------------------

_cifffile::_cifffile(std::istream& in, std::uint64_t length)
    : reader_(in)
{
    // The file need not begin at the start of the stream; the heap's position is worked out from
    // here.
    const std::uint64_t start = tell(reader_);
    // A length of 0 stands for all that is left in the stream, which is what _crw_file asks for.
    const std::uint64_t a = length != 0 ? length : basic_types::bytes_left(in);
    // 26 is the sum of the header fields read below: 2 + 4 + 4 + 4 + 2 + 2 + 4 + 4.
    if (a < 26)
        corrupted(__LINE__, "File is too short to be a CIFF image");

    // Both accepted marks consist of two equal bytes, so they read the same before the byte order
    // is known. The order must be set before the next number is read.
    const std::uint16_t order = reader_.read_u16();
    if (order == 0x4D4D)
        reader_.set_big_endian(true);
    else if (order != 0x4949)
        corrupted(__LINE__, "Corrupted CIFF file (bad header)");

    const std::uint64_t header_length = reader_.read_u32();
    if (header_length < 26)
        corrupted(__LINE__, "Corrupted CIFF file (wrong header length)");
    // Keeps the subtraction for the heap length from wrapping. Equality passes here, but parse
    // then refuses the empty heap.
    if (a < header_length)
        corrupted(__LINE__, "Corrupted CIFF file (too short)");

    char signature[4];
    reader_.read_bytes(signature, sizeof signature);
    if (std::memcmp(signature, "HEAP", 4) != 0)
        corrupted(__LINE__, "Corrupted CIFF file (no HEAP signature)");

    file_type_ = read_block(reader_, 4);
    version1_ = reader_.read_u16();
    version2_ = reader_.read_u16();
    reader_.read_u32();
    reader_.read_u32();
    // Goes by the stated header length and not by the bytes read so far, so a longer header is
    // skipped as a whole.
    seek(reader_, start + header_length);

    // Offsets inside a heap are 32-bit, so a longer heap cannot be addressed.
    const std::uint64_t heap_length = a - header_length;
    if (heap_length > std::numeric_limits<std::uint32_t>::max())
        corrupted(__LINE__, "Corrupted CIFF file (wrong table offset)");
    root_ = std::make_unique<_heap>(reader_, 0, static_cast<std::uint32_t>(heap_length));
}

_cifffile::~_cifffile() = default;

} // namespace qel::io::ciff

namespace qel::io::crw {

namespace {

using namespace qel::io::ciff;

// Maps each byte to the character of the same number. The step through unsigned char keeps bytes
// above 127 positive: 0xE9 stays 0xE9 where char is signed.
std::wstring widen(const std::string& bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return text;
}

// The shooting data of one CRW file; exists for one metadata read.
class _crw_file : public _cifffile {
public:
    explicit _crw_file(std::istream& in);

    const image::_meta_collection& result() const { return result_; }

private:
    void walk(const _heap& heap);
    void walk_image_info(const _heap& heap);
    void walk_exif_info(const _heap& heap);
    void shot_info(const std::vector<std::uint16_t>& words);
    void camera_settings(const std::vector<std::uint16_t>& words);

    // Negative means not found, here and in the two factors below. The walkers only fill them in;
    // the constructor combines them after the walk, so the order of the entries does not matter.
    std::int32_t iso_ = -1;
    float auto_iso_ = -1.f;
    float base_iso_ = -1.f;
    image::_meta_collection result_;
};

_crw_file::_crw_file(std::istream& in)
    : _cifffile(in, 0)
{
    // The file types differ in where the same entries hang: one level down in heap 0x300A for
    // "CCDR", directly in the root for "TIFP".
    if (file_type() == "CCDR") {
        const auto* properties = root().find_as<_heap>(0x300A);
        if (!properties)
            throw_runtime_error(QEL_FILE, __LINE__, "Not supported CRW file");
        walk(*properties);
    } else if (file_type() == "TIFP") {
        walk(root());
    } else {
        throw_runtime_error(QEL_FILE, __LINE__, detail::translate("Unknown/unsupported CIFF file"));
    }
    // An ISO from camera_settings takes precedence; the product is used only without one. Factors
    // of 100 and 100 give ISO 100.
    if (iso_ < 0 && auto_iso_ > 0 && base_iso_ > 0) {
        // Damaged shot information can put either factor out of any range: such an ISO is none.
        const float iso = base_iso_ * auto_iso_ / 100.f;
        // This is 2^31, the first float too large for the cast, whose result would be undefined;
        // infinity fails the test too.
        if (iso < 2147483648.f)
            iso_ = static_cast<std::int32_t>(iso);
    }
    // A product below 1 is cut to 0 by the cast and so yields no tag.
    if (iso_ > 0)
        result_.set("ISO", image::make_int_tag(iso_));
}

// The key selects the entry and the cast confirms its class; on a mismatch the tag is left out and
// no error is raised.
void _crw_file::walk(const _heap& heap)
{
    for (const auto& [key, entry] : heap) {
        switch (key) {
        case 0x0805:
            if (const auto* text = dynamic_cast<const _tag_ascii*>(entry.get()))
                result_.set("Description", image::make_string_tag(widen(text->text())));
            break;
        case 0x1804:
            if (const auto* id = dynamic_cast<const _tag_RecordID*>(entry.get()))
                result_.set("RecordID", image::make_int_tag(static_cast<std::int32_t>(id->value)));
            break;
        case 0x180E:
            if (const auto* time = dynamic_cast<const _tag_CapturedTime*>(entry.get()))
                result_.set("CapturedTime.TimeCount", image::make_int_tag(static_cast<std::int32_t>(time->time_count)));
            break;
        case 0x2807:
            if (const auto* sub = dynamic_cast<const _heap*>(entry.get()))
                walk_image_info(*sub);
            break;
        case 0x300B:
            if (const auto* sub = dynamic_cast<const _heap*>(entry.get()))
                walk_exif_info(*sub);
            break;
        default:
            break;
        }
    }
}

void _crw_file::walk_image_info(const _heap& heap)
{
    for (const auto& [key, entry] : heap) {
        if (key == 0x080A) {
            if (const auto* names = dynamic_cast<const _tag_ModelName*>(entry.get())) {
                result_.set("Maker", image::make_string_tag(widen(names->maker())));
                result_.set("Model", image::make_string_tag(widen(names->model())));
            }
        } else if (key == 0x0810) {
            if (const auto* owner = dynamic_cast<const _tag_ascii*>(entry.get()))
                result_.set("OwnerName", image::make_string_tag(widen(owner->text())));
        }
    }
}

void _crw_file::walk_exif_info(const _heap& heap)
{
    for (const auto& [key, entry] : heap) {
        // Both tables of interest hold 16-bit words, so a single cast serves for the two keys.
        const auto* words = dynamic_cast<const _tag_word*>(entry.get());
        if (!words)
            continue;
        if (key == 0x102A)
            shot_info(words->words());
        else if (key == 0x102D)
            camera_settings(words->words());
    }
}

// Shorter entries than the cameras write are read as far as they go.
void _crw_file::shot_info(const std::vector<std::uint16_t>& words)
{
    // The words are stored unsigned but carry signed values: 0xFFE0 means -32.
    const auto word = [&](std::size_t i) { return static_cast<std::int16_t>(words[i]); };
    if (words.size() > 1)
        auto_iso_ = 100.f * std::exp2(static_cast<float>(word(1)) / 32.f);
    // The word counts in steps of 1/32: 160 gives 2^5 * 100 / 32 = 100.
    if (words.size() > 2)
        base_iso_ = std::exp2(static_cast<float>(word(2)) / 32.f) * 100.f / 32.f;
    // The f-number is 2^(EV / 2): word 128 is 4 EV and gives 4.
    if (words.size() > 4)
        result_.set("TargetAperture", image::make_float_tag(std::exp2(canon_ev(word(4)) / 2.f)));
    // The time is 2^-EV seconds: word 224 is 7 EV and gives 1/128.
    if (words.size() > 5)
        result_.set("TargetExposureTime", image::make_float_tag(std::exp2(-canon_ev(word(5)))));
    if (words.size() > 21)
        result_.set("FNumber", image::make_float_tag(std::exp2(canon_ev(word(21)) / 2.f)));
    if (words.size() > 22)
        result_.set("ExposureTime", image::make_float_tag(std::exp2(-canon_ev(word(22)))));
}

void _crw_file::camera_settings(const std::vector<std::uint16_t>& words)
{
    if (words.size() <= 16)
        return;
    // Each code doubles the one before, from 50 at 16 to 800 at 20. Any other code leaves iso_
    // negative, so the constructor falls back on the factors from shot_info.
    switch (static_cast<std::int16_t>(words[16])) {
    case 16:
        iso_ = 50;
        break;
    case 17:
        iso_ = 100;
        break;
    case 18:
        iso_ = 200;
        break;
    case 19:
        iso_ = 400;
        break;
    case 20:
        iso_ = 800;
        break;
    default:
        break;
    }
}

} // namespace

float canon_ev(std::int16_t value)
{
    // Split into magnitude and sign so that the remainder tests work alike for negative values;
    // int also has room for the magnitude of -32768.
    const int a = value < 0 ? -static_cast<int>(value) : value;
    const float sign = value < 0 ? -1.f : 1.f;
    const int rest = a % 32;
    float fraction = static_cast<float>(rest) / 32.f;
    if (rest == 12)
        fraction = 1.f / 3.f;
    else if (rest == 20)
        fraction = 2.f / 3.f;
    return sign * (static_cast<float>(a / 32) + fraction);
}

image::_meta_collection read_meta(std::istream& in)
{
    // The constructor does all the work and throws on a bad file. The tree is dropped on return;
    // only a copy of the tags leaves.
    const _crw_file file(in);
    return file.result();
}

} // namespace qel::io::crw
