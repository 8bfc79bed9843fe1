/*
 * Lets the OpenEXR library work on standard streams and sets the size of its thread pool. Reads,
 * writes and seeks are forwarded to the borrowed stream and its state is tested afterwards, since
 * standard streams by default report failure through flags, while the library expects exceptions.
 */
#include "io/exr/exr_streams.h"

#include "runtime/thread_checker.h"
#include "runtime/threads.h"

#include <Iex.h>
#include <OpenEXR/ImfThreading.h>

#include <mutex>

namespace qel::io::openexr_detail {

int library_thread_count()
{
    static std::mutex lock;
#ifdef NVT_THREAD_CHECKER
    // OpenEXR's own thread pool comes uninstrumented and hands its work over where the thread checker
    // cannot see it: in the checker's build the library decodes and encodes on the calling thread.
    const int wanted = 0;
#else
    const int wanted = threads::is_single_threaded() ? 0 : threads::get_thread_count();
#endif
    // Held over both the comparison and the resize, so that two callers cannot resize the pool at
    // once.
    std::lock_guard<std::mutex> guard(lock);
    if (Imf::globalThreadCount() != wanted)
        Imf::setGlobalThreadCount(wanted);
    return wanted;
}

_stdistream::_stdistream(std::istream& in)
    : Imf::IStream("")
    , in_(in)
{
}

bool _stdistream::read(char c[], int n)
{
    if (!in_)
        throw Iex::InputExc("Unexpected end of file.");
    // Reading exactly up to the last byte succeeds; asking for one byte more sets eofbit and
    // failbit.
    in_.read(c, n);
    if (!in_)
        throw Iex::InputExc("Unexpected end of file.");
    return true;
}

std::uint64_t _stdistream::tellg()
{
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(in_.tellg()));
}

void _stdistream::seekg(std::uint64_t pos)
{
    // This drops eofbit but not failbit, so after a short read clear() must come first.
    in_.seekg(static_cast<std::streamoff>(pos));
    if (!in_)
        throw Iex::InputExc("Cannot seek in the file.");
}

void _stdistream::clear()
{
    in_.clear();
}

_imf_ostream::_imf_ostream(std::ostream& out)
    : Imf::OStream("nvt internal")
    , out_(out)
{
}

void _imf_ostream::write(const char c[], int n)
{
    out_.write(c, n);
    if (!out_) {
        // Set before the throw, so failed() stays true even if the stream's flags are later
        // cleared.
        failed_ = true;
        throw Iex::IoExc("I/O error, can't write data");
    }
}

std::uint64_t _imf_ostream::tellp()
{
    return static_cast<std::uint64_t>(static_cast<std::streamoff>(out_.tellp()));
}

void _imf_ostream::seekp(std::uint64_t pos)
{
    out_.seekp(static_cast<std::streamoff>(pos));
    if (!out_) {
        failed_ = true;
        throw Iex::IoExc("I/O error, can't seek");
    }
}

} // namespace qel::io::openexr_detail
