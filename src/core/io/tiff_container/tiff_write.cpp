// Writing side of the TIFF container: one pass with a running free offset and offset
// fields patched once the position they point to is known.

#include "io/tiff_container/tiff_detail.h"

#include "runtime/allocator.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace qel::io::tiff {

namespace detail {

namespace {

[[noreturn]] void throw_write_error(int line)
{
    throw_runtime_error(QEL_FILE, line, intl::safe_gettext(intl::k_domain_io, "I/O error, can't write data"));
}

} // namespace

// Any state flag counts as failure, so an earlier failed write also surfaces here, before a
// position is used as an offset.
std::uint64_t tell(basic_types::_writer& writer)
{
    std::ostream& out = writer.stream();
    const std::ostream::pos_type here = out.tellp();
    if (here == std::ostream::pos_type(-1) || out.rdstate() != std::ios_base::goodbit)
        throw_write_error(__LINE__);
    return static_cast<std::uint64_t>(here);
}

void seek(basic_types::_writer& writer, std::uint64_t position)
{
    std::ostream& out = writer.stream();
    out.seekp(static_cast<std::streamoff>(position));
    if (out.rdstate() != std::ios_base::goodbit)
        throw_write_error(__LINE__);
}

void write_zeros(basic_types::_writer& writer, std::uint64_t n)
{
    static const char k_zeros[16] = {};
    if (n <= sizeof k_zeros) {
        writer.write_bytes(k_zeros, static_cast<std::size_t>(n));
        return;
    }
    // Large gaps are filled from a block of the allocator, one block at a time.
    constexpr int k_block = 65536;
    const int block = static_cast<int>(std::min<std::uint64_t>(n, k_block));
    utils::_allocator* allocator = utils::get_allocator();
    char* zeros = static_cast<char*>(allocator->alloc(block));
    if (!zeros)
        throw std::bad_alloc();
    std::memset(zeros, 0, std::size_t(block));
    // The block has no owner object, so a failing write must hand it back before the exception
    // goes on. Both exits pass free the size that was allocated.
    try {
        while (n > 0) {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t(block)));
            writer.write_bytes(zeros, chunk);
            n -= chunk;
        }
    } catch (...) {
        allocator->free(zeros, block);
        throw;
    }
    allocator->free(zeros, block);
}

std::uint32_t to_offset(std::uint64_t position)
{
    // 4294967295 still passes and 4294967296 throws; a bare cast would turn the latter into 0, an
    // offset to the start of the file.
    if (position > std::numeric_limits<std::uint32_t>::max())
        throw_error(__LINE__, "TIFF I/O error: file larger than 4 GB");
    return static_cast<std::uint32_t>(position);
}

} // namespace detail

// The tag is filled through its typed pointer before ownership moves to add_tag; the cast back
// relies on add_tag returning the tag it was given.
_tag_uint& _ifd::add_unsigned(std::uint32_t id, std::uint32_t type, std::vector<std::uint32_t> values)
{
    auto tag = std::make_unique<_tag_uint>(id, type);
    tag->get_unsigned() = std::move(values);
    return static_cast<_tag_uint&>(add_tag(std::move(tag)));
}

_tag_uint& _ifd::add_short(std::uint32_t id, std::uint32_t value)
{
    return add_unsigned(id, k_type_short, { value });
}

_tag_string& _ifd::add_ascii(std::uint32_t id, const std::string& text)
{
    auto tag = std::make_unique<_tag_string>(id, k_type_ascii);
    tag->get_string().push_back(text);
    return static_cast<_tag_string&>(add_tag(std::move(tag)));
}

_tag_rational& _ifd::add_rational(std::uint32_t id, const _rational& value)
{
    auto tag = std::make_unique<_tag_rational>(id, k_type_rational);
    tag->get_rational().push_back(value);
    return static_cast<_tag_rational&>(add_tag(std::move(tag)));
}

_tag_undefined& _ifd::add_undefined(std::uint32_t id, std::string bytes)
{
    auto tag = std::make_unique<_tag_undefined>(id, k_type_undefined);
    tag->get_undefined() = std::move(bytes);
    return static_cast<_tag_undefined&>(add_tag(std::move(tag)));
}

_tag_double& _ifd::add_float(std::uint32_t id, float value)
{
    auto tag = std::make_unique<_tag_double>(id, k_type_float);
    tag->get_float().push_back(value);
    return static_cast<_tag_double&>(add_tag(std::move(tag)));
}

// Moves free_offset on by n and makes the stream at least that long, yet leaves the writer where
// it was. With free_offset 8, a stream end of 8 and n = 126, it writes 126 zeros and free_offset
// becomes 134.
void reserve(std::uint32_t& free_offset, basic_types::_writer& writer, std::uint64_t n)
{
    const std::uint64_t target = std::uint64_t(free_offset) + n;
    // The range check comes before any write, so a request that is too large leaves free_offset
    // and the stream contents unchanged.
    const std::uint32_t next = detail::to_offset(target);
    const std::uint64_t here = detail::tell(writer);
    writer.stream().seekp(0, std::ios_base::end);
    const std::uint64_t end = detail::tell(writer);
    if (end < target)
        detail::write_zeros(writer, target - end);
    free_offset = next;
    detail::seek(writer, here);
}

