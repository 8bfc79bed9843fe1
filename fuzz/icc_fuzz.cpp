// ICC profiles: the header descriptor and the full decoder of the colour engine.

#include "fuzz_support.h"

#include "cmss/icc_profile.h"
#include "color/icc_descriptor.h"

#include <exception>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(bytes, std::ios::binary);
        qel::color::icc_colorspace_code(in, 0);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    // The decoder has a try block of its own, so bytes on which the descriptor call throws still
    // reach it. The stream above holds its own copy, which leaves the string whole for this call.
    try {
        qel::cmss::_icc_profile profile(bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
