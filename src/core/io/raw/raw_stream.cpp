/*
 * Serves LibRaw's reads from one of two sources: the borrowed stream buffer, or a full copy of it
 * in memory. A non-null held_ selects the copy. hold_in_memory takes the stream's position over
 * into held_position_ and release_memory hands it back, so a decoder can be switched between the
 * two without noticing. Along the way, read, get_char and refused seeks feed the shortfall and
 * delivered counters, from which a caller can judge whether the data were complete.
 */
#include "io/raw/raw_stream.h"

#include "runtime/allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qel::io::raw_input {

namespace {

// Passed to each seek, so that only the buffer's read position is queried or moved.
constexpr std::ios::openmode k_in = std::ios::in;

// Camera RAW files are tens of megabytes; a stream beyond this is read where it lies
// rather than doubled in memory.
constexpr INT64 k_max_held_bytes = INT64 { 512 } << 20;

} // namespace

_istream_datastream::_istream_datastream(std::istream& in)
    : buffer_(in.rdbuf())
{
    if (!buffer_)
        return;
    // The size is the offset of the end. A buffer that cannot seek gets size 0, which makes read
    // deliver nothing and hold_in_memory refuse.
    const std::streampos end = buffer_->pubseekoff(0, std::ios::end, k_in);
    size_ = end == std::streampos(-1) ? 0 : static_cast<INT64>(std::streamoff(end));
    buffer_->pubseekpos(0, k_in);
}

_istream_datastream::~_istream_datastream()
{
    // Releasing a held copy seeks in the borrowed stream, so that stream must still be alive here.
    release_memory();
}

void _istream_datastream::add_shortfall(std::uint64_t bytes)
{
    // Saturates instead of wrapping, so endless refused reads never look like none.
    const std::uint64_t step = std::min(bytes, k_refused_seek);
    // A failed exchange reloads old, so the sum is worked out again from the value another thread
    // has just stored. The step is capped at 2^40, so one absurdly large read weighs no more than
    // one refused seek.
    std::uint64_t old = shortfall_.load();
    while (!shortfall_.compare_exchange_weak(old,
        old > std::numeric_limits<std::uint64_t>::max() - step ? std::numeric_limits<std::uint64_t>::max()
                                                               : old + step)) { }
}

