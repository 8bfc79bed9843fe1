#pragma once
// Stream adapters between the OpenEXR library and the standard streams the file layer
// works on. Private to the OpenEXR drivers.

#include <OpenEXR/ImfIO.h>

#include <cstdint>
#include <istream>
#include <ostream>

namespace qel::io::openexr_detail {

/// Sizes the library's worker pool by the core's thread count (none in single-thread mode) and
/// answers that count. The pool is the library's own and process-wide; it is only resized when
/// the count changed.
int library_thread_count();

/// The library's input stream over a borrowed std::istream, which must outlive it.
/// Positions are those of the std::istream. A failed read or seek throws Iex::InputExc,
/// which the library turns into its own error for the file.
class _stdistream : public Imf::IStream {
public:
    explicit _stdistream(std::istream& in);

    /// Reads n bytes and answers true; a short read throws.
    bool read(char c[], int n) override;
    std::uint64_t tellg() override;
    void seekg(std::uint64_t pos) override;
    void clear() override;

private:
    std::istream& in_;
};

/// The library's output stream over a borrowed std::ostream, which must outlive it,
/// named "nvt internal" in the library's messages. A failed write or seek throws
/// Iex::IoExc and is remembered: the library swallows errors while it completes a file
/// in its destructor, so the writer asks failed() afterwards.
class _imf_ostream : public Imf::OStream {
public:
    explicit _imf_ostream(std::ostream& out);

    void write(const char c[], int n) override;
    std::uint64_t tellp() override;
    void seekp(std::uint64_t pos) override;

    /// Whether any write or seek failed.
    bool failed() const { return failed_ || !out_; }

private:
    std::ostream& out_;
    bool failed_ = false;
};

} // namespace qel::io::openexr_detail
