// Tag classes of the TIFF container: value storage, reading and writing of values.

#include "io/tiff_container/tiff_detail.h"

#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <cstring>
#include <limits>

namespace qel::io::tiff {

using detail::throw_error;
using detail::tr;

// Stores the values of TIFF tags, one class per kind of value, and converts them from and to the
// stream. For reading, the stream is placed at the values and read() checks that enough bytes
// remain before it allocates. For writing, write_entry puts out id, type and count, then lets the
// virtual write() add the values in the entry or at the free offset. Striped data and sub-IFD
// chains are pseudo tags: they write their data without an entry and store the resulting offsets
// in ordinary unsigned tags, which therefore must be written after them.
std::uint32_t type_size(std::uint32_t type)
{
    switch (type) {
    case k_type_short:
    case k_type_sshort:
        return 2;
    case k_type_long:
    case k_type_slong:
    case k_type_float:
        return 4;
    case k_type_rational:
    case k_type_srational:
    case k_type_double:
        return 8;
    default:
        return 1;
    }
}

namespace {

// A value count of a tag built in memory as the 32-bit TIFF count.
std::uint32_t checked_count(std::uint64_t n, std::uint32_t id)
{
    // The count arrives in 64 bits so that 4294967296 values raise an error here instead of
    // wrapping to a count of 0.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw_error(__LINE__, "TIFF I/O error: tag {0} has too many values", id);
    return static_cast<std::uint32_t>(n);
}

} // namespace

// --- base ---------------------------------------------------------------------

_offset_provider_itf::~_offset_provider_itf() = default;
_tag_pseudotag::~_tag_pseudotag() = default;

_tagbase::_tagbase(std::uint32_t id, std::uint32_t type)
    : id_(id)
    , type_(type)
{
}

_tagbase::~_tagbase() = default;

void _tagbase::throw_wrong_kind(const char* kind)
{
    // The getters below have no return statement after calling this, so it must leave by an
    // exception on every path.
    throw_runtime_error(QEL_FILE, __LINE__, (_mformat<char>(tr("Tag is not of {0} type")) % tr(kind)).str());
}

// Returns the type it checked, so that constructors can call it inside the base class initialiser
// and a wrong type is refused before the tag exists.
std::uint32_t _tagbase::check_type(std::uint32_t type, std::initializer_list<std::uint32_t> allowed, const char* kind)
{
    for (std::uint32_t t : allowed)
        if (t == type)
            return type;
    throw_runtime_error(QEL_FILE, __LINE__, (_mformat<char>(tr("Tag can be {0} type only")) % tr(kind)).str());
}

void _tagbase::require_bytes(basic_types::_reader& reader, std::uint64_t bytes) const
{
    // Measures from the current position, so the stream must already stand at the values. The
    // read() methods call this before sizing their buffers: a LONG tag claiming 1000000000 values
    // needs 4000000000 bytes and fails here rather than in a huge allocation.
    if (bytes > basic_types::bytes_left(reader.stream()))
        throw_error(__LINE__, "Malformed TIFF file (values of tag {0} run past the end of the file)", id_);
}

// The base getters all throw, and a tag class overrides those for the kind it stores. Asking for
// the wrong kind is thus an error and never looks like an empty list; _ifd::get_uint_or relies on
// that to choose its fallback.
const std::vector<std::int32_t>& _tagbase::get_signed() const
{
    throw_wrong_kind("signed");
}
std::vector<std::int32_t>& _tagbase::get_signed()
{
    throw_wrong_kind("signed");
}
const std::vector<std::uint32_t>& _tagbase::get_unsigned() const
{
    throw_wrong_kind("unsigned");
}
std::vector<std::uint32_t>& _tagbase::get_unsigned()
{
    throw_wrong_kind("unsigned");
}
const std::vector<double>& _tagbase::get_float() const
{
    throw_wrong_kind("float");
}
std::vector<double>& _tagbase::get_float()
{
    throw_wrong_kind("float");
}
const std::vector<_rational>& _tagbase::get_rational() const
{
    throw_wrong_kind("rational");
}
std::vector<_rational>& _tagbase::get_rational()
{
    throw_wrong_kind("rational");
}
const std::vector<std::string>& _tagbase::get_string() const
{
    throw_wrong_kind("string");
}
std::vector<std::string>& _tagbase::get_string()
{
    throw_wrong_kind("string");
}
const std::string& _tagbase::get_undefined() const
{
    throw_wrong_kind("undefined");
}
std::string& _tagbase::get_undefined()
{
    throw_wrong_kind("undefined");
}
const std::vector<std::unique_ptr<_ifdlist>>& _tagbase::get_ifdlist() const
{
    throw_wrong_kind("ifdlist");
}
std::vector<std::unique_ptr<_ifdlist>>& _tagbase::get_ifdlist()
{
    throw_wrong_kind("ifdlist");
}
void _tagbase::load_ifds(basic_types::_reader&)
{
    throw_wrong_kind("ifdlist");
}

// --- unsigned -----------------------------------------------------------------

_tag_uint::_tag_uint(std::uint32_t id, std::uint32_t type)
    : _tagbase(id, check_type(type, { k_type_byte, k_type_short, k_type_long }, "unsigned"))
{
}

_tag_uint::~_tag_uint() = default;

void _tag_uint::read(basic_types::_reader& reader, std::uint32_t n)
{
    require_bytes(reader, std::uint64_t(n) * type_size(type()));
    // Values are held as 32-bit numbers whatever the type in the file, so callers of get_unsigned
    // need not tell BYTE, SHORT and LONG apart.
    values_.assign(n, 0);
    if (type() == k_type_long) {
        reader.read_u32_array(values_.data(), n);
    } else if (type() == k_type_short) {
        std::vector<std::uint16_t> shorts(n);
        reader.read_u16_array(shorts.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            values_[i] = shorts[i];
    } else {
        std::string bytes(n, '\0');
        // The bytes go through unsigned char when widened below. Where plain char is signed, 0xFF
        // would otherwise become 4294967295 instead of 255.
        reader.read_bytes(bytes.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            values_[i] = static_cast<unsigned char>(bytes[i]);
    }
}

void _tag_uint::write(basic_types::_writer& writer, std::uint32_t&, _task_controller& progress)
{
    // Values must fit the tag's type, because the casts keep only the low bits: 70000 in a SHORT
    // tag would go out as 4464.
    for (std::uint32_t v : values_) {
        if (type() == k_type_long)
            writer.write_u32(v);
        else if (type() == k_type_short)
            writer.write_u16(static_cast<std::uint16_t>(v));
        else
            writer.write_u8(static_cast<std::uint8_t>(v));
    }
    progress.set_progress(1);
}

std::uint32_t _tag_uint::count() const
{
    return checked_count(values_.size(), id());
}

void _tag_uint::load_ifds(basic_types::_reader& reader)
{
    // The chains are loaded once, and later calls return at once. The flag is set before any
    // reading, so a load that throws is not repeated, and chains read before the error stay in the
    // list.
    if (loaded_)
        return;
    loaded_ = true;
    // Each level of nesting adds one to the depth, so a caller that follows an offset leading back
    // to the tag's own IFD stops at the limit.
    if (depth_ >= k_max_ifd_depth)
        throw_error(__LINE__, "Malformed TIFF file (sub-IFDs nested deeper than {0} levels)", k_max_ifd_depth);
    // Chains loaded from a tag of a file share that file's limits, so that following
    // offsets from tag to tag cannot multiply what the file makes us read.
    const std::shared_ptr<detail::_read_context> context
        = context_ ? context_ : detail::_read_context::for_stream(reader.stream());
    // Gives one chain per value, in the same order; an offset of 0 yields an empty chain. The
    // stream position is not restored afterwards.
    for (std::uint32_t offset : values_)
        chains_.push_back(detail::_access::read_chain(reader, offset, context, depth_ + 1));
}

// --- signed -------------------------------------------------------------------

_tag_int::_tag_int(std::uint32_t id, std::uint32_t type)
    : _tagbase(id, check_type(type, { k_type_sbyte, k_type_sshort, k_type_slong }, "signed"))
{
}

void _tag_int::read(basic_types::_reader& reader, std::uint32_t n)
{
    require_bytes(reader, std::uint64_t(n) * type_size(type()));
    values_.assign(n, 0);
    if (type() == k_type_slong) {
        // The words are read unsigned and then cast to the signed type of the same width, which
        // keeps the bits and extends the sign: 0xFFFE in an SSHORT tag becomes -2.
        std::vector<std::uint32_t> longs(n);
        reader.read_u32_array(longs.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            values_[i] = static_cast<std::int32_t>(longs[i]);
    } else if (type() == k_type_sshort) {
        std::vector<std::uint16_t> shorts(n);
        reader.read_u16_array(shorts.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            values_[i] = static_cast<std::int16_t>(shorts[i]);
    } else {
        std::string bytes(n, '\0');
        // The cast to signed char below is explicit because plain char is unsigned on some
        // platforms, where 0xFF would give 255 instead of -1.
        reader.read_bytes(bytes.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            values_[i] = static_cast<signed char>(bytes[i]);
    }
}

void _tag_int::write(basic_types::_writer& writer, std::uint32_t&, _task_controller& progress)
{
    // The unsigned casts keep the two's complement bits, so -2 in an SSHORT tag is written as
    // 0xFFFE and read back as -2.
    for (std::int32_t v : values_) {
        if (type() == k_type_slong)
            writer.write_i32(v);
        else if (type() == k_type_sshort)
            writer.write_u16(static_cast<std::uint16_t>(v));
        else
            writer.write_u8(static_cast<std::uint8_t>(v));
    }
    progress.set_progress(1);
}

std::uint32_t _tag_int::count() const
{
    return checked_count(values_.size(), id());
}

// --- ASCII --------------------------------------------------------------------

_tag_string::_tag_string(std::uint32_t id, std::uint32_t type)
    : _tagbase(id, check_type(type, { k_type_ascii }, "string"))
{
}

void _tag_string::read(basic_types::_reader& reader, std::uint32_t n)
{
    require_bytes(reader, n);
    std::string bytes(n, '\0');
    reader.read_bytes(bytes.data(), n);
    values_.clear();
    // Strings end at a NUL; a last string without one ends at the last byte, which
    // counts as its terminator. No bytes at all give one empty string.
    std::int64_t start = 0;
    // Signed arithmetic is needed for a count of 0: the end becomes -1, one empty string is
    // stored, and the loop stops with start at 0.
    const auto total = static_cast<std::int64_t>(n);
    do {
        // Five bytes "A", "B", NUL, "C", NUL give "AB" and "C". Start moves from 0 to 3 and then
        // to 5, which ends the loop without an extra empty string after the last NUL.
        const std::size_t nul = bytes.find('\0', static_cast<std::size_t>(start));
        const std::int64_t end = nul == std::string::npos ? total - 1 : static_cast<std::int64_t>(nul);
        values_.push_back(end > start ? bytes.substr(static_cast<std::size_t>(start), std::size_t(end - start)) : "");
        start = end + 1;
    } while (start < total);
}

void _tag_string::write(basic_types::_writer& writer, std::uint32_t&, _task_controller& progress)
{
    _task_step_counter steps(progress, static_cast<int>(std::min<std::size_t>(values_.size(), INT32_MAX)));
    // Each string is followed by one NUL, and count() must add up the same bytes, because
    // write_entry derives the reserved space and the padding from it.
    for (const std::string& s : values_) {
        writer.write_bytes(s.data(), s.size());
        writer.write_u8(0);
        steps.next();
    }
    progress.set_progress(1);
}

std::uint32_t _tag_string::count() const
{
    // The count of an ASCII tag is in bytes, not strings: "AB" and "C" count as 3 + 2 = 5. A tag
    // read with no bytes holds one empty string and so counts 1.
    std::uint64_t n = 0;
    for (const std::string& s : values_)
        n += s.size() + 1;
    return checked_count(n, id());
}

// --- UNDEFINED ----------------------------------------------------------------

_tag_undefined::_tag_undefined(std::uint32_t id, std::uint32_t type)
    : _tagbase(id, check_type(type, { k_type_undefined, k_type_unknown }, "undefined"))
{
}

void _tag_undefined::read(basic_types::_reader& reader, std::uint32_t n)
{
    // Each value takes one byte, also for the unknown type, so the count is the byte length and
    // the data is kept as it stands.
    require_bytes(reader, n);
    value_.assign(n, '\0');
    reader.read_bytes(value_.data(), n);
}

void _tag_undefined::write(basic_types::_writer& writer, std::uint32_t&, _task_controller& progress)
{
    writer.write_bytes(value_.data(), value_.size());
    progress.set_progress(1);
}

std::uint32_t _tag_undefined::count() const
{
    return checked_count(value_.size(), id());
}

// --- floating point -----------------------------------------------------------

_tag_double::_tag_double(std::uint32_t id, std::uint32_t type)
    : _tagbase(id, check_type(type, { k_type_float, k_type_double }, "float"))
{
}

void _tag_double::read(basic_types::_reader& reader, std::uint32_t n)
{
    require_bytes(reader, std::uint64_t(n) * type_size(type()));
    values_.assign(n, 0.0);
    if (type() == k_type_float) {
        // Floats are read into their own buffer and widened, which is exact, so values from a
        // FLOAT tag can be written back unchanged.
        std::vector<float> floats(n);
        reader.read_float_array(floats.data(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            values_[i] = floats[i];
    } else {
        for (double& v : values_)
            v = reader.read_double();
    }
}

void _tag_double::write(basic_types::_writer& writer, std::uint32_t&, _task_controller& progress)
{
    // In a FLOAT tag each value is rounded to single precision on the way out; a DOUBLE tag keeps
    // it in full.
    for (double v : values_) {
        if (type() == k_type_float)
            writer.write_float(static_cast<float>(v));
        else
            writer.write_double(v);
    }
    progress.set_progress(1);
}

std::uint32_t _tag_double::count() const
{
    return checked_count(values_.size(), id());
}

// --- rational -----------------------------------------------------------------

_tag_rational::_tag_rational(std::uint32_t id, std::uint32_t type)
    : _tagbase(id, check_type(type, { k_type_rational, k_type_srational }, "rational"))
{
}

void _tag_rational::read(basic_types::_reader& reader, std::uint32_t n)
{
    require_bytes(reader, std::uint64_t(n) * 8);
    // Each value is two 32-bit words, numerator first. The size is computed in size_t, so doubling
    // the count does not wrap at 32 bits where size_t is wider.
    std::vector<std::uint32_t> words(std::size_t(n) * 2);
    reader.read_u32_array(words.data(), words.size());
    values_.assign(n, _rational());
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto num = static_cast<std::int32_t>(words[2 * i]);
        const auto den = static_cast<std::int32_t>(words[2 * i + 1]);
        // RATIONAL words are unsigned but land in signed fields with their bits kept: 3000000000
        // is stored as -1294967296. Whoever uses them must cast back to unsigned and not take the
        // minus as a sign.
        if (type() == k_type_rational) {
            values_[i] = _rational(1, num, den);
        } else {
            // Magnitudes with the sign apart; -2^31 keeps its bit pattern.
            const std::int32_t sign = (num != 0 && den != 0 && ((num < 0) != (den < 0))) ? -1 : 1;
            // Negates in unsigned arithmetic, since -v would overflow for -2^31. So -3/4 is stored
            // as sign -1 with 3 and 4, and -3/-4 as sign 1 with 3 and 4.
            const auto magnitude = [](std::int32_t v) {
                return v < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
            };
            values_[i] = _rational(sign, magnitude(num), magnitude(den));
        }
    }
}

void _tag_rational::write(basic_types::_writer& writer, std::uint32_t&, _task_controller& progress)
{
    for (const _rational& r : values_) {
        // The sign is put back on the numerator by an unsigned product, which wraps instead of
        // overflowing: 3 times 0xFFFFFFFF gives 0xFFFFFFFD, the bits of -3. The pattern of -2^31
        // comes out unchanged.
        if (type() == k_type_srational)
            writer.write_i32(static_cast<std::int32_t>(
                static_cast<std::uint32_t>(r.numerator) * static_cast<std::uint32_t>(r.sign)));
        else
            writer.write_i32(r.numerator);
        // The sign is already in the numerator, so an SRATIONAL read as 3/-4 is written as -3/4,
        // the same value in another form.
        writer.write_i32(r.denominator);
    }
    progress.set_progress(1);
}

std::uint32_t _tag_rational::count() const
{
    return checked_count(values_.size(), id());
}

// --- striped data -------------------------------------------------------------

_tag_striped_data::_tag_striped_data(_tag_uint& offsets, _tag_uint& byte_counts)
    : _tag_string(k_id_striped_data, k_type_ascii)
    , offsets_(&offsets)
    , byte_counts_(&byte_counts)
{
}

// Both tags must already hold their values, and they must outlive this one, which keeps only
// pointers to them. The count passed on is 0 because read() takes the strip sizes from the byte
// counts tag.
_tag_striped_data::_tag_striped_data(basic_types::_reader& reader, _tag_uint& offsets, _tag_uint& byte_counts)
    : _tag_striped_data(offsets, byte_counts)
{
    read(reader, 0);
}

void _tag_striped_data::read(basic_types::_reader& reader, std::uint32_t)
{
    const std::vector<std::uint32_t>& offsets = offsets_->get_unsigned();
    const std::vector<std::uint32_t>& counts = byte_counts_->get_unsigned();
    if (offsets.size() != counts.size())
        throw_error(__LINE__, "TIFF I/O error: StripOffsets and StripByteCount length mismatch");
    // Every strip must lie inside the stream, and together they may not hold more than
    // the stream: strips that overlap each other would let a small file demand memory
    // without limit.
    std::istream& in = reader.stream();
    // Strip offsets are absolute, so the end is computed as an absolute position too, wherever the
    // stream stands now.
    const auto here = in.tellg();
    const std::uint64_t end = static_cast<std::uint64_t>(here) + basic_types::bytes_left(in);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // All strips are checked in a first pass, before any memory is taken for them. Testing the
        // offset first keeps the subtraction from wrapping.
        if (offsets[i] > end || counts[i] > end - offsets[i])
            throw_error(__LINE__, "Malformed TIFF file (strip {0} lies outside the file)", i);
        total += counts[i];
    }
    // In a 1000-byte stream, three strips of 400 bytes that all start at offset 0 each pass the
    // test above, but their total of 1200 fails here.
    if (total > end)
        throw_error(__LINE__, "Malformed TIFF file (strips add up to more than the file holds)");
    values_.clear();
    values_.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        in.seekg(offsets[i]);
        std::string strip(counts[i], '\0');
        reader.read_bytes(strip.data(), strip.size());
        values_.push_back(std::move(strip));
    }
}

void _tag_striped_data::write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress)
{
    _task_step_counter steps(progress, static_cast<int>(std::min<std::size_t>(values_.size(), INT32_MAX)));
    for (const std::string& strip : values_) {
        const std::uint32_t length = checked_count(strip.size(), id());
        // What comes next starts on a word boundary, as every TIFF value must: an odd
        // strip leaves one of the padding bytes written below between them.
        const std::uint32_t next = detail::to_offset(std::uint64_t(free_offset) + length + (length & 1u));
        // Offsets and lengths are appended, not replaced, so both lists must be empty when writing
        // starts, or older entries would come before the new ones.
        offsets_->get_unsigned().push_back(free_offset);
        byte_counts_->get_unsigned().push_back(length);
        // The seek is needed for each strip, because the padding of the one before may have left
        // the writer beyond the free offset.
        detail::seek(writer, free_offset);
        writer.write_bytes(strip.data(), strip.size());
        detail::write_zeros(writer, (4 - length % 4) % 4);
        free_offset = next;
        steps.next();
    }
    progress.set_progress(1);
}

std::uint32_t _tag_striped_data::count() const
{
    // Strips have no terminating NUL, so unlike the ASCII tag this adds up the bare sizes.
    std::uint64_t n = 0;
    for (const std::string& s : values_)
        n += s.size();
    return checked_count(n, id());
}

// --- sub-IFD chains -----------------------------------------------------------

_tag_ifds::_tag_ifds(_tag_uint& target)
    : _tagbase(k_id_ifds, k_type_long)
    , target_(&target)
{
}

_tag_ifds::~_tag_ifds() = default;

// Nothing to read: this tag only gathers chains for writing. Chains of a file are loaded through
// _tag_uint::load_ifds.
void _tag_ifds::read(basic_types::_reader&, std::uint32_t) { }

void _tag_ifds::write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress)
{
    std::vector<std::uint32_t>& offsets = target_->get_unsigned();
    // Cleared first, so the target tag ends up with exactly one offset per chain written here. Its
    // entry must come later, since its count is not known before.
    offsets.clear();
    const int n = static_cast<int>(std::min<std::size_t>(chains_.size(), INT32_MAX));
    for (int i = 0; i < n; ++i) {
        // The record receives the place of the chain while it is written, and its value becomes
        // the entry in the target tag. Each chain moves the free offset on for the next one.
        _offset_record_uint32 record(free_offset);
        detail::seek(writer, free_offset);
        // Gives chain i the i-th of n equal parts of the progress range, so the bar moves on
        // evenly over the chains.
        _task_controller_scaled slice(progress, i, n);
        chains_[std::size_t(i)]->write(writer, free_offset, record, slice);
        offsets.push_back(record.value);
    }
    progress.set_progress(1);
}

std::uint32_t _tag_ifds::count() const
{
    return checked_count(chains_.size(), id());
}

// --- entries ------------------------------------------------------------------

void _tagbase::write_entry(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress)
{
    const std::uint64_t entry = detail::tell(writer);
    // A pseudo tag has no entry. The writer goes back to where it stood, so the next ordinary tag
    // takes that slot and no gap appears in the IFD.
    if (id_ > 0xFFFF) {
        write(writer, free_offset, progress);
        detail::seek(writer, entry);
        return;
    }
    // The count is taken before the values are written, and space and padding follow from it, so
    // write() must put out exactly count times type size bytes.
    const std::uint32_t n = count();
    writer.write_u16(static_cast<std::uint16_t>(id_)).write_u16(static_cast<std::uint16_t>(type_)).write_u32(n);
    const std::uint64_t bytes = std::uint64_t(n) * type_size(type_);
    // Values of up to 4 bytes go into the entry itself, larger ones to the free offset. Three
    // SHORTs need 6 bytes, so 8 are reserved and two zeros are added; a single SHORT stays inside
    // with two zeros behind it.
    if (bytes > 4) {
        writer.write_u32(free_offset);
        detail::seek(writer, free_offset);
        reserve(free_offset, writer, (bytes + 3) / 4 * 4);
    }
    write(writer, free_offset, progress);
    // Values inside the entry fill its 4-byte field; values outside it are padded to a
    // multiple of 4.
    detail::write_zeros(writer, bytes > 4 ? (4 - bytes % 4) % 4 : 4 - bytes);
    // An entry is 12 bytes long: id, type, count and the value field. The seek puts the writer at
    // the next one, also when the values were written elsewhere.
    detail::seek(writer, entry + 12);
}

} // namespace qel::io::tiff