// LibRaw serialises the reads of its decoders (one position is shared by all of them), so
// the count of delivered bytes needs no read-modify-write of its own: plain loads and
// stores keep the byte-wise path free of locked instructions.
void _istream_datastream::add_delivered(std::uint64_t bytes)
{
    delivered_.store(delivered_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

INT64 _istream_datastream::stream_position()
{
    const std::streampos here = buffer_->pubseekoff(0, std::ios::cur, k_in);
    return here == std::streampos(-1) ? -1 : static_cast<INT64>(std::streamoff(here));
}

bool _istream_datastream::hold_in_memory()
{
    if (held_)
        return true;
    // The upper limit of 2^29 bytes also keeps the casts of size_ to int in range, here and when
    // the copy is freed.
    if (!buffer_ || size_ <= 0 || size_ > k_max_held_bytes)
        return false;
    const INT64 here = stream_position();
    if (here < 0)
        return false;
    auto* bytes = static_cast<unsigned char*>(utils::get_allocator()->alloc(static_cast<int>(size_)));
    if (!bytes)
        return false;
    const bool complete = buffer_->pubseekpos(0, k_in) == std::streampos(0)
        && buffer_->sgetn(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size_)) == size_;
    // The position is put back whether or not the copy succeeded, so after a failure the adapter
    // reads on from where it was.
    buffer_->pubseekpos(static_cast<std::streamoff>(here), k_in);
    if (!complete) {
        utils::get_allocator()->free(bytes, static_cast<int>(size_));
        return false;
    }
    held_ = bytes;
    held_position_ = here;
    return true;
}

void _istream_datastream::release_memory()
{
    if (!held_)
        return;
    // The stream did not follow the reads made from the copy, so it has to catch up before held_
    // is cleared.
    buffer_->pubseekpos(static_cast<std::streamoff>(held_position_), k_in);
    utils::get_allocator()->free(held_, static_cast<int>(size_));
    held_ = nullptr;
}

int _istream_datastream::valid()
{
    if (held_)
        return 1;
    return buffer_ && buffer_->pubseekoff(0, std::ios::cur, k_in) != std::streampos(-1) ? 1 : 0;
}

int _istream_datastream::read(void* buffer, size_t size, size_t count)
{
    if (!buffer_ || size == 0 || count == 0)
        return 0;
    // A request larger than the stream can never be met in full; it is cut to what is left.
    std::uint64_t wanted = static_cast<std::uint64_t>(size) * count;
    // Dividing back reveals a wrapped product. With a 64-bit size of 2^63 and a count of 2 the
    // product is 0, and 0 / 2 differs from size, so the request becomes the largest value and is
    // then cut to what is left.
    if (count != 0 && wanted / count != size)
        wanted = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t asked = wanted;
    const INT64 here = tell();
    if (here < 0 || here >= size_) {
        add_shortfall(asked);
        return 0;
    }
    const std::uint64_t left = static_cast<std::uint64_t>(size_ - here);
    wanted = std::min<std::uint64_t>(wanted, left);
    // Ten elements of 4 bytes with 30 bytes left copy 30 bytes, return 7 and add 10 to the
    // shortfall. The position moves by all 30, including the 2 bytes of the incomplete element.
    if (held_) {
        std::memcpy(buffer, held_ + here, static_cast<std::size_t>(wanted));
        held_position_ = here + static_cast<INT64>(wanted);
        add_delivered(wanted);
        if (wanted < asked)
            add_shortfall(asked - wanted);
        return static_cast<int>(wanted / size);
    }
    const std::streamsize got = buffer_->sgetn(static_cast<char*>(buffer), static_cast<std::streamsize>(wanted));
    // The buffer may deliver less than the measured size promised, so both counters use what
    // really arrived.
    const std::uint64_t delivered = got < 0 ? 0 : static_cast<std::uint64_t>(got);
    add_delivered(delivered);
    if (delivered < asked)
        add_shortfall(asked - delivered);
    return got <= 0 ? 0 : static_cast<int>(static_cast<std::uint64_t>(got) / size);
}

int _istream_datastream::seek(INT64 offset, int whence)
{
    if (!buffer_)
        return -1;
    INT64 base = 0;
    if (whence == SEEK_CUR) {
        base = tell();
        if (base < 0)
            return -1;
    } else if (whence == SEEK_END) {
        base = size_;
    }
    // base is never negative here, so only a positive offset can overflow, and that is tested
    // before the sum is formed. The end itself is a valid target: with size 100, position 100 is
    // accepted and 101 refused.
    if ((offset > 0 && base > std::numeric_limits<INT64>::max() - offset) || base + offset < 0
        || base + offset > size_) {
        add_shortfall(k_refused_seek);
        return -1;
    }
    if (held_) {
        held_position_ = base + offset;
        return 0;
    }
    return buffer_->pubseekpos(static_cast<std::streamoff>(base + offset), k_in) == std::streampos(-1) ? -1 : 0;
}

INT64 _istream_datastream::tell()
{
    if (held_)
        return held_position_;
    if (!buffer_)
        return -1;
    return stream_position();
}

INT64 _istream_datastream::size()
{
    return size_;
}

int _istream_datastream::get_char()
{
    if (held_) {
        if (held_position_ >= size_) {
            add_shortfall(1);
            return -1;
        }
        add_delivered(1);
        // The copy holds unsigned bytes, so 0xFF comes back as 255 and cannot be mistaken for the
        // -1 that marks the end.
        return held_[held_position_++];
    }
    if (!buffer_)
        return -1;
    const auto c = buffer_->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
        add_shortfall(1);
        return -1;
    }
    add_delivered(1);
    return static_cast<unsigned char>(std::char_traits<char>::to_char_type(c));
}

char* _istream_datastream::gets(char* buffer, int n)
{
    if (!buffer_ || !buffer || n <= 0)
        return nullptr;
    int i = 0;
    while (i < n - 1) {
        const int c = get_char();
        if (c < 0)
            break;
        buffer[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[i] = '\0';
    // With n equal to 1 there is room only for the terminator, so the empty string is a valid
    // result. With more room, no bytes means the end was reached.
    return i == 0 && n > 1 ? nullptr : buffer;
}

int _istream_datastream::scanf_one(const char*, void*)
{
    return -1;
}

int _istream_datastream::eof()
{
    const INT64 here = tell();
    // An unknown position counts as the end, so that a loop waiting for the end also stops on a
    // buffer that cannot seek.
    return here < 0 || here >= size_ ? 1 : 0;
}

void* _istream_datastream::make_jas_stream()
{
    return nullptr;
}

int _istream_datastream::jpeg_src(void*)
{
    return -1;
}

int _istream_datastream::lock()
{
    // The reading and seeking methods do not take this mutex themselves; a caller holds it across
    // a seek and the read that depends on it. Being recursive, it may be locked again by the same
    // thread, with one unlock for each lock.
    mutex_.lock();
    return 1;
}

void _istream_datastream::unlock()
{
    mutex_.unlock();
}

void _istream_datastream::rewind()
{
    if (held_)
        held_position_ = 0;
    else if (buffer_)
        buffer_->pubseekpos(0, k_in);
}

} // namespace qel::io::raw_input
