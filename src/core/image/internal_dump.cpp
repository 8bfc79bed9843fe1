/*
 * Serialises a working image to a stream and restores it. Writing puts a text head and the meta's
 * XML before the three raw planes, and one check at the end catches a failure of any write. Both
 * readers go through the same header routine, which tests each claim against the stream's length
 * before using it. One reader stops there and hands out the meta. The other goes on to prove that
 * exactly the planes' bytes are left, and only then allocates and fills an image. Reading needs a
 * seekable stream.
 */
#include "image/internal_dump.h"

#include "runtime/buffer.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

namespace qel::image {

namespace {

constexpr char k_read_error[] = "Can't read data due to file error";
constexpr char k_write_error[] = "Can't write data due to file error";

// The header of a dump as read so far, and how many bytes of the stream follow it.
struct _dump_header {
    std::unique_ptr<_internal_image_meta> meta;
    // Counted from the first byte after the meta XML, so in an intact dump it is exactly the size
    // of the three planes.
    std::int64_t remaining = 0;
};

[[noreturn]] void throw_corrupted(const _mformat<char>& message)
{
    throw_runtime_error(QEL_FILE, __LINE__, message);
}

// A decimal number of the header: white space, an optional '-', digits. Anything else,
// or a value beyond 32 bits, is damage.
std::int32_t read_decimal(std::istream& in, const char* what)
{
    int c = in.get();
    // Also takes the separator left by the item before. In "3210\n640 480\n1024\n" the width skips
    // the line feed after the signature, the height skips the space, and the length skips the
    // second line feed.
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        c = in.get();
    const bool negative = c == '-';
    if (negative)
        c = in.get();
    // End of file arrives here as a negative value and fails the same test, as does a leading '+'.
    if (c < '0' || c > '9')
        throw_corrupted(_mformat<char>("Corrupted dump file: the {0} is not a number") % what);
    std::int64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most 2147483647 before the next multiplication
        // and cannot overflow 64 bits. The limit applies before the sign, so -2147483648 is
        // refused too.
        if (value > INT32_MAX)
            throw_corrupted(_mformat<char>("Corrupted dump file: the {0} is too large") % what);
        // Peeking leaves the character after the number in the stream. The caller depends on this
        // to consume the line feed that ends the length line.
        c = in.peek();
        if (c >= '0' && c <= '9')
            in.get();
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Reads items 1 to 4 from the start of the stream and checks them against each other and
// against the stream's length before anything of the size they claim is allocated.
_dump_header read_header(std::istream& in)
{
    // A failbit left by earlier use would make the seeks below fail.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in)
        throw_runtime_error(QEL_FILE, __LINE__, k_read_error);

    char signature[4] = {};
    in.read(signature, sizeof(signature));
    // Four bytes are compared, without the constant's terminating zero. The count catches a stream
    // shorter than the signature.
    if (in.gcount() != 4 || std::memcmp(signature, k_dump_signature, 4) != 0)
        throw_runtime_error(QEL_FILE, __LINE__, "Invalid QOZ metadata signature");

    const std::int32_t width = read_decimal(in, "width");
    const std::int32_t height = read_decimal(in, "height");
    const std::int32_t meta_length = read_decimal(in, "metadata length");
    // Exactly one byte is taken, because the XML is located by count; skipping more white space
    // here would shift the meta and the planes.
    if (in.get() == std::char_traits<char>::eof()) // the line feed after the length
        throw_runtime_error(QEL_FILE, __LINE__, k_read_error);
    if (width <= 0 || height <= 0)
        throw_corrupted(_mformat<char>("Corrupted dump file: invalid image size {0} x {1}") % width % height);

    const std::streamoff position = in.tellg();
    if (position < 0)
        throw_runtime_error(QEL_FILE, __LINE__, k_read_error);
    std::int64_t remaining = end - position;
    // Bounds the buffer below by the real stream length: with 980 bytes left, a claimed length of
    // 981 is refused before any allocation.
    if (meta_length < 0 || meta_length > remaining)
        throw_corrupted(_mformat<char>("Corrupted dump file: metadata of {0} bytes, but only {1} bytes follow")
            % meta_length % remaining);

    _buffer<char> text_block(meta_length);
    in.read(text_block.data(), meta_length);
    if (in.gcount() != meta_length)
        throw_runtime_error(QEL_FILE, __LINE__, k_read_error);
    remaining -= meta_length;

    _dump_header header;
    // The -30 is a starting value, and the XML is read into this same object.
    header.meta = std::make_unique<_internal_image_meta>(width, height, k_unset_noise_floor);
    std::istringstream text(std::string(text_block.data(), static_cast<std::size_t>(meta_length)));
    read_meta_xml(*header.meta, text);

    const std::int32_t meta_width = header.meta->get_width();
    const std::int32_t meta_height = header.meta->get_height();
    // Callers take the size from the meta, so a disagreement with the size line has to stop here.
    if (meta_width != width || meta_height != height)
        throw_corrupted(
            _mformat<char>("Corrupted dump file: metadata size {0} x {1} differs from the header''s {2} x {3}")
            % meta_width % meta_height % width % height);
    header.remaining = remaining;
    return header;
}

void write_plane(std::ostream& out, const _channel<float>& plane)
{
    // Stream errors are not tested here; a failed stream ignores further writes and the caller
    // checks once after the last plane.
    const std::size_t count = static_cast<std::size_t>(plane.size());
    if constexpr (std::endian::native == std::endian::little) {
        out.write(reinterpret_cast<const char*>(plane.data()), static_cast<std::streamsize>(count * sizeof(float)));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t bits = __builtin_bswap32(std::bit_cast<std::uint32_t>(plane.data()[i]));
            out.write(reinterpret_cast<const char*>(&bits), sizeof(bits));
        }
    }
}

void read_plane(std::istream& in, _channel<float>& plane)
{
    // Widened before multiplying: 30000 x 20000 samples take 2,400,000,000 bytes, more than a
    // 32-bit int holds.
    const std::streamsize bytes
        = static_cast<std::streamsize>(plane.size()) * static_cast<std::streamsize>(sizeof(float));
    in.read(reinterpret_cast<char*>(plane.data()), bytes);
    if (in.gcount() != bytes)
        throw_runtime_error(QEL_FILE, __LINE__, k_read_error);
    // On a big-endian machine the samples are swapped in place once the whole plane has arrived.
    if constexpr (std::endian::native != std::endian::little) {
        for (int i = 0; i < plane.size(); ++i)
            plane.data()[i] = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(plane.data()[i])));
    }
}

} // namespace

