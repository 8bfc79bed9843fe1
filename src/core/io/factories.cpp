#include "io/factories.h"

#include "io/bmp/bmp_input.h"
#include "io/bmp/bmp_output.h"
#include "io/coolscan/coolscan_input.h"
#include "io/dump/dump_input.h"
#include "io/exr/exr_input.h"
#include "io/exr/exr_output.h"
#include "io/io_detail.h"
#include "io/jpeg/jpeg_input.h"
#include "io/jpeg/jpeg_output.h"
#include "io/meta/meta_output.h"
#include "io/radiance/radiance_input.h"
#include "io/radiance/radiance_output.h"
#include "io/raw/raw_input.h"
#include "io/tiff/tiff_input.h"
#include "io/tiff/tiff_output.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <exception>

namespace qel::io {

namespace {

constexpr char k_input_driver[] = "input_driver";
constexpr char k_output_driver[] = "output_driver";

// Every member of a pool is a factory of the pool's side: the registration functions
// below take nothing else.
const _input_factory_itf& input_side(const common_driver::_common_subdriver& subdriver)
{
    const auto* factory = dynamic_cast<const _input_factory_itf*>(&subdriver);
    QEL_ASSERT(factory != nullptr);
    return *factory;
}

const _output_factory_itf& output_side(const common_driver::_common_subdriver& subdriver)
{
    const auto* factory = dynamic_cast<const _output_factory_itf*>(&subdriver);
    QEL_ASSERT(factory != nullptr);
    return *factory;
}

void rewind(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::beg);
}

// A probe must not throw; one that does counts as a refusal rather than ending detection.
bool probe_from_start(const _input_factory_itf& factory, std::istream& in)
{
    try {
        rewind(in);
        return factory.probe(in);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string input_driver_name()
{
    return k_input_driver;
}

std::string output_driver_name()
{
    return k_output_driver;
}

std::string _input_factories::name() const
{
    return k_input_driver;
}

std::unique_ptr<_input_file_itf> _input_factories::open_auto(std::istream& in) const
{
    // The driver whose probe accepts the stream owns it: when it cannot open the stream,
    // its error is the answer. A file is never handed to a later driver that would read
    // something else in it (a damaged Qoz file is a TIFF whose first image is its 8-bit
    // preview). Only a driver of a special case of a later format (a scanner's TIFF) hands
    // on what it refuses; the first claimant's error is still the one reported when no
    // driver opens the stream.
    std::exception_ptr owner_failure;
    for (const auto& subdriver : subdrivers()) {
        const _input_factory_itf& factory = input_side(*subdriver);
        if (!probe_from_start(factory, in))
            continue;
        rewind(in);
        try {
            return factory.create(in);
        } catch (const _nvterror_runtime&) {
            if (!owner_failure)
                owner_failure = std::current_exception();
            if (!factory.passes_on_refused_streams())
                std::rethrow_exception(owner_failure);
        }
    }
    if (owner_failure)
        std::rethrow_exception(owner_failure);
    QEL_THROW_RUNTIME(detail::translate("Input file is of unknown format"));
}

std::string _input_factories::claimant(std::istream& in) const
{
    std::string name;
    for (const auto& subdriver : subdrivers()) {
        if (probe_from_start(input_side(*subdriver), in)) {
            name = subdriver->describe().name();
            break;
        }
    }
    rewind(in);
    return name;
}

std::unique_ptr<_input_file_itf> _input_factories::open_named(const std::string& name, std::istream& in) const
{
    const common_driver::_common_subdriver* found = common_driver::find_subdriver(subdrivers(), name);
    if (!found)
        QEL_THROW_RUNTIME(_mformat<char>(detail::translate("Illegal input format ''{0}'' specified")) % name);
    return input_side(*found).create(in);
}

_config_node& _input_factories::describe_option(_config_node& node) const
{
    node = _config_node("input", detail::translate("Input driver"));
    for (const auto& subdriver : subdrivers())
        node.add_subnode(subdriver->describe());
    return node;
}

std::string _output_factories::name() const
{
    return k_output_driver;
}

std::unique_ptr<_output_file_itf> _output_factories::create(
    const std::string& name, const image::_generic_image_meta& meta, bool original) const
{
    const common_driver::_common_subdriver* found = common_driver::find_subdriver(subdrivers(), name);
    if (!found)
        QEL_THROW_RUNTIME(_mformat<char>(detail::translate("Illegal output format specified: ''{0}''")) % name);
    return output_side(*found).create(meta, original);
}

const _input_factories& input_factories()
{
    static const _input_factories pool;
    return pool;
}

const _output_factories& output_factories()
{
    static const _output_factories pool;
    return pool;
}

void register_input_factory(std::unique_ptr<_input_factory> factory)
{
    common_driver::register_subdriver(k_input_driver, std::move(factory));
}

void register_output_factory(std::unique_ptr<_output_factory> factory)
{
    common_driver::register_subdriver(k_output_driver, std::move(factory));
}

void register_drivers(_leading_registration qoz_registration)
{
    // The order below is the probing order of the input pool and the search order of both
    // pools. Signature-checked formats come before the permissive ones (RAW, and TIFF,
    // which the Qoz, Coolscan and RAW drivers read too), so that a TIFF-based file goes
    // to its most specific driver.
    //
    //   input:  qoz, bmp, coolscan, bin, jpeg, exr, pic (hdr), raw, tiff (tif)
    //   output: qoz, bmp, jpeg (jpg), meta, exr, pic (hdr), tiff (tif)
    //
    // Drivers of formats not built yet are absent from the pools.

    // qoz input and qoz output: first in both pools.
    if (qoz_registration)
        qoz_registration();

    register_input_factory(std::make_unique<bmp_input::_input_bmp_factory>());
    register_output_factory(std::make_unique<bmp_output::_bmp_output_factory>());
    register_input_factory(std::make_unique<coolscan_input::_input_coolscan_factory>());

    register_input_factory(std::make_unique<dump_input::_input_dump_factory>());

    register_input_factory(std::make_unique<jpeg_input::_input_jpeg_factory>());
    register_output_factory(std::make_unique<jpeg_output::_output_jpeg_factory>());

    register_output_factory(std::make_unique<meta_output::_meta_output_factory>());

    register_input_factory(std::make_unique<openexr_input::_input_openexr_factory>());
    register_output_factory(std::make_unique<_openexr_output_factory>());
    register_input_factory(std::make_unique<radpic_input::_input_radpic_factory>());
    register_output_factory(std::make_unique<radpic_output::_factory>());

    register_input_factory(std::make_unique<raw_input::_input_raw_factory>());

    register_input_factory(std::make_unique<tiff32_input::_input_tiff32_factory>());
    register_output_factory(std::make_unique<tiff32_output::_tiff32_output_factory>());
}

} // namespace qel::io
