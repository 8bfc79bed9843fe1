#pragma once
// The library's own container for classic TIFF structures: the 8-byte "II"/"MM" header
// with the number 42, 32-bit offsets and chains of IFDs made of 12-byte entries. It
// carries TIFF files, the EXIF blocks of JPEG files, maker notes, camera RAW metadata
// and the Qoz file. Reading loads a whole chain of IFDs with every tag value into
// memory; writing lays a structure out in one pass and patches offset fields once the
// position they point to is known. Pixel data is not decoded here.
//
// Every offset is an absolute position of the stream the container works on; a TIFF
// embedded in another file gets a stream of its own that starts at its header.
//
// Reading trusts nothing in the file: sizes, counts and offsets are checked against
// the bytes the stream holds before anything is allocated, chains that loop are
// refused, sub-IFD nesting is bounded, and the tag values of one file may not add up
// to more than twice its size. Failures are _nvterror_runtime (text domain "qel_io").

#include "io/byteorder.h"

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel {
class _task_controller;
} // namespace qel

namespace qel::io::tiff {

// TIFF 6.0 field types, and the type given to any other type number read from a file.
inline constexpr std::uint32_t k_type_byte = 1;
inline constexpr std::uint32_t k_type_ascii = 2;
inline constexpr std::uint32_t k_type_short = 3;
inline constexpr std::uint32_t k_type_long = 4;
inline constexpr std::uint32_t k_type_rational = 5;
inline constexpr std::uint32_t k_type_sbyte = 6;
inline constexpr std::uint32_t k_type_undefined = 7;
inline constexpr std::uint32_t k_type_sshort = 8;
inline constexpr std::uint32_t k_type_slong = 9;
inline constexpr std::uint32_t k_type_srational = 10;
inline constexpr std::uint32_t k_type_float = 11;
inline constexpr std::uint32_t k_type_double = 12;
inline constexpr std::uint32_t k_type_unknown = 13; ///< types 0 and above 12 read from a file

/// Ids of the pseudo tags, which never become IFD entries.
inline constexpr std::uint32_t k_id_striped_data = 0x10000;
inline constexpr std::uint32_t k_id_ifds = 0x10001;

/// Deepest nesting of sub-IFD chains that load_ifds reads (the main chain is level 0).
inline constexpr int k_max_ifd_depth = 16;
/// Most IFDs read in one chain.
inline constexpr std::uint32_t k_max_chain_length = 65536;

/// Bytes of one value of a field type: 1 for BYTE, ASCII, SBYTE, UNDEFINED and unknown
/// types, 2 for SHORT and SSHORT, 4 for LONG, SLONG and FLOAT, 8 for RATIONAL,
/// SRATIONAL and DOUBLE.
std::uint32_t type_size(std::uint32_t type);

/// The value of a rational tag: magnitudes with the sign kept apart. For RATIONAL read
/// from a file, numerator and denominator hold the stored 32-bit words unchanged.
struct _rational {
    std::int32_t sign = 1; ///< 1 or -1
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;

    _rational() = default;
    _rational(std::int32_t n, std::int32_t d)
        : numerator(n)
        , denominator(d)
    {
    }
    _rational(std::int32_t s, std::int32_t n, std::int32_t d)
        : sign(s)
        , numerator(n)
        , denominator(d)
    {
    }
    friend bool operator==(const _rational&, const _rational&) = default;
};

class _ifd;
class _ifdlist;
class _tag_uint;

namespace detail {
struct _read_context;
struct _access;
} // namespace detail

/// Something that must learn the stream position of the object written after it
/// (the header's first-IFD field, an IFD's next-IFD field, a sub-IFD offset).
class _offset_provider_itf {
public:
    virtual ~_offset_provider_itf();
    /// Records or writes `offset`; a writer's position is left where it was.
    virtual void set_offset(basic_types::_writer& writer, std::uint32_t offset) = 0;
};

/// An offset provider that only stores the offset.
class _offset_record_uint32 : public _offset_provider_itf {
public:
    explicit _offset_record_uint32(std::uint32_t value = 0)
        : value(value)
    {
    }
    void set_offset(basic_types::_writer&, std::uint32_t offset) override { value = offset; }
    std::uint32_t value;
};

/// Base of all tags. Each typed tag answers the accessor pair of its own kind; every
/// other accessor (and load_ifds) throws _nvterror_runtime "Tag is not of {0} type"
/// with the kind word ("signed", "unsigned", "float", "rational", "string",
/// "undefined", "ifdlist").
class _tagbase {
public:
    /// Reads `count` values at the stream's current position, in the reader's byte
    /// order. Throws when the stream holds fewer bytes than the values need.
    virtual void read(basic_types::_reader& reader, std::uint32_t count) = 0;
    /// Writes the values at the writer's current position; `free_offset` is the first
    /// byte not handed out yet (pseudo tags place their data there and advance it).
    virtual void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) = 0;
    virtual ~_tagbase();