void write_internal_dump(std::ostream& out, const _internal_image& image)
{
    QEL_ASSERT(image.is_resident());
    const int width = image.chnb().width();
    const int height = image.chnb().height();
    // The head takes its size from the planes and the XML takes it from the tags; if they
    // differed, the reader would reject the dump.
    QEL_ASSERT(width == image.get_width() && height == image.get_height());

    // The XML is built in memory first because its byte count has to precede it.
    std::ostringstream xml;
    write_meta_xml(image.get_meta(), xml);
    const std::string meta = xml.str();

    const std::string head = std::string(k_dump_signature) + "\n" + std::to_string(width) + " " + std::to_string(height)
        + "\n" + std::to_string(meta.size()) + "\n";
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(meta.data(), static_cast<std::streamsize>(meta.size()));
    write_plane(out, image.chnb());
    write_plane(out, image.chne());
    write_plane(out, image.chnf());
    if (!out)
        throw_runtime_error(QEL_FILE, __LINE__, k_write_error);
}

// Leaves the stream at the first byte of plane b. The length of the planes is not checked, so a
// dump cut off inside them still yields its meta.
std::unique_ptr<_internal_image_meta> read_dump_header(std::istream& in)
{
    return read_header(in).meta;
}

std::unique_ptr<_internal_image> _internal_image::read_dump(std::istream& in)
{
    _dump_header header = read_header(in);
    const std::int32_t width = header.meta->get_width();
    const std::int32_t height = header.meta->get_height();
    // Both sides are below 2^31, so their product fits in 64 bits; twelve times it may not, so the remaining
    // bytes are divided instead.
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    // Twelve is three planes of four bytes. For 640 x 480, 307200 pixels need 3686400 bytes;
    // 3686401 would also divide to 307200, which is why the remainder is tested. Extra bytes at
    // the end are refused like missing ones.
    if (header.remaining % 12 != 0 || pixels != header.remaining / 12)
        throw_corrupted(
            _mformat<char>("Corrupted dump file: {0} x {1} pixels need 12 bytes each, but {2} bytes of planes follow")
            % width % height % header.remaining);

    // The planes are allocated only now, when the stream is known to hold data for them. The meta
    // moves into the image, so width and height were copied out earlier.
    auto image = std::make_unique<_internal_image>(std::move(header.meta));
    read_plane(in, image->chnb());
    read_plane(in, image->chne());
    read_plane(in, image->chnf());
    return image;
}

} // namespace qel::image
