// Reading side of the TIFF container: header, IFD chains, entries and lookups.

#include "io/tiff_container/tiff_detail.h"

#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <set>

namespace qel::io::tiff {

namespace detail {

// Reads a TIFF stream into IFD objects, and gives those objects their lookups and the means to add
// and take tags. Control runs from the file header to a chain, from the chain to each IFD, and
// from the IFD to read_entry, which picks a tag class and lets it decode its values. A
// _read_context shared along that path holds the end of the stream and a budget for tag data, so
// the limits apply to the whole read. Stream position matters: each step must leave it where the
// next expects it.
std::string tr(const char* text)
{
    return intl::safe_gettext(intl::k_domain_io, text);
}

void throw_error(int line, const char* text)
{
    throw_runtime_error(QEL_FILE, line, tr(text));
}

void throw_error(int line, const char* text, std::uint64_t value)
{
    // The text is translated before the value goes in, so the catalogue lookup sees the fixed
    // message with its {0} placeholder.
    throw_runtime_error(QEL_FILE, line, (_mformat<char>(tr(text)) % value).str());
}

std::shared_ptr<_read_context> _read_context::for_stream(std::istream& in)
{
    auto context = std::make_shared<_read_context>();
    // Position plus remaining bytes gives the absolute end, so the result is the same wherever the
    // stream stands, and later checks can compare it with file offsets directly.
    const std::uint64_t left = basic_types::bytes_left(in);
    context->stream_end = static_cast<std::uint64_t>(in.tellg()) + left;
    // Tag values of a sound file lie side by side, so they take at most the file's
    // size; twice that, and a little for tiny files, leaves room for writers that let
    // tags share their data.
    context->budget = 2 * context->stream_end + 65536;
    return context;
}

// Called before a tag allocates its values. The test comes before the subtraction because the
// budget is unsigned and would wrap to a huge allowance. For a 1000-byte stream the budget starts
// at 67536, and an entry with 100 bytes of values takes 112 of it.
void _read_context::charge(std::uint64_t bytes)
{
    if (bytes > budget)
        throw_error(__LINE__, "Malformed TIFF file (tag values add up to more than the file holds)");
    budget -= bytes;
}

std::unique_ptr<_tagbase> _access::read_entry(
    basic_types::_reader& reader, const std::shared_ptr<_read_context>& context, int depth)
{
    std::istream& in = reader.stream();
    const std::uint32_t id = reader.read_u16();
    std::uint32_t type = reader.read_u16();
    const std::uint32_t n = reader.read_u32();
    // Codes beyond the known types are kept as raw bytes, one per value, so an odd entry does not
    // make the whole IFD unreadable.
    if (type == 0 || type > k_type_double)
        type = k_type_unknown;
    // 64-bit product: a 32-bit one wraps for large counts and would take a huge value
    // for one that fits in the entry.
    const std::uint64_t bytes = std::uint64_t(n) * type_size(type);
    std::uint64_t data_offset;
    if (bytes > 4) {
        data_offset = reader.read_u32();
        // The offset is tested first so that the subtraction cannot wrap. With a stream end of
        // 1000 and an offset of 990, 8 bytes pass and 12 fail.
        if (data_offset > context->stream_end || bytes > context->stream_end - data_offset)
            throw_error(__LINE__, "Malformed TIFF file (values of tag {0} lie outside the file)", id);
    } else {
        // Up to 4 bytes of values sit in the entry's own last field. Its position is noted before
        // the read that steps over it.
        data_offset = static_cast<std::uint64_t>(in.tellg());
        reader.read_u32();
    }
    context->charge(12 + bytes);

    std::unique_ptr<_tagbase> tag;
    switch (type) {
    case k_type_ascii:
        tag = std::make_unique<_tag_string>(id, type);
        break;
    case k_type_rational:
    case k_type_srational:
        tag = std::make_unique<_tag_rational>(id, type);
        break;
    case k_type_sbyte:
    case k_type_sshort:
    case k_type_slong:
        tag = std::make_unique<_tag_int>(id, type);
        break;
    case k_type_undefined:
    case k_type_unknown:
        tag = std::make_unique<_tag_undefined>(id, type);
        break;
    case k_type_float:
    case k_type_double:
        tag = std::make_unique<_tag_double>(id, type);
        break;
    default: {
        // Unsigned values may be offsets of sub-IFDs, so the tag keeps the context and depth that
        // load_ifds needs later.
        auto uint_tag = std::make_unique<_tag_uint>(id, type);
        uint_tag->context_ = context;
        uint_tag->depth_ = depth;
        tag = std::move(uint_tag);
        break;
    }
    }
    tag->data_offset_ = static_cast<std::uint32_t>(data_offset);
    // The position after the 12-byte entry is saved and restored around the value read, which may
    // jump far away; otherwise the next entry would be read from the wrong place.
    const auto after = in.tellg();
    in.seekg(static_cast<std::streamoff>(data_offset));
    tag->read(reader, n);
    in.seekg(after);
    return tag;
}

std::unique_ptr<_ifdlist> _access::read_chain(
    basic_types::_reader& reader, std::uint32_t offset, const std::shared_ptr<_read_context>& context, int depth)
{
    // The caller's context and depth are passed on, so a nested chain draws on the same budget as
    // its parent.
    return std::unique_ptr<_ifdlist>(new _ifdlist(reader, offset, context, depth));
}

} // namespace detail

using detail::throw_error;

// --- IFD ----------------------------------------------------------------------

_ifd::_ifd() = default;

_ifd::_ifd(basic_types::_reader& reader)
    : _ifd(reader, detail::_read_context::for_stream(reader.stream()), 0)
{
}

// Starts at the current position and ends right behind the last entry, where the chain constructor
// then reads the next IFD's offset.
_ifd::_ifd(basic_types::_reader& reader, const std::shared_ptr<detail::_read_context>& context, int depth)
{
    const auto position = static_cast<std::uint64_t>(reader.stream().tellg());
    const std::uint32_t n = reader.read_u16();
    if (n == 0)
        throw_error(__LINE__, "TIFF I/O error: wrong TIFF IFD (tag count is 0)");
    // Checks the 2-byte count and all entries before any is read: 10 entries at offset 8 need a
    // stream of at least 130 bytes.
    if (position + 2 + 12 * std::uint64_t(n) > context->stream_end)
        throw_error(__LINE__, "Malformed TIFF file (IFD at {0} runs past the end of the file)", position);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::unique_ptr<_tagbase> tag = detail::_access::read_entry(reader, context, depth);
        const std::uint32_t id = tag->id();
        // If an id occurs twice, the later entry replaces the earlier one.
        tags_[id] = std::move(tag);
    }
}

