// One input driver, named by NVT_FUZZ_DRIVER, opened on the fuzzer's bytes as the
// application opens a file: header, metadata, then the working image.

#include "fuzz_support.h"

#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <exception>
#include <memory>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nvt_fuzz::start();
    std::istringstream in = nvt_fuzz::stream_of(data, size);
    try {
        const std::unique_ptr<qel::io::_input_file_itf> file
            = qel::io::input_factories().open_named(NVT_FUZZ_DRIVER, in);
        const auto meta = file->get_meta();
        if (std::int64_t { meta->get_width() } * meta->get_height() > nvt_fuzz::k_max_fuzz_pixels)
            return 0;
        in.clear();
        in.seekg(0);
        qel::_config_params params;
        params.set_wstring("format", L"" NVT_FUZZ_DRIVER);
        qel::io::load_internal_image(qel::dummy_task_controller, params, in);
    } catch (const std::bad_alloc&) {
        // A refused allocation is a clean refusal; an unbounded one trips the fuzzer's limit.
    } catch (const std::exception&) {
    }
    return 0;
}
