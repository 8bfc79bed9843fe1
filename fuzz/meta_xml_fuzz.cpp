// The meta XML reader, as for the metadata of a Qoz file.

#include "fuzz_support.h"

#include "image/internal_image.h"
#include "runtime/meta/meta_xml.h"

#include <exception>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    std::istringstream in = nvt_fuzz::stream_of(data, size);
    try {
        qel::image::_internal_image_meta meta(1, 1, -30.f);
        qel::image::read_meta_xml(meta, in);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
