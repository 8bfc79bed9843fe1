// The TIFF container: header, main chain and the chains its IFD pointers lead to.

#include "fuzz_support.h"

#include "io/tiff_container/tiff_container.h"

#include <exception>
#include <new>

namespace {

// Sub-IFDs, EXIF, GPS and interoperability pointers.
constexpr std::uint32_t k_pointer_tags[] = { 330, 34665, 34853, 40965 };

void load_children(qel::io::tiff::_ifdlist& chain, qel::io::basic_types::_reader& reader, int depth)
{
    // Pointers in a hostile or damaged file may lead back to an earlier IFD, so the recursion is
    // bounded here. The main chain enters at depth 0 and the chains at depths 0 to 4 are searched,
    // five levels in all.
    if (depth > 4)
        return;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::uint32_t id : k_pointer_tags) {
            // The try block sits inside the loop: an exception from one pointer tag ends the work
            // on that tag only, and the next tag or IFD is still tried.
            try {
                qel::io::tiff::_tagbase& tag = chain[i].get_tag(id);
                tag.load_ifds(reader);
                for (auto& child : tag.get_ifdlist())
                    if (child)
                        load_children(*child, reader, depth + 1);
            } catch (const std::bad_alloc&) {
            } catch (const std::exception&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    std::istringstream in = nvt_fuzz::stream_of(data, size);
    try {
        qel::io::tiff::_tifffile file(in);
        load_children(file.ifds(), file.reader(), 0);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
