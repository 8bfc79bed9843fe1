// The CIFF (CRW) heap parser and its shooting-data mapping.

#include "fuzz_support.h"

#include "io/raw/ciff.h"

#include <exception>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    std::istringstream in = nvt_fuzz::stream_of(data, size);
    try {
        qel::io::crw::read_meta(in);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
