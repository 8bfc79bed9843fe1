// The EXIF reader over a TIFF structure's IFD0, as in a JPEG's APP1 marker.

#include "fuzz_support.h"

#include "io/exif/exif_reader.h"
#include "io/tiff_container/tiff_container.h"

#include <exception>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    std::istringstream in = nvt_fuzz::stream_of(data, size);
    try {
        qel::io::tiff::_tifffile file(in);
        if (!file.ifds().empty())
            qel::io::exif::_reader::read(file.ifds()[0], file.reader(), size % 2 == 0);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