    virtual const std::vector<std::int32_t>& get_signed() const;
    virtual std::vector<std::int32_t>& get_signed();
    virtual const std::vector<std::uint32_t>& get_unsigned() const;
    virtual std::vector<std::uint32_t>& get_unsigned();
    virtual const std::vector<double>& get_float() const;
    virtual std::vector<double>& get_float();
    virtual const std::vector<_rational>& get_rational() const;
    virtual std::vector<_rational>& get_rational();
    virtual const std::vector<std::string>& get_string() const;
    virtual std::vector<std::string>& get_string();
    virtual const std::string& get_undefined() const;
    virtual std::string& get_undefined();
    virtual const std::vector<std::unique_ptr<_ifdlist>>& get_ifdlist() const;
    virtual std::vector<std::unique_ptr<_ifdlist>>& get_ifdlist();
    /// Reads the IFD chains the values point to (unsigned tags only).
    virtual void load_ifds(basic_types::_reader& reader);
    /// The TIFF count written into an entry. Throws when it does not fit in 32 bits.
    virtual std::uint32_t count() const = 0;

    /// Writes the 12-byte entry at the writer's position (its values out of line at
    /// the free offset when they take more than 4 bytes), or, for a pseudo tag, its
    /// data at the free offset; the writer ends 12 bytes on, or back where it was.
    void write_entry(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress);

    /// TIFF tag number (0 to 0xFFFF), or a pseudo-tag id above 0xFFFF.
    std::uint32_t id() const { return id_; }
    /// Field type, 1 to 13.
    std::uint32_t type() const { return type_; }
    /// Stream position the values were read from (the entry's value field when they fit
    /// in it); 0 for tags built in memory.
    std::uint32_t data_offset() const { return data_offset_; }

protected:
    _tagbase(std::uint32_t id, std::uint32_t type);
    _tagbase(const _tagbase&) = delete;
    _tagbase& operator=(const _tagbase&) = delete;

    /// Throws "Tag is not of {0} type" for the kind word.
    [[noreturn]] static void throw_wrong_kind(const char* kind);
    /// Throws "Tag can be {0} type only" unless `type` is one of `allowed`.
    static std::uint32_t check_type(std::uint32_t type, std::initializer_list<std::uint32_t> allowed, const char* kind);
    /// Throws unless the stream holds `bytes` more bytes.
    void require_bytes(basic_types::_reader& reader, std::uint64_t bytes) const;

private:
    friend struct detail::_access;
    std::uint32_t id_;
    std::uint32_t type_;
    std::uint32_t data_offset_ = 0;
};

/// Marker base of the pseudo tags (ids above 0xFFFF), which never become entries.
class _tag_pseudotag {
public:
    virtual ~_tag_pseudotag();
};

/// BYTE, SHORT or LONG values, held as uint32. Also the tag whose values point to
/// sub-IFD chains: load_ifds reads them and keeps them.
class _tag_uint : public _tagbase {
public:
    _tag_uint(std::uint32_t id, std::uint32_t type);
    ~_tag_uint() override;
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::vector<std::uint32_t>& get_unsigned() const override { return values_; }
    std::vector<std::uint32_t>& get_unsigned() override { return values_; }
    const std::vector<std::unique_ptr<_ifdlist>>& get_ifdlist() const override { return chains_; }
    std::vector<std::unique_ptr<_ifdlist>>& get_ifdlist() override { return chains_; }
    /// On the first call reads one chain per value (0 gives an empty chain); later calls
    /// do nothing, also after a first call that failed. Refuses chains nested deeper
    /// than k_max_ifd_depth below the main chain.
    void load_ifds(basic_types::_reader& reader) override;
    std::uint32_t count() const override;

private:
    friend struct detail::_access;
    std::vector<std::uint32_t> values_;
    std::vector<std::unique_ptr<_ifdlist>> chains_;
    bool loaded_ = false;
    std::shared_ptr<detail::_read_context> context_; ///< of the file the tag was read from
    int depth_ = 0; ///< nesting level of the IFD holding the tag
};

