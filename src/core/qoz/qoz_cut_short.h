#pragma once
// Telling a Qoz file that was cut short (an interrupted copy or download) from one damaged
// otherwise. The reader's own errors say only where reading stopped, and a pointer damaged to
// point past the end of the file stops it in the same place as a missing end does.

#include <cstdint>
#include <istream>
#include <optional>

namespace qel::io::qoz_input {

/// How much of a file that was cut short is there.
struct _cut_short {
    std::uint64_t present = 0; ///< bytes the stream holds
    std::uint64_t described = 0; ///< the file's length by the directories that are there: at least this
};

/// Whether the stream is a TIFF container (the container of a Qoz file) that was cut short: its
/// directories, as far as they are there, describe data past its end, and what is there is laid
/// out as a whole file cut at that point. Every byte up to the end belongs to the header, a
/// directory (IFD0's chain, the private chain of tag 32790, the EXIF, GPS, interoperability and
/// sub-IFDs), the values of a directory entry or a block of data (strips, a JPEG thumbnail, the
/// Qoz blocks), with no more than 3 bytes of padding between them, no two of them overlap, and
/// the file ends inside a part or where the next part described begins. A file whose pointer or
/// length was damaged leaves a part of it that nothing describes, makes two parts overlap, or
/// points past a file that ends where its last part does, and is not taken as cut short. A
/// stream of fewer than 8 bytes that begins like a TIFF header (at least its byte-order mark) is
/// cut short. Reads only directories and offset tables, within fixed limits; leaves the stream
/// rewound with its state cleared; never throws.
std::optional<_cut_short> find_cut_short(std::istream& in);

} // namespace qel::io::qoz_input