_ifd::~_ifd() = default;

const _tagbase& _ifd::get_tag(std::uint32_t id) const
{
    // Searches the ordinary tags only; pseudo tags live in their own list and are not found by id.
    const auto it = tags_.find(id);
    if (it == tags_.end())
        throw_error(__LINE__, "TIFF I/O error: tag {0} is not found", id);
    return *it->second;
}

_tagbase& _ifd::get_tag(std::uint32_t id)
{
    return const_cast<_tagbase&>(static_cast<const _ifd&>(*this).get_tag(id));
}

std::uint32_t _ifd::get_uint(std::uint32_t id) const
{
    const std::vector<std::uint32_t>& values = get_tag(id).get_unsigned();
    // A tag with no values is refused here too, so values[0] exists below.
    if (values.size() != 1)
        throw_error(__LINE__, "TIFF I/O error: tag has multiple values");
    return values[0];
}

std::uint32_t _ifd::get_uint_or(std::uint32_t id, std::uint32_t fallback) const noexcept
{
    // A missing tag, one of another class and a count other than one all lead to the fallback.
    try {
        return get_uint(id);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Takes ownership and returns a reference that stays valid while the IFD holds the tag. Adding an
// ordinary tag with an id already present destroys the old tag, so references to that one must not
// be used afterwards.
_tagbase& _ifd::add_tag(std::unique_ptr<_tagbase> tag)
{
    QEL_ASSERT(tag != nullptr);
    _tagbase& stored = *tag;
    if (tag->id() > 0xFFFF) {
        // Only pseudo tags know how to place themselves; anything else with such an id
        // would be written over the entries.
        QEL_ASSERT(dynamic_cast<_tag_pseudotag*>(tag.get()) != nullptr);
        pseudo_.push_back(std::move(tag));
    } else {
        tags_[tag->id()] = std::move(tag);
    }
    return stored;
}

std::unique_ptr<_tagbase> _ifd::take_pseudo_tag(const _tagbase& tag)
{
    for (auto it = pseudo_.begin(); it != pseudo_.end(); ++it) {
        // Matches by address, not id, since several pseudo tags may share an id. A tag not in the
        // list gives null.
        if (it->get() == &tag) {
            std::unique_ptr<_tagbase> taken = std::move(*it);
            pseudo_.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// --- chain --------------------------------------------------------------------

_ifdlist::_ifdlist() = default;

_ifdlist::_ifdlist(basic_types::_reader& reader, std::uint32_t offset)
    : _ifdlist(reader, offset, detail::_read_context::for_stream(reader.stream()), 0)
{
}

_ifdlist::_ifdlist(basic_types::_reader& reader, std::uint32_t offset,
    const std::shared_ptr<detail::_read_context>& context, int depth)
{
    std::set<std::uint32_t> seen;
    // Offset 0 ends the chain, so a starting offset of 0 gives an empty one. Offsets 8, 200, 8
    // fail at the third step, before that IFD is read again.
    while (offset != 0) {
        if (!seen.insert(offset).second)
            throw_error(__LINE__, "Malformed TIFF file (IFD chain loops back to offset {0})", offset);
        if (ifds_.size() >= k_max_chain_length)
            throw_error(__LINE__, "Malformed TIFF file (IFD chain longer than {0} IFDs)", k_max_chain_length);
        if (std::uint64_t(offset) + 2 > context->stream_end)
            throw_error(__LINE__, "Malformed TIFF file (IFD offset {0} out of range)", offset);
        reader.stream().seekg(offset);
        ifds_.push_back(std::unique_ptr<_ifd>(new _ifd(reader, context, depth)));
        offset = reader.read_u32();
    }
}

_ifdlist::~_ifdlist() = default;

_ifd& _ifdlist::push_back(std::unique_ptr<_ifd> ifd)
{
    QEL_ASSERT(ifd != nullptr);
    ifds_.push_back(std::move(ifd));
    return *ifds_.back();
}

// --- entries and files --------------------------------------------------------

std::unique_ptr<_tagbase> read_tag(basic_types::_reader& reader)
{
    // Each call makes a fresh context, so the budget covers this one entry and is not shared
    // between calls.
    return detail::_access::read_entry(reader, detail::_read_context::for_stream(reader.stream()), 0);
}

_tifffile::_tifffile(std::istream& in)
    : reader_(in, false)
{
    start_ = static_cast<std::int64_t>(in.tellg());
    const std::uint16_t mark = reader_.read_u16();
    // Both marks consist of two equal bytes, so they read the same in either byte order. The order
    // must be set before the signature, the first value that depends on it.
    if (mark == 0x4D4D)
        reader_.set_big_endian(true);
    else if (mark != 0x4949)
        throw_error(__LINE__, "File is not TIFF (illegal byte order marker)");
    if (reader_.read_u16() != 42)
        throw_error(__LINE__, "File is not TIFF (invalid signature)");
    first_ifd_offset_ = reader_.read_u32();
    const std::shared_ptr<detail::_read_context> context = detail::_read_context::for_stream(in);
    const auto after_header = static_cast<std::uint64_t>(in.tellg());
    // An offset of 0 fails here as well, so a file that opens has at least one IFD.
    if (first_ifd_offset_ < after_header || std::uint64_t(first_ifd_offset_) + 2 > context->stream_end)
        throw_error(__LINE__, "Malformed TIFF file (0ifd offset out of range)");
    chain_ = detail::_access::read_chain(reader_, first_ifd_offset_, context, 0);
}

_tifffile::~_tifffile() = default;

} // namespace qel::io::tiff