/// SBYTE, SSHORT or SLONG values, held as int32.
class _tag_int : public _tagbase {
public:
    _tag_int(std::uint32_t id, std::uint32_t type);
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::vector<std::int32_t>& get_signed() const override { return values_; }
    std::vector<std::int32_t>& get_signed() override { return values_; }
    std::uint32_t count() const override;

private:
    std::vector<std::int32_t> values_;
};

/// ASCII: a list of strings, each stored with a terminating NUL.
class _tag_string : public _tagbase {
public:
    _tag_string(std::uint32_t id, std::uint32_t type);
    /// Reads count bytes and splits them at NUL bytes; a last string without NUL loses
    /// its last byte (it counts as the terminator).
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::vector<std::string>& get_string() const override { return values_; }
    std::vector<std::string>& get_string() override { return values_; }
    /// The sum over the strings of length + 1.
    std::uint32_t count() const override;

protected:
    std::vector<std::string> values_;
};

/// UNDEFINED (and unknown types): one string of bytes.
class _tag_undefined : public _tagbase {
public:
    _tag_undefined(std::uint32_t id, std::uint32_t type);
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::string& get_undefined() const override { return value_; }
    std::string& get_undefined() override { return value_; }
    std::uint32_t count() const override;

private:
    std::string value_;
};

/// FLOAT or DOUBLE values, held as double (FLOAT is rounded to single precision when written).
class _tag_double : public _tagbase {
public:
    _tag_double(std::uint32_t id, std::uint32_t type);
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::vector<double>& get_float() const override { return values_; }
    std::vector<double>& get_float() override { return values_; }
    std::uint32_t count() const override;

private:
    std::vector<double> values_;
};

/// RATIONAL or SRATIONAL values.
class _tag_rational : public _tagbase {
public:
    _tag_rational(std::uint32_t id, std::uint32_t type);
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::vector<_rational>& get_rational() const override { return values_; }
    std::vector<_rational>& get_rational() override { return values_; }
    std::uint32_t count() const override;

private:
    std::vector<_rational> values_;
};

/// Pseudo tag holding data strips (its strings). It fills two unsigned tags of the same
/// IFD, which it points to but does not own: the strip offsets and the strip byte
/// counts. They must stay in the IFD (not be replaced) while this tag is used.
class _tag_striped_data : public _tag_string, public _tag_pseudotag {
public:
    /// For writing: the strips are added to get_string().
    _tag_striped_data(_tag_uint& offsets, _tag_uint& byte_counts);
    /// For reading: loads every strip the two tags describe at once (see read).
    _tag_striped_data(basic_types::_reader& reader, _tag_uint& offsets, _tag_uint& byte_counts);
    /// Loads strip i from offset i with byte count i (`count` is not used). Throws
    /// "TIFF I/O error: StripOffsets and StripByteCount length mismatch" when the tags
    /// hold different numbers of values, and refuses strips outside the stream or
    /// adding up to more than it holds.
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    /// Writes each strip at the free offset, appending its offset and length to the two
    /// tags; strips lie back to back.
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    /// The sum of the strip lengths.
    std::uint32_t count() const override;

private:
    _tag_uint* offsets_;
    _tag_uint* byte_counts_;
};

/// Pseudo tag holding IFD chains written as sub-IFDs: their offsets go to a LONG tag of
/// the same IFD, which it points to but does not own.
class _tag_ifds : public _tagbase, public _tag_pseudotag {
public:
    explicit _tag_ifds(_tag_uint& target);
    ~_tag_ifds() override;
    /// Reads nothing.
    void read(basic_types::_reader& reader, std::uint32_t count) override;
    /// Empties the target, then writes each chain at the free offset and appends the
    /// position of its first IFD (the free offset of that moment for an empty chain).
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _task_controller& progress) override;
    const std::vector<std::unique_ptr<_ifdlist>>& get_ifdlist() const override { return chains_; }
    std::vector<std::unique_ptr<_ifdlist>>& get_ifdlist() override { return chains_; }
    /// The number of chains.
    std::uint32_t count() const override;
    /// The tag that receives the chains' offsets.
    const _tag_uint& target() const { return *target_; }