// --- IFDs and chains ----------------------------------------------------------

void _ifd::write(basic_types::_writer& writer, std::uint32_t& free_offset, _offset_provider_itf& previous,
    _task_controller& progress)
{
    if (tags_.size() > 0xFFFF)
        detail::throw_error(__LINE__, "TIFF I/O error: more than {0} tags in one IFD", 0xFFFF);
    const auto n = static_cast<std::uint32_t>(tags_.size());
    // The writer must stand at the start of the new IFD here. set_offset has to bring it back to
    // this position after patching the link, or the count would land elsewhere.
    previous.set_offset(writer, detail::to_offset(detail::tell(writer)));
    // 2 bytes of count, 12 per entry and 4 for the link to the next IFD: 10 tags take 126 bytes.
    // Reserving them first keeps data placed at free_offset from overlapping the entries.
    reserve(free_offset, writer, 12 * std::uint64_t(n) + 6);
    writer.write_u16(static_cast<std::uint16_t>(n));
    // Pseudo tags first: the entries that list strip and sub-IFD offsets are written
    // after those offsets are known.
    const int total = static_cast<int>(pseudo_.size() + n);
    int k = 0;
    // Pseudo tags have no share in the 12n + 6 reserved bytes, so each must leave the writer where
    // it found it, or the real entries would shift.
    for (const std::unique_ptr<_tagbase>& tag : pseudo_) {
        _task_controller_scaled slice(progress, k++, total);
        tag->write_entry(writer, free_offset, slice);
    }
    for (const auto& [id, tag] : tags_) {
        _task_controller_scaled slice(progress, k++, total);
        tag->write_entry(writer, free_offset, slice);
    }
    // Kept for set_offset, which fills the field when another IFD follows; until then the 0 marks
    // the end of the chain.
    next_field_ = static_cast<std::int64_t>(detail::tell(writer));
    writer.write_u32(0);
}

// The following IFD calls this from its own write. This IFD must have been written first, since
// that records next_field_; the position is restored so that the caller can go on with its own
// count.
void _ifd::set_offset(basic_types::_writer& writer, std::uint32_t offset)
{
    QEL_ASSERT(next_field_ >= 0);
    const std::uint64_t here = detail::tell(writer);
    detail::seek(writer, static_cast<std::uint64_t>(next_field_));
    writer.write_u32(offset);
    detail::seek(writer, here);
}

void _ifdlist::write(basic_types::_writer& writer, std::uint32_t& free_offset, _offset_provider_itf& previous,
    _task_controller& progress)
{
    // The first IFD is linked from the caller's field, each later one from its predecessor. An
    // empty list writes nothing and leaves the caller's field as it was.
    _offset_provider_itf* link = &previous;
    const int n = static_cast<int>(ifds_.size());
    for (int i = 0; i < n; ++i) {
        detail::seek(writer, free_offset);
        _task_controller_scaled slice(progress, i, n);
        ifds_[std::size_t(i)]->write(writer, free_offset, *link, slice);
        link = ifds_[std::size_t(i)].get();
    }
}

// --- files --------------------------------------------------------------------

_wtifffile::_wtifffile() = default;
_wtifffile::~_wtifffile() = default;

void _wtifffile::write(basic_types::_writer& writer, _task_controller& progress)
{
    // Both bytes of the mark are equal (MM or II), so the writer's byte order does not affect
    // them; the 42 after it is written in that order.
    writer.write_u16(writer.big_endian() ? 0x4D4D : 0x4949).write_u16(42);
    first_ifd_field_ = static_cast<std::int64_t>(detail::tell(writer));
    writer.write_u32(0);
    std::uint32_t free_offset = detail::to_offset(detail::tell(writer));
    chain_.write(writer, free_offset, *this, progress);
}

void _wtifffile::write(basic_types::_writer& writer)
{
    _task_controller_dummy quiet;
    write(writer, quiet);
}

void _wtifffile::set_offset(basic_types::_writer& writer, std::uint32_t offset)
{
    QEL_ASSERT(first_ifd_field_ >= 0);
    const std::uint64_t here = detail::tell(writer);
    detail::seek(writer, static_cast<std::uint64_t>(first_ifd_field_));
    writer.write_u32(offset);
    detail::seek(writer, here);
}

// The data tag is built on references to two tags that ifd now holds. It is not added to ifd here:
// the caller owns it and must see that it gets written.
std::unique_ptr<_tag_striped_data> make_strip_tags(_ifd& ifd, std::uint32_t offsets_id, std::uint32_t byte_counts_id)
{
    auto& offsets = static_cast<_tag_uint&>(ifd.add_tag(std::make_unique<_tag_uint>(offsets_id, k_type_long)));
    auto& counts = static_cast<_tag_uint&>(ifd.add_tag(std::make_unique<_tag_uint>(byte_counts_id, k_type_long)));
    return std::make_unique<_tag_striped_data>(offsets, counts);
}

} // namespace qel::io::tiff
