/*
 * Refuses image sizes that the pixel limit or the bytes left in a stream cannot cover, and
 * measures those bytes.
 */
#include "io/input_limits.h"

#include "io/io_detail.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::io {

void check_declared_size(
    const std::string& what, std::int64_t width, std::int64_t height, std::int64_t available, _densest_coding coding)
{
    auto fail
        = [&](const char* text) { QEL_THROW_RUNTIME(_mformat<char>(detail::translate(text)) % what % width % height); };
    // Bounding the sides first keeps the product within 2^56, so it cannot overflow.
    if (width < 1 || height < 1 || width > k_max_pixels || height > k_max_pixels || width * height > k_max_pixels)
        fail("{0}: image size {1} x {2} is not supported");
    if (available < 0 || coding.pixels_per_byte <= 0)
        return;
    // Rounds the bytes needed up: 10000 pixels at 2048 a byte give 9999 / 2048 = 4, so 4 data
    // bytes are refused and 5 pass.
    const std::int64_t data = available - coding.overhead;
    // The division avoids the product of the data bytes and the pixels per byte.
    if (data <= 0 || (width * height - 1) / coding.pixels_per_byte >= data)
        fail("{0}: the file is too short for an image of {1} x {2}");
}

std::int64_t stream_bytes_left(std::istream& in)
{
    const std::ios_base::iostate state = in.rdstate();
    // tellg returns -1 while failbit is set, so the flags are cleared for the measurement and put
    // back afterwards.
    in.clear();
    const std::streampos here = in.tellg();
    std::int64_t result = -1;
    if (here != std::streampos(-1)) {
        in.seekg(0, std::ios::end);
        const std::streampos end = in.tellg();
        if (end != std::streampos(-1))
            result = end > here ? static_cast<std::int64_t>(end - here) : 0;
        in.clear();
        in.seekg(here);
    }
    in.clear(state);
    return result;
}

} // namespace qel::io