private:
    _tag_uint* target_;
    std::vector<std::unique_ptr<_ifdlist>> chains_;
};

/// One IFD: its tags by id (one per id, ascending) and its pseudo tags in the order
/// they were added.
class _ifd : public _offset_provider_itf {
public:
    using tag_map = std::map<std::uint32_t, std::unique_ptr<_tagbase>>;

    /// An empty IFD for writing.
    _ifd();
    /// Reads one IFD at the stream's current position: a 16-bit entry count (0 fails
    /// with "TIFF I/O error: wrong TIFF IFD (tag count is 0)") and that many entries; a
    /// later entry replaces an earlier one of the same id. The next-IFD field is not read.
    explicit _ifd(basic_types::_reader& reader);
    ~_ifd() override;
    _ifd(const _ifd&) = delete;
    _ifd& operator=(const _ifd&) = delete;

    /// The tags in ascending id.
    const tag_map& tags() const { return tags_; }
    /// The pseudo tags in the order they were added.
    const std::vector<std::unique_ptr<_tagbase>>& pseudo_tags() const { return pseudo_; }

    /// The tag stored under id; throws "TIFF I/O error: tag {0} is not found".
    const _tagbase& get_tag(std::uint32_t id) const;
    _tagbase& get_tag(std::uint32_t id);
    /// The single unsigned value of the tag; throws when it is missing, not unsigned,
    /// or holds other than one value ("TIFF I/O error: tag has multiple values").
    std::uint32_t get_uint(std::uint32_t id) const;
    /// get_uint, or `fallback` on any failure.
    std::uint32_t get_uint_or(std::uint32_t id, std::uint32_t fallback) const noexcept;

    /// Builders for writing: each stores a new tag of that id (replacing one stored under
    /// it) with the given values and returns it.
    _tag_uint& add_unsigned(std::uint32_t id, std::uint32_t type, std::vector<std::uint32_t> values);
    /// One SHORT value.
    _tag_uint& add_short(std::uint32_t id, std::uint32_t value);
    /// One ASCII text (its terminating zero is written by the tag).
    _tag_string& add_ascii(std::uint32_t id, const std::string& text);
    /// One RATIONAL value.
    _tag_rational& add_rational(std::uint32_t id, const _rational& value);
    /// UNDEFINED bytes.
    _tag_undefined& add_undefined(std::uint32_t id, std::string bytes);
    /// One FLOAT value.
    _tag_double& add_float(std::uint32_t id, float value);

    /// Takes ownership of a tag: an id above 0xFFFF (which must be a pseudo tag) is
    /// appended to the pseudo tags; any other id is stored under its id, destroying a
    /// tag already stored there. Returns the stored tag.
    _tagbase& add_tag(std::unique_ptr<_tagbase> tag);
    /// Removes the pseudo tag `tag` (compared by address) and hands it back; null when
    /// the IFD does not hold it. Used before replacing a tag that a pseudo tag fills.
    std::unique_ptr<_tagbase> take_pseudo_tag(const _tagbase& tag);

    /// Writes the IFD at the writer's position (which must be the free offset): tells
    /// `previous` its position, writes pseudo-tag data, entries and a zero next-IFD
    /// field, and remembers where that field lies.
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _offset_provider_itf& previous,
        _task_controller& progress);
    /// Patches this IFD's next-IFD field (after it was written).
    void set_offset(basic_types::_writer& writer, std::uint32_t offset) override;

private:
    friend class _ifdlist;
    _ifd(basic_types::_reader& reader, const std::shared_ptr<detail::_read_context>& context, int depth);

    tag_map tags_;
    std::vector<std::unique_ptr<_tagbase>> pseudo_;
    std::int64_t next_field_ = -1; ///< stream position of the next-IFD field once written
};

/// A chain of IFDs, owned.
class _ifdlist {
public:
    using container = std::vector<std::unique_ptr<_ifd>>;

    /// An empty chain for writing.
    _ifdlist();
    /// Reads the chain starting at `offset` (0 gives an empty chain). Refuses offsets
    /// outside the stream, a chain that comes back to an IFD already read, and chains
    /// longer than k_max_chain_length.
    _ifdlist(basic_types::_reader& reader, std::uint32_t offset);
    virtual ~_ifdlist();
    _ifdlist(const _ifdlist&) = delete;
    _ifdlist& operator=(const _ifdlist&) = delete;

    std::size_t size() const { return ifds_.size(); }
    bool empty() const { return ifds_.empty(); }
    _ifd& operator[](std::size_t i) { return *ifds_[i]; }
    const _ifd& operator[](std::size_t i) const { return *ifds_[i]; }
    container::iterator begin() { return ifds_.begin(); }
    container::iterator end() { return ifds_.end(); }
    container::const_iterator begin() const { return ifds_.begin(); }
    container::const_iterator end() const { return ifds_.end(); }
    /// Appends an IFD (taking ownership) and returns it.
    _ifd& push_back(std::unique_ptr<_ifd> ifd);

    /// Writes the IFDs one after the other at the free offset, each linked from the one
    /// before it; `previous` learns the position of the first.
    void write(basic_types::_writer& writer, std::uint32_t& free_offset, _offset_provider_itf& previous,
        _task_controller& progress);

private:
    friend struct detail::_access;
    _ifdlist(basic_types::_reader& reader, std::uint32_t offset, const std::shared_ptr<detail::_read_context>& context,
        int depth);

    container ifds_;
};

/// Reads one 12-byte entry at the reader's position and returns the typed tag; the
/// stream is left right after the entry.
std::unique_ptr<_tagbase> read_tag(basic_types::_reader& reader);

/// An opened TIFF: the header and the whole chain of IFD0, read at construction from
/// the stream's current position. The stream must outlive the object and stay unshared.
class _tifffile {
public:
    /// Throws "File is not TIFF (illegal byte order marker)", "File is not TIFF
    /// (invalid signature)", "Malformed TIFF file (0ifd offset out of range)" and the
    /// errors of reading the chain.
    explicit _tifffile(std::istream& in);
    virtual ~_tifffile();
    _tifffile(const _tifffile&) = delete;
    _tifffile& operator=(const _tifffile&) = delete;

    /// The main chain; its first IFD is IFD0.
    _ifdlist& ifds() { return *chain_; }
    const _ifdlist& ifds() const { return *chain_; }
    /// The reader over the stream, in the file's byte order.
    basic_types::_reader& reader() { return reader_; }
    /// Stream position where the header was read.
    std::int64_t start_position() const { return start_; }
    std::uint32_t first_ifd_offset() const { return first_ifd_offset_; }

private:
    basic_types::_reader reader_;
    std::int64_t start_ = 0;
    std::uint32_t first_ifd_offset_ = 0;
    std::unique_ptr<_ifdlist> chain_;
};

/// A TIFF to be written: the caller appends IFDs to its chain and calls write.
class _wtifffile : public _offset_provider_itf {
public:
    _wtifffile();
    ~_wtifffile() override;
    _wtifffile(const _wtifffile&) = delete;
    _wtifffile& operator=(const _wtifffile&) = delete;

    _ifdlist& ifds() { return chain_; }
    const _ifdlist& ifds() const { return chain_; }

    /// Writes the header ("MM" for a big-endian writer, else "II"; 42; the first-IFD
    /// offset) at the writer's position, then the chain. The stream must allow seeking
    /// back. Throws "I/O error, can't write data" on a stream failure and
    /// "TIFF I/O error: file larger than 4 GB" when an offset would not fit in 32 bits;
    /// what was written stays in the stream.
    void write(basic_types::_writer& writer, _task_controller& progress);
    void write(basic_types::_writer& writer);
    /// Patches the header's first-IFD field.
    void set_offset(basic_types::_writer& writer, std::uint32_t offset) override;

private:
    _ifdlist chain_;
    std::int64_t first_ifd_field_ = -1;
};

/// Hands out n bytes at the free offset: appends zero bytes where the stream does not
/// reach free_offset + n yet and advances free_offset; the writer's position is kept.
void reserve(std::uint32_t& free_offset, basic_types::_writer& writer, std::uint64_t n);

/// Adds to `ifd` two empty LONG tags with the given ids and returns a striped-data tag
/// over them, which the caller fills with strips and adds to the IFD itself.
std::unique_ptr<_tag_striped_data> make_strip_tags(_ifd& ifd, std::uint32_t offsets_id, std::uint32_t byte_counts_id);

} // namespace qel::io::tiff
